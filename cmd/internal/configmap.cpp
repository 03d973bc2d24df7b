/*
 * Starts the two watchers that keep the engine's settings and its metrics settings in step with
 * their config maps. Each start function creates a default configuration object, hands it to a
 * shared helper that loads the map and then watches it in the background, and returns that same
 * object. The caller therefore holds an object that later map changes keep updating. The command
 * line must be parsed first, because the resync period comes from the flag settings.
 */
#include "pkg/controllers/generic/configmap/configmap.h"

#include <thread>

#include "cmd/internal/flag.h"
#include "cmd/internal/setup.h"
#include "pkg/config/environment.h"
#include "platform/base/exit.h"

namespace velmora::cmd::internal {

namespace {

namespace configmap = pkg::controllers::generic::configmap;

// Builds the watcher of one map, loads the map once and leaves the watcher running until ctx
// ends; a failed first load ends the process.
template <class Config>
void startWatcher(const Context& ctx, const pkg::logging::Logger& log,
                  const pkg::clients::KubeClientset& client, std::string_view controllerName,
                  const std::string& mapName, std::shared_ptr<Config> config,
                  pkg::logging::Message failure) {
  auto controller = configmap::NewController(
      controllerName, client, Settings().resyncPeriod, pkg::config::VelmoraNamespace(), mapName,
      [config](const Context&, const std::optional<nlohmann::json>& map) -> Error {
        // The callback holds its own shared pointer, so the configuration outlives the caller's
        // copy for as long as the controller keeps the callback.
        config->Load(map);
        return {};
      });
  // This runs on the calling thread before the watcher thread starts, so the start functions do
  // not return a configuration whose first load failed.
  if (Error err = controller->WarmUp(ctx)) {
    log.Error(err, failure);
    ExitProcess(1);
  }
  // The task owns the controller and ends with ctx; the process exits without joining it.
  std::thread([ctx, controller] { controller->Run(ctx, 1); }).detach();
}

}  // namespace

std::shared_ptr<pkg::config::Configuration> startConfigController(
    const Context& ctx, const pkg::logging::Logger& logger,
    const pkg::clients::KubeClientset& client, bool skipResourceFilters) {
  const auto log = logger.WithName("config-controller");
  log.V(2).Info("create config-controller...");
  auto config = pkg::config::NewDefaultConfiguration(skipResourceFilters);
  startWatcher(ctx, log, client, "config-controller", pkg::config::VelmoraConfigMapName(), config,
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
  startWatcher(ctx, log, client, "metrics-config-controller", pkg::config::MetricsConfigMapName(),
               config, "failed to init metrics config controller");
  log.V(2).Info("done creating metrics-config-controller");
  return config;
}

}  // namespace velmora::cmd::internal
