#include "cmd/internal/error.h"
#include "cmd/internal/flag.h"
#include "cmd/internal/setup.h"
#include "pkg/metrics/init.h"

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
  // The metrics server is not part of this build: a command that asks for the Prometheus
  // exporter fails clearly instead of running without the endpoint it asked for.
  if (!s.disableMetrics && s.otelConfig == "prometheus") {
    checkError(log, Error("the prometheus metrics exporter is not available in this build"),
               "failed to init metrics");
  }
  auto init = pkg::metrics::InitMetrics(
      ctx, s.disableMetrics, s.otelConfig, s.metricsPort, s.otelCollector, config, s.transportCreds,
      client, nullptr, nullptr, "", s.exemplarFilter, pkg::logging::WithName("metrics"));
  if (!init) {
    checkError(log, init.error(), "failed to init metrics");
  }
  StopFunc stop;
  if (s.otelConfig == "grpc") {
    stop = [provider = init->provider] {
      auto [stop_ctx, cancel] = WithTimeout(Context::Background(), std::chrono::seconds(20));
      pkg::metrics::ShutDownController(stop_ctx, provider);
      cancel();
    };
  }
  return {init->manager, stop};
}

}  // namespace velmora::cmd::internal
