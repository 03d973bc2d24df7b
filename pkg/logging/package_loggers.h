#pragma once

#include "pkg/logging/logging.h"

namespace velmora::pkg::logging {

// Named loggers that packages take while the process initialises, before the logger is set up;
// they write through the process-wide logger once it is. Nothing in the init job logs through
// them.
extern const Logger kExceptionsControllerLogger;  // "exceptions-controller"
extern const Logger kAuthLogger;                  // "auth"
extern const Logger kKubectlLogger;               // "kubectl-velmora", the command-line tool's

}  // namespace velmora::pkg::logging
