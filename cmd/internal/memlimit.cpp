/*
 * Sets the process's soft memory limit from the cgroup and the configured ratio, if the flag asks
 * for it.
 */
#include "cmd/internal/flag.h"
#include "cmd/internal/setup.h"
#include "platform/process/cgroup.h"
#include "platform/process/limits.h"

namespace velmora::cmd::internal {

void setupMemLimit(const pkg::logging::Logger& logger) {
  const FlagSettings& s = Settings();
  if (!s.autoMemLimitEnabled) {
    return;
  }
  const auto log = logger.WithName("memlimit");
  log.V(2).Info("setup memlimit...", "ratio", s.autoMemLimitRatio);
  auto limit = platform::process::SetSoftMemoryLimitFromSystem(platform::process::CGroup(),
                                                               s.autoMemLimitRatio);
  // A failure is only logged and the function returns normally, so start-up continues without the
  // automatic limit.
  if (!limit) {
    log.Error(limit.error(), "failed to set the soft memory limit automatically");
    return;
  }
  log.V(4).Info("soft memory limit set", "bytes", *limit);
}

}  // namespace velmora::cmd::internal
