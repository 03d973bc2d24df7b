#pragma once

#include <cstdint>
#include <string>

#include "platform/base/result.h"
#include "platform/kube/kubeconfig.h"
#include "platform/kube/rest_config.h"

namespace velmora::pkg::config {

// "Velmora/<version> (<os>; <arch>)", the user agent of every request to the API server.
std::string UserAgent();

// The REST configuration of a cluster client: from the kubeconfig file when a path is given,
// else from inside the cluster; with the rate limits and the user agent set. A failing build
// returns its error unchanged.
Result<platform::kube::RestConfig> CreateClientConfig(const std::string& kubeconfig, double qps,
                                                      int64_t burst);
// The same with the in-cluster sources given explicitly.
Result<platform::kube::RestConfig> CreateClientConfig(
    const std::string& kubeconfig, double qps, int64_t burst,
    const platform::kube::InClusterOptions& in_cluster);

}  // namespace velmora::pkg::config
