#include "cmd/internal/flag.h"
#include "cmd/internal/setup.h"
#include "pkg/config/environment.h"
#include "platform/base/exit.h"
#include "platform/kube/errors.h"

namespace velmora::cmd::internal {

namespace {

// Reads the named map once: its object, nothing when it does not exist, or the error.
Result<std::optional<nlohmann::json>> ReadConfigMap(const Context& ctx,
                                                    const pkg::clients::KubeClientset& client,
                                                    const std::string& name) {
  auto map = client.CoreV1().ConfigMaps(pkg::config::VelmoraNamespace())->Get(ctx, name, {});
  if (!map) {
    if (platform::kube::IsNotFound(map.error())) {
      return std::optional<nlohmann::json>();
    }
    return Fail(map.error());
  }
  return std::optional<nlohmann::json>(std::move(*map));
}

template <class Config>
void LoadOnce(const Context& ctx, const pkg::logging::Logger& log,
              const pkg::clients::KubeClientset& client, const std::string& name, Config& config,
              pkg::logging::Message failure) {
  auto map = ReadConfigMap(ctx, client, name);
  if (!map) {
    log.Error(map.error(), failure);
    ExitProcess(1);
  }
  config.Load(*map);
}

}  // namespace

std::shared_ptr<pkg::config::Configuration> startConfigController(
    const Context& ctx, const pkg::logging::Logger& logger,
    const pkg::clients::KubeClientset& client, bool skipResourceFilters) {
  const auto log = logger.WithName("config-controller");
  log.V(2).Info("create config-controller...");
  auto config = pkg::config::NewDefaultConfiguration(skipResourceFilters);
  LoadOnce(ctx, log, client, pkg::config::VelmoraConfigMapName(), *config,
           "failed to init config controller");
  log.V(2).Info("done creating config-controller");
  return config;
}

std::shared_ptr<pkg::config::MetricsConfiguration> startMetricsConfigController(
    const Context& ctx, const pkg::logging::Logger& logger,
    const pkg::clients::KubeClientset& client) {
  const auto log = logger.WithName("metrics-config-controller");
  log.V(2).Info("create metrics-config-controller...");
  auto config = pkg::config::NewDefaultMetricsConfiguration();
  LoadOnce(ctx, log, client, pkg::config::MetricsConfigMapName(), *config,
           "failed to init metrics config controller");
  log.V(2).Info("done creating metrics-config-controller");
  return config;
}

}  // namespace velmora::cmd::internal
