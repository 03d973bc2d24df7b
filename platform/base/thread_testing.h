#pragma once

#include <cstddef>
#include <filesystem>

namespace velmora::testing {

// Threads of this process, as the kernel lists them: for tests of what starts a thread and when.
inline size_t ProcessThreads() {
  size_t n = 0;
  for ([[maybe_unused]] const auto& entry :
       std::filesystem::directory_iterator("/proc/self/task")) {
    ++n;
  }
  return n;
}

}  // namespace velmora::testing
