/*
 * Builds a trace export pipeline and installs it for the whole process. The exporter client and
 * the environment's resource can fail, and both are made before any global changes, so an error
 * return leaves the current provider and propagator in place. The closure handed back shares the
 * provider and is how the caller flushes pending spans before exit.
 */
#include "pkg/tracing/config.h"

#include "pkg/utils/tls/tls.h"
#include "pkg/version/version.h"
#include "platform/otel/batch_span_processor.h"
#include "platform/otel/otlp.h"
#include "platform/otel/propagation.h"
#include "platform/otel/resource.h"

namespace velmora::pkg::tracing {

namespace otel = platform::otel;

Result<ShutdownFunc> NewTraceConfig(const logging::Logger& logger, std::string_view service_name,
                                    std::string_view endpoint, std::string_view cert_secret_name,
                                    const clients::KubeClientset& client,
                                    std::chrono::milliseconds shutdown_timeout) {
  otel::OtlpOptions options{std::string(endpoint)};
  // Plaintext is chosen only by an empty secret name; a secret that cannot be fetched leaves
  // insecure untouched.
  if (cert_secret_name.empty()) {
    options.insecure = true;
  } else {
    auto creds = utils::tls::FetchCert(Context::Background(), cert_secret_name, client);
    if (!creds) {
      // Without the secret's authorities the exporter still speaks TLS, trusting the system's.
      logger.Error(creds.error(), "Error fetching certificate from secret");
    } else {
      options.root_certs_pem = creds->RootsPEM();
    }
  }
  auto otlp = otel::NewOtlpClient(options);
  if (!otlp) {
    logger.Error(otlp.error(), "Failed to create the collector exporter");
    return Fail(otlp.error());
  }
  auto env = otel::ResourceFromEnvironment();
  if (!env) {
    logger.Error(env.error(), "failed creating resource");
    return Fail(env.error());
  }
  // Layered from the SDK's attributes, through the service name and version, to those of the
  // environment, which are merged last.
  auto resource = std::make_shared<const otel::Resource>(
      otel::Merge(otel::Merge(otel::SdkResource(),
                              {{otel::Attr("service.name", std::string(service_name)),
                                otel::Attr("service.version", std::string(version::Version()))}}),
                  *env));
  auto provider = otel::NewSdkTracerProvider(
      {resource, {otel::NewBatchSpanProcessor(otel::NewOtlpSpanExporter(std::move(*otlp)))}});
  otel::SetTracerProvider(provider);
  otel::SetTextMapPropagator(otel::NewCompositePropagator(
      {otel::NewTraceContextPropagator(), otel::NewBaggagePropagator()}));
  return ShutdownFunc([provider, shutdown_timeout] {
    // The time limit starts when the closure runs, not when it is created, and depends on no
    // caller's context, which may already be cancelled during shutdown.
    auto [ctx, cancel] = WithTimeout(Context::Background(), shutdown_timeout);
    if (Error err = provider->Shutdown(ctx)) {
      otel::HandleError(err);
    }
    cancel();
  });
}

}  // namespace velmora::pkg::tracing
