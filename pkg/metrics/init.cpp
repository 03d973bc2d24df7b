/*
 * Sets up metrics at startup and keeps the Prometheus pipeline fresh afterwards. InitMetrics
 * installs the manager, builds a provider for the chosen exporter, makes it the global one and
 * only then lets the manager create its instruments on it. For Prometheus it also adds the scrape
 * route and, with a positive interval, a thread that repeats the provider steps through
 * refreshMetrics. TLS material is not read here but through a function handed out with the result.
 */
#include "pkg/metrics/init.h"

#include <fmt/format.h>

#include <thread>

#include "pkg/clients/views.h"
#include "pkg/config/environment.h"
#include "platform/otel/prometheus.h"

namespace velmora::pkg::metrics {
namespace {

namespace otel = platform::otel;

// The secret is looked up on each call of the returned function, so a changed certificate is seen
// without setting metrics up again. Missing informers are reported by that call too, not at setup.
TlsProvider KeyPairGetter(std::string name,
                          std::shared_ptr<const informers::secretInformer> tls_informer,
                          std::shared_ptr<const informers::secretInformer> ca_informer) {
  return [name = std::move(name), tls_informer = std::move(tls_informer),
          ca_informer = std::move(ca_informer)]() -> Result<KeyPair> {
    // Without a secret name the result is an empty pair and no error, and the informers may then
    // be null.
    if (name.empty()) {
      return KeyPair{};
    }
    if (!tls_informer) {
      return Fail(Error("tls secret informer is nil when value should be provided"));
    }
    if (!ca_informer) {
      return Fail(Error("ca secret informer is nil when value should be provided"));
    }
    auto object = tls_informer->Lister().ByNamespace(config::VelmoraNamespace()).Get(name);
    if (!object) {
      return Fail(Wrap(object.error(), fmt::format("failed to get metrics TLS secret {}", name)));
    }
    auto secret = clients::SecretFromJSON(*object);
    if (!secret) {
      return Fail(Wrap(secret.error(), fmt::format("failed to get metrics TLS secret {}", name)));
    }
    auto cert = secret->data.find("tls.crt");
    if (cert == secret->data.end()) {
      return Fail(
          Error::Format("metrics TLS certificate \"tls.crt\" not found in secret {}", name));
    }
    auto key = secret->data.find("tls.key");
    if (key == secret->data.end()) {
      return Fail(
          Error::Format("metrics TLS private key \"tls.key\" not found in secret {}", name));
    }
    return KeyPair{cert->second, key->second};
  };
}

// The Prometheus refresh task: ends with the context it was started with, or when released.
struct RefreshTask {
  CancelFunc cancel;
  std::jthread thread;
  // The destructor body runs before the members are destroyed, so the context is cancelled before
  // the jthread joins. The loop does not watch the thread's stop token, so without the cancel the
  // join would wait for the outer context to end.
  ~RefreshTask() { cancel(); }
};

}  // namespace

void refreshMetrics(const Context& ctx, MetricsConfig& manager, const logging::Logger& logger,
                    const std::function<Result<std::shared_ptr<otel::SdkMeterProvider>>()>& make) {
  // The global provider may be of another type; the cast then gives null and there is nothing to
  // shut down. A failed shutdown is logged but does not stop the refresh.
  if (auto sdk = std::dynamic_pointer_cast<otel::SdkMeterProvider>(otel::GetMeterProvider())) {
    if (Error err = sdk->Shutdown(ctx)) {
      logger.Error(err, "failed to shutdown MeterProvider");
    }
  }
  auto provider = make();
  if (!provider) {
    logger.Error(provider.error(), "failed to re-create MeterProvider");
    return;
  }
  otel::SetMeterProvider(*provider);
  // The instruments belong to the provider they were made on, so the manager has to create them
  // again on the new one.
  if (Error err = manager.InitializeMetrics(**provider)) {
    logger.Error(err, "failed re-initializing metrics");
    return;
  }
  logger.V(4).Info("restarted prometheus metrics");
}

Result<InitResult> InitMetrics(const Context& ctx, bool disable_metrics_export,
                               std::string_view otel_config, int metrics_port,
                               std::string_view otel_collector,
                               std::shared_ptr<config::MetricsConfiguration> metrics_configuration,
                               std::string_view transport_creds,
                               const clients::KubeClientset& kube_client,
                               std::shared_ptr<const informers::secretInformer> tls_informer,
                               std::shared_ptr<const informers::secretInformer> ca_informer,
                               std::string_view tls_secret_name, std::string_view exemplar_filter,
                               const logging::Logger& logger) {
  auto manager = NewMetricsConfigManager(logger, metrics_configuration);
  TlsProvider getter =
      KeyPairGetter(std::string(tls_secret_name), std::move(tls_informer), std::move(ca_informer));
  SetManager(manager);
  // With export disabled the instruments are still created, on whatever global provider is
  // present, so callers can record without asking. The result then carries just the manager.
  if (disable_metrics_export) {
    if (Error err = manager->InitializeMetrics(*otel::GetMeterProvider())) {
      logger.Error(err, "failed initializing metrics");
      return Fail(err);
    }
    return InitResult{manager};
  }
  InitResult result{manager, std::move(getter)};
  std::shared_ptr<otel::SdkMeterProvider> provider;
  if (otel_config == "grpc") {
    // The endpoint keeps the brackets as written here; the exporter drops them from names and
    // IPv4 addresses before dialling, which gRPC requires.
    const std::string endpoint = fmt::format("[{}]:{}", otel_collector, metrics_port);
    auto built = NewOTLPGRPCConfig(ctx, endpoint, transport_creds, kube_client, logger,
                                   metrics_configuration, exemplar_filter);
    if (!built) {
      return Fail(built.error());
    }
    provider = *built;
    result.provider = provider;
  } else if (otel_config == "prometheus") {
    auto built = NewPrometheusConfig(ctx, logger, metrics_configuration, exemplar_filter);
    if (!built) {
      return Fail(built.error());
    }
    provider = *built;
    result.router = std::make_shared<Router>();
    // Metrics are gathered on each request and written straight to the sink, so the body field
    // stays empty.
    result.router->Handle("/metrics", [] {
      return HttpReply{200, otel::kPrometheusContentType, "", [](const BodySink& sink) {
                         otel::DefaultPrometheusRegistry().GatherTo(sink);
                       }};
    });
  }
  // For a value other than "grpc" or "prometheus" no provider was built, and the existing global
  // one is used below.
  if (provider) {
    otel::SetMeterProvider(provider);
  }
  if (Error err = manager->InitializeMetrics(*otel::GetMeterProvider())) {
    logger.Error(err, "failed initializing metrics");
    return Fail(err);
  }
  const auto interval = metrics_configuration->GetMetricsRefreshInterval();
  if (otel_config == "prometheus" && interval > Duration::zero()) {
    // Derived from the caller's context, so the task ends either with that context or when it is
    // cancelled through the handle.
    auto [task_ctx, cancel] = WithCancel(ctx);
    auto task = std::make_shared<RefreshTask>();
    task->cancel = cancel;
    // The thread outlives this call, so it captures copies; the exemplar filter is a view and is
    // copied into a string.
    task->thread = std::jthread([task_ctx, interval, manager, metrics_configuration, logger,
                                 exemplar = std::string(exemplar_filter)] {
      // The wait comes first, so the first refresh happens one full interval after setup.
      while (!task_ctx.WaitFor(interval)) {
        refreshMetrics(task_ctx, *manager, logger, [&] {
          return NewPrometheusConfig(task_ctx, logger, metrics_configuration, exemplar);
        });
      }
    });
    // The result owns the task: releasing its last reference stops and joins the thread.
    result.refresh_task = std::move(task);
  }
  return result;
}

}  // namespace velmora::pkg::metrics
