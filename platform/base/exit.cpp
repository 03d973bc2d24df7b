/*
 * Keeps flush functions in a fixed array of atomic slots, so registering takes no lock, and runs
 * them in slot order at exit.
 */
#include "platform/base/exit.h"

#include <unistd.h>

#include <array>
#include <atomic>
#include <cstdio>

namespace velmora {

namespace {
constexpr size_t kMaxFlushes = 8;
std::array<std::atomic<void (*)()>, kMaxFlushes> g_flushes{};
}  // namespace

void RegisterExitFlush(void (*flush)()) {
  for (auto& slot : g_flushes) {
    void (*expected)() = nullptr;
    if (slot.load() == flush || slot.compare_exchange_strong(expected, flush)) {
      return;
    }
  }
}

void ExitProcess(int status) {
  for (auto& slot : g_flushes) {
    if (auto* flush = slot.load()) {
      flush();
    }
  }
  // _exit leaves stdio buffers unwritten, so they are flushed by hand, after the registered
  // functions.
  std::fflush(stdout);
  std::fflush(stderr);
  _exit(status);
}

}  // namespace velmora
