#pragma once

#include "pkg/logging/logging.h"

namespace velmora::cmd::internal {

// Configures the process-wide logger from the logging flags and returns its child "setup"; a
// verbosity that is not a decimal integer or a logger that cannot be set up ends the process with
// "failed to setup logger".
pkg::logging::Logger setupLogger();

// Logs the version line on the child "version".
void showVersion(const pkg::logging::Logger& logger);

}  // namespace velmora::cmd::internal
