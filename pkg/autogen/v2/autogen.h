#pragma once

// Start-up values of the second version of rule auto-generation.

#include <set>
#include <string>

#include "pkg/logging/logging.h"

namespace velmora::pkg::autogen::v2 {

// "DaemonSet", "Deployment", "Job", "StatefulSet", "ReplicaSet", "ReplicationController",
// "CronJob".
const std::set<std::string>& PodControllers();
// The pod controllers and "Pod".
const std::set<std::string>& PodControllersAndPod();
// The child "autogen-v2" of the process-wide logger, and that logger at verbosity 5.
const logging::Logger& Logger();
const logging::Logger& DebugLogger();

}  // namespace velmora::pkg::autogen::v2
