/*
 * Starts the profiling endpoints through the installed server table when the profile flag is set,
 * and does nothing otherwise.
 */
#include "cmd/internal/error.h"
#include "cmd/internal/flag.h"
#include "cmd/internal/metrics_server.h"
#include "cmd/internal/setup.h"

namespace velmora::cmd::internal {

void setupProfiling(const pkg::logging::Logger& logger) {
  const FlagSettings& s = Settings();
  const auto log =
      logger.WithName("profiling")
          .WithValues("enabled", s.profile, "address", s.profileAddress, "port", s.profilePort);
  if (!s.profile) {
    return;
  }
  log.V(2).Info("setup profiling...");
  // Null unless installHttpServers has stored a table with this entry, so the installation must
  // come first.
  const auto start = httpServers().startProfiling;
  if (start == nullptr) {
    checkError(log, Error("this command is built without the profiling endpoints"),
               "failed to enable profiling");
  }
  start(log, joinHostPort(s.profileAddress, s.profilePort));
}

}  // namespace velmora::cmd::internal
