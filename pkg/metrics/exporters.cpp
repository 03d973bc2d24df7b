/*
 * Builds the meter providers that export metrics, either pushed over OTLP or exposed through the
 * Prometheus registry. Both paths build a resource, create a reader and hand it to a provider
 * together with the views, histogram buckets and exemplar filter taken from the configuration. A
 * failing step is logged where it happens and returned, so no provider exists after an error. The
 * caller owns the provider and ends it through ShutDownController.
 */
#include "pkg/config/environment.h"
#include "pkg/metrics/init.h"
#include "pkg/utils/tls/tls.h"
#include "pkg/version/version.h"
#include "platform/otel/otlp.h"
#include "platform/otel/prometheus.h"
#include "platform/otel/resource.h"

namespace velmora::pkg::metrics {
namespace {

namespace otel = platform::otel;

// The SDK's default resource (its own attributes, then the environment's) with `over` winning.
Result<std::shared_ptr<const otel::Resource>> BuildResource(const logging::Logger& logger,
                                                            otel::Resource over) {
  auto env = otel::ResourceFromEnvironment();
  if (!env) {
    logger.Error(env.error(), "failed creating resource");
    return Fail(env.error());
  }
  // The later argument of Merge wins, so a service.name set in the environment loses to the one
  // passed by the exporter, while its other attributes remain.
  return std::make_shared<const otel::Resource>(
      otel::Merge(otel::Merge(otel::SdkResource(), *env), over));
}

}  // namespace

// The returned function shares ownership of the configuration, which therefore lives as long as
// the provider holding the selector. Boundaries are read on each call for a histogram; other kinds
// get a default-constructed aggregation.
std::function<otel::Aggregation(otel::InstrumentKind)> aggregationSelector(
    std::shared_ptr<const config::MetricsConfiguration> metrics_configuration) {
  return [metrics_configuration](otel::InstrumentKind kind) {
    otel::Aggregation aggregation;
    if (kind == otel::InstrumentKind::kHistogram) {
      aggregation.type = otel::Aggregation::Type::kExplicitBucketHistogram;
      aggregation.boundaries = metrics_configuration->GetBucketBoundaries();
      aggregation.recordMinMax = false;
    }
    return aggregation;
  };
}

// Matching is exact and case-sensitive. Any other keyword, including an empty one, selects the
// trace-based filter: "Always-On" does not turn exemplars always on.
otel::ExemplarFilter resolveExemplarFilter(std::string_view keyword) {
  if (keyword == "always-on") {
    return otel::ExemplarFilter::kAlwaysOn;
  }
  if (keyword == "always-off") {
    return otel::ExemplarFilter::kAlwaysOff;
  }
  return otel::ExemplarFilter::kTraceBased;
}

Result<std::shared_ptr<otel::SdkMeterProvider>> NewOTLPGRPCConfig(
    const Context& ctx, std::string_view endpoint, std::string_view transport_creds,
    const clients::KubeClientset& kube_client, const logging::Logger& logger,
    std::shared_ptr<config::MetricsConfiguration> metrics_configuration,
    std::string_view exemplar_filter) {
  otel::OtlpOptions options{std::string(endpoint)};
  // An empty name means a connection without TLS. Otherwise the certificate is fetched through the
  // Kubernetes client and becomes the root set for checking the collector; a failed fetch ends the
  // setup instead of falling back to the insecure connection.
  if (transport_creds.empty()) {
    options.insecure = true;
  } else {
    auto creds = utils::tls::FetchCert(ctx, transport_creds, kube_client);
    if (!creds) {
      logger.Error(creds.error(), "Error fetching certificate from secret");
      return Fail(creds.error());
    }
    options.root_certs_pem = creds->RootsPEM();
  }
  auto client = otel::NewOtlpClient(options);
  if (!client) {
    logger.Error(client.error(), "Failed to create the collector exporter");
    return Fail(client.error());
  }
  auto resource =
      BuildResource(logger, {{otel::Attr("service.name", "velmora"),
                              otel::Attr("service.version", std::string(version::Version()))}});
  if (!resource) {
    return Fail(resource.error());
  }
  // The client moves into the exporter and must not be used afterwards. The reader exports every
  // two seconds.
  auto reader = otel::NewPeriodicReader(otel::NewOtlpMetricExporter(std::move(*client)),
                                        {.interval = std::chrono::seconds(2)});
  return otel::NewSdkMeterProvider(
      {.resource = std::move(*resource),
       .readers = {std::move(reader)},
       .views = metrics_configuration->BuildMeterProviderViews(),
       .aggregation_selector = aggregationSelector(metrics_configuration),
       .exemplar_filter = resolveExemplarFilter(exemplar_filter)});
}

// The context is unnamed because nothing here fetches a certificate or connects to a collector.
// Building the resource is the one step whose failure is handled here.
Result<std::shared_ptr<otel::SdkMeterProvider>> NewPrometheusConfig(
    const Context&, const logging::Logger& logger,
    std::shared_ptr<config::MetricsConfiguration> metrics_configuration,
    std::string_view exemplar_filter) {
  auto resource =
      BuildResource(logger, {{otel::Attr("service.name", "velmora-svc-metrics"),
                              otel::Attr("service.namespace", config::VelmoraNamespace()),
                              otel::Attr("service.version", std::string(version::Version()))}});
  if (!resource) {
    return Fail(resource.error());
  }
  // Registers under one name in the process-wide registry, replacing the previous exporter.
  auto reader = otel::NewPrometheusExporter(otel::DefaultPrometheusRegistry());
  return otel::NewSdkMeterProvider(
      {.resource = std::move(*resource),
       .readers = {std::move(reader)},
       .views = metrics_configuration->BuildMeterProviderViews(),
       .aggregation_selector = aggregationSelector(metrics_configuration),
       .exemplar_filter = resolveExemplarFilter(exemplar_filter)});
}

// Accepts a null provider, so it can be called when none was created. A shutdown error goes to the
// OpenTelemetry error handler, and the caller does not learn of it.
void ShutDownController(const Context& ctx,
                        const std::shared_ptr<otel::SdkMeterProvider>& provider) {
  if (!provider) {
    return;
  }
  if (Error err = provider->Shutdown(ctx)) {
    otel::HandleError(err);
  }
}

}  // namespace velmora::pkg::metrics
