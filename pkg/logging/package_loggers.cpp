#include "pkg/logging/package_loggers.h"

namespace velmora::pkg::logging {

// A logger is a name and a verbosity only, so these are safe to build during static
// initialisation, in any order with the logging state.
const Logger kExceptionsControllerLogger = WithName("exceptions-controller");
const Logger kAuthLogger = WithName("auth");
const Logger kKubectlLogger = WithName("kubectl-velmora");

}  // namespace velmora::pkg::logging
