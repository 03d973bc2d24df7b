/*
 * Prints the version information through the caller's logger, narrowed to the name "version".
 */
#include "pkg/version/version.h"

#include "cmd/internal/logging.h"

namespace velmora::cmd::internal {

void showVersion(const pkg::logging::Logger& logger) {
  pkg::version::PrintVersionInfo(logger.WithName("version"));
}

}  // namespace velmora::cmd::internal
