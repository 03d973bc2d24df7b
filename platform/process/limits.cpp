/*
 * Holds two process-wide settings, the processor count and the soft memory limit, and derives them
 * from the control group. Both are atomics in which zero means unset, so readers need no lock. A
 * setter stores its value after the reads have succeeded, so a failure leaves the earlier setting
 * in place.
 */
#include "platform/process/limits.h"

#include <fmt/core.h>

#include <atomic>
#include <cmath>
#include <thread>

namespace velmora::platform::process {

namespace {

int MachineProcessors() {
  // The library may return 0 when it cannot tell; 1 keeps the count usable as a pool size.
  unsigned n = std::thread::hardware_concurrency();
  return n == 0 ? 1 : static_cast<int>(n);
}

std::atomic<int> g_processors{0};        // 0: the machine's count
std::atomic<uint64_t> g_soft_memory{0};  // 0: no limit

}  // namespace

int ProcessorCount() {
  int n = g_processors.load();
  return n > 0 ? n : MachineProcessors();
}

ProcessorCountChange SetProcessorCountFromQuota(
    const CGroup& cgroup, const std::function<void(const std::string&)>& log) {
  const int previous = g_processors.load();
  // Remembers the raw stored value, so undoing a first change puts back 0 and with it the
  // machine's count. It is built before the read so that the error return carries it too.
  ProcessorCountChange change{[previous] { g_processors.store(previous); }, Error()};
  auto quota = cgroup.CPUQuota();
  if (!quota) {
    change.error = quota.error();
    return change;
  }
  if (!quota->has_value()) {
    log(fmt::format("maxprocs: Leaving processor count={}: CPU quota undefined", ProcessorCount()));
    return change;
  }
  int n = static_cast<int>(std::floor(**quota));
  if (n < 1) {
    n = 1;
  }
  g_processors.store(n);
  log(fmt::format("maxprocs: Updating processor count={}: determined from CPU quota", n));
  return change;
}

uint64_t SoftMemoryLimit() { return g_soft_memory.load(); }

Result<uint64_t> SetSoftMemoryLimitFromSystem(const CGroup& cgroup, double ratio) {
  // Written as a negation so that NaN, which fails both comparisons, is rejected too.
  if (!(ratio > 0 && ratio <= 1)) {
    return Fail(Error::Format("invalid memory limit ratio {}", ratio));
  }
  uint64_t limit = 0;
  auto from_cgroup = cgroup.MemoryLimit();
  // A failed group read also falls back to system memory; its error is reported when that fails as
  // well.
  if (from_cgroup && from_cgroup->has_value()) {
    limit = **from_cgroup;
  } else {
    auto system = cgroup.SystemMemory();
    if (!system) {
      return Fail(from_cgroup ? system.error() : Join({from_cgroup.error(), system.error()}));
    }
    limit = *system;
  }
  const auto soft = static_cast<uint64_t>(static_cast<double>(limit) * ratio);
  g_soft_memory.store(soft);
  return soft;
}

}  // namespace velmora::platform::process
