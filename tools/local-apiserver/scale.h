#pragma once

#include <string>

#include "tools/local-apiserver/api.h"

namespace velmora::tools::local_apiserver {

// Whether the resource serves the "scale" subresource: the workloads of the apps group that
// have a replica count (Deployments, ReplicaSets, StatefulSets), however they are served.
bool HasScale(const Resource& res);

// GET and PUT of an object's autoscaling/v1 Scale: its spec.replicas, and the replica count and
// label selector of its status. A PUT changes only spec.replicas.
ApiResponse ServeScale(Store& store, const ApiConfig& config, const ApiRequest& req,
                       const Resource& res, const std::string& ns, const std::string& name);

}  // namespace velmora::tools::local_apiserver
