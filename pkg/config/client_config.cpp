/*
 * Builds the client configuration in a fixed order: load it from the kubeconfig or the cluster,
 * check the QPS, then overwrite the rate limits and user agent. Because loading comes first, its
 * error wins over a bad QPS.
 */
#include "pkg/config/client_config.h"

#include <fmt/format.h>

#include <cmath>
#include <limits>

#include "platform/base/build_info.h"

namespace velmora::pkg::config {

std::string UserAgent() {
  std::string_view version = BuildVersion();
  // Either form gives a user agent such as "Velmora/devel (linux; amd64)".
  if (version.empty() || version == "---") {
    version = "devel";
  }
  return fmt::format("Velmora/{} ({}; {})", version, platform::kube::BuildOS(),
                     platform::kube::BuildArch());
}

Result<platform::kube::RestConfig> CreateClientConfig(
    const std::string& kubeconfig, double qps, int64_t burst,
    const platform::kube::InClusterOptions& in_cluster) {
  Result<platform::kube::RestConfig> config = kubeconfig.empty()
                                                  ? platform::kube::InClusterConfig(in_cluster)
                                                  : platform::kube::LoadKubeconfig(kubeconfig);
  if (!config) {
    return config;
  }
  // The limit is that of float because the value is stored as one below. Infinity exceeds it and
  // is refused too.
  constexpr double kMaxQPS = std::numeric_limits<float>::max();
  if (qps > kMaxQPS) {
    return Fail(Error::Format("client rate limit QPS must not be higher than {:e}", kMaxQPS));
  }
  // NaN passes the bound above and would poison the limiter's arithmetic.
  if (std::isnan(qps)) {
    return Fail(Error("client rate limit QPS must be a number"));
  }
  // An oversized burst is clamped, not refused: 3000000000 becomes 2147483647 with a 32-bit int.
  config->burst = static_cast<int>(
      std::clamp<int64_t>(burst, std::numeric_limits<int>::min(), std::numeric_limits<int>::max()));
  config->qps = static_cast<float>(qps);
  config->user_agent = UserAgent();
  return config;
}

Result<platform::kube::RestConfig> CreateClientConfig(const std::string& kubeconfig, double qps,
                                                      int64_t burst) {
  return CreateClientConfig(kubeconfig, qps, burst, {});
}

}  // namespace velmora::pkg::config
