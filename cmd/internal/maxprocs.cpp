#include <string>

#include "cmd/internal/setup.h"
#include "platform/process/cgroup.h"
#include "platform/process/limits.h"

namespace velmora::cmd::internal {

StopFunc setupMaxProcs(const pkg::logging::Logger& logger) {
  const auto log = logger.WithName("maxprocs");
  log.V(2).Info("setup maxprocs...");
  auto undo = platform::process::SetProcessorCountFromQuota(
      platform::process::CGroup(), [&](const std::string& line) { log.V(4).Info(line); });
  if (!undo) {
    log.Error(undo.error(), "failed to configure maxprocs");
    return nullptr;
  }
  return *undo;
}

}  // namespace velmora::cmd::internal
