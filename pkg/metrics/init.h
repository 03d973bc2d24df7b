#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "pkg/clients/typed.h"
#include "pkg/config/metrics_configuration.h"
#include "pkg/informers/informers.h"
#include "pkg/logging/logging.h"
#include "pkg/metrics/manager.h"
#include "pkg/metrics/router.h"
#include "platform/base/result.h"
#include "platform/otel/sdk_metrics.h"

// Choosing and building the metrics exporter of the process.
namespace velmora::pkg::metrics {

struct KeyPair {
  std::string cert;
  std::string key;
};
// Gives the metrics server's certificate and key; both empty when no TLS secret is configured.
using TlsProvider = std::function<Result<KeyPair>()>;

struct InitResult {
  std::shared_ptr<MetricsConfigManager> manager;
  TlsProvider tls_provider;                                    // unset when export is off
  std::shared_ptr<Router> router;                              // "prometheus" only
  std::shared_ptr<platform::otel::SdkMeterProvider> provider;  // "grpc" only, for shutdown
  // The Prometheus refresh task, when one runs: it ends with the context, or when this is
  // released.
  std::shared_ptr<void> refresh_task;
};

// Builds and publishes the manager, builds the exporter the keyword names ("grpc" pushes to
// "[host]:port" every 2 seconds; "prometheus" serves "/metrics"), creates the instruments and,
// for "prometheus" with a refresh interval, rebuilds provider and instruments each interval
// until ctx ends.
Result<InitResult> InitMetrics(const Context& ctx, bool disable_metrics_export,
                               std::string_view otel_config, int metrics_port,
                               std::string_view otel_collector,
                               std::shared_ptr<config::MetricsConfiguration> metrics_configuration,
                               std::string_view transport_creds,
                               const clients::KubeClientset& kube_client,
                               std::shared_ptr<const informers::secretInformer> tls_informer,
                               std::shared_ptr<const informers::secretInformer> ca_informer,
                               std::string_view tls_secret_name, std::string_view exemplar_filter,
                               const logging::Logger& logger);

Result<std::shared_ptr<platform::otel::SdkMeterProvider>> NewOTLPGRPCConfig(
    const Context& ctx, std::string_view endpoint, std::string_view transport_creds,
    const clients::KubeClientset& kube_client, const logging::Logger& logger,
    std::shared_ptr<config::MetricsConfiguration> metrics_configuration,
    std::string_view exemplar_filter);

Result<std::shared_ptr<platform::otel::SdkMeterProvider>> NewPrometheusConfig(
    const Context& ctx, const logging::Logger& logger,
    std::shared_ptr<config::MetricsConfiguration> metrics_configuration,
    std::string_view exemplar_filter);

// Histograms get the configuration's bucket boundaries (as they are when the instrument is
// made), without minimum and maximum; other kinds their default.
std::function<platform::otel::Aggregation(platform::otel::InstrumentKind)> aggregationSelector(
    std::shared_ptr<const config::MetricsConfiguration> metrics_configuration);

// "always-on", "always-off", else trace-based; compared exactly.
platform::otel::ExemplarFilter resolveExemplarFilter(std::string_view keyword);

// Shuts the provider down within ctx; a failure goes to the telemetry error handler.
void ShutDownController(const Context& ctx,
                        const std::shared_ptr<platform::otel::SdkMeterProvider>& provider);

// One tick of the Prometheus refresh: shut the installed SDK provider down, make a new one with
// `make`, install it and initialise the manager's instruments on it.
void refreshMetrics(
    const Context& ctx, MetricsConfig& manager, const logging::Logger& logger,
    const std::function<Result<std::shared_ptr<platform::otel::SdkMeterProvider>>()>& make);

}  // namespace velmora::pkg::metrics
