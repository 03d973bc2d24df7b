#include "cmd/internal/error.h"
#include "cmd/internal/flag.h"
#include "cmd/internal/setup.h"

namespace velmora::cmd::internal {

std::pair<std::shared_ptr<pkg::metrics::MetricsConfigManager>, StopFunc> SetupMetrics(
    const Context& ctx, const pkg::logging::Logger& logger,
    const std::shared_ptr<pkg::config::MetricsConfiguration>& config,
    const pkg::clients::KubeClientset& client) {
  const FlagSettings& s = Settings();
  const auto log = logger.WithName("metrics");
  log.V(2).Info("setup metrics...", "otel", s.otelConfig, "port", s.metricsPort, "collector",
                s.otelCollector, "creds", s.transportCreds, "tlsSecretName", s.metricsTLSSecretName,
                "exemplarFilter", s.exemplarFilter);
  // Exporters are not part of this build: a command that asks for one fails clearly instead of
  // running without the metrics it asked for.
  if (!s.disableMetrics && (s.otelConfig == "prometheus" || s.otelConfig == "grpc")) {
    checkError(
        log, Error::Format("the {} metrics exporter is not available in this build", s.otelConfig),
        "failed to init metrics");
  }
  auto manager = pkg::metrics::NewMetricsConfigManager(pkg::logging::WithName("metrics"), config);
  pkg::metrics::SetManager(manager);
  return {manager, nullptr};
}

}  // namespace velmora::cmd::internal
