#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "platform/base/result.h"

namespace velmora::platform::process {

// Reads the limits of the control group this process runs in. Every path is taken below `root`
// ("/" on a real system; a temporary tree in tests), so /proc/self/cgroup is root/proc/self/cgroup.
class CGroup {
 public:
  explicit CGroup(std::string root = "/") : root_(std::move(root)) {}

  // The CPU quota in processors (1.5 for "150000 100000"); nothing when unlimited or when the
  // process is in no control group with a CPU controller.
  Result<std::optional<double>> CPUQuota() const;
  // The memory limit in bytes; nothing when unlimited or undetectable.
  Result<std::optional<uint64_t>> MemoryLimit() const;
  // The system's total memory in bytes (MemTotal of root/proc/meminfo).
  Result<uint64_t> SystemMemory() const;

 private:
  // The directory of a controller's files: the v2 unified hierarchy when controller is empty.
  std::optional<std::string> ControllerDir(const std::string& controller) const;
  bool IsV2() const;

  std::string root_;
};

}  // namespace velmora::platform::process
