#include <string>

#include "cmd/internal/setup.h"
#include "platform/process/cgroup.h"
#include "platform/process/limits.h"

namespace velmora::cmd::internal {

StopFunc setupMaxProcs(const pkg::logging::Logger& logger) {
  const auto log = logger.WithName("maxprocs");
  log.V(2).Info("setup maxprocs...");
  auto change = platform::process::SetProcessorCountFromQuota(
      platform::process::CGroup(), [&](const std::string& line) { log.V(4).Info(line); });
  if (change.error) {
    log.Error(change.error, "failed to configure maxprocs");
  }
  // The undo comes back also after a failure: it stays stop function 1.
  return change.undo;
}

}  // namespace velmora::cmd::internal
