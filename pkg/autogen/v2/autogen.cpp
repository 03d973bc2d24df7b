/*
 * Keeps the kind sets and loggers as function-local statics, each built at its first call and
 * shared afterwards, so one can be built from another whatever the start-up order.
 */
#include "pkg/autogen/v2/autogen.h"

namespace velmora::pkg::autogen::v2 {

const std::set<std::string>& PodControllers() {
  static const std::set<std::string> controllers = {
      "DaemonSet", "Deployment", "Job", "StatefulSet", "ReplicaSet", "ReplicationController",
      "CronJob"};
  return controllers;
}

const std::set<std::string>& PodControllersAndPod() {
  static const std::set<std::string> kinds = [] {
    // Works on a copy, so the controller set stays without Pod.
    std::set<std::string> out = PodControllers();
    out.insert("Pod");
    return out;
  }();
  return kinds;
}

const logging::Logger& Logger() {
  static const logging::Logger logger = logging::WithName("autogen-v2");
  return logger;
}

const logging::Logger& DebugLogger() {
  static const logging::Logger logger = Logger().V(5);
  return logger;
}

}  // namespace velmora::pkg::autogen::v2
