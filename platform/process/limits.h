#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "platform/base/result.h"
#include "platform/process/cgroup.h"

namespace velmora::platform::process {

// The number of processors the program sizes its worker pools by: the machine's until set.
int ProcessorCount();

// What SetProcessorCountFromQuota did: the function that restores the previous count (safe to
// call more than once), returned also when reading the quota failed, and that failure.
struct ProcessorCountChange {
  std::function<void()> undo;
  Error error;
};

// Sets the processor count from the control group's CPU quota (rounded down, at least 1); with
// no quota, or when the quota cannot be read, the count stays. Progress messages go to `log`.
ProcessorCountChange SetProcessorCountFromQuota(const CGroup& cgroup,
                                                const std::function<void(const std::string&)>& log);

// The soft memory limit in bytes the program keeps its caches under; 0 when none is set.
uint64_t SoftMemoryLimit();

// Sets the soft memory limit to ratio x the control group's memory limit, or x the system's
// memory when the control group sets none. Returns the limit set.
Result<uint64_t> SetSoftMemoryLimitFromSystem(const CGroup& cgroup, double ratio);

}  // namespace velmora::platform::process
