#include "cmd/internal/metrics.h"

#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <mutex>
#include <thread>
#include <tuple>
#include <vector>

#include "cmd/internal/error.h"
#include "cmd/internal/flag.h"
#include "cmd/internal/metrics_server.h"
#include "cmd/internal/setup.h"
#include "pkg/config/environment.h"
#include "pkg/controllers/certmanager/controller.h"
#include "pkg/informers/informers.h"
#include "pkg/metrics/init.h"
#include "pkg/tls/renewer.h"
#include "platform/otel/trace.h"

namespace velmora::cmd::internal {
namespace {

using pkg::informers::secretInformer;

constexpr Duration kCertRenewalInterval = std::chrono::hours(12);
constexpr Duration kCAValidity = std::chrono::hours(24 * 365);
constexpr Duration kTLSValidity = std::chrono::hours(24 * 150);
constexpr Duration kSecretsWaitInterval = std::chrono::milliseconds(100);
constexpr Duration kSecretsWaitTimeout = std::chrono::seconds(30);
constexpr Duration kMetricsShutdownTimeout = std::chrono::seconds(20);

// What the metrics step starts beside the server: the certificate informers and controller, on
// threads of a group of its own under a context of its own, and the exporter's refresh task.
// Stop ends them and returns once each has returned; the server goes on serving the certificates
// last read into the informers' caches. Destroying it stops it.
class MetricsTasks {
 public:
  explicit MetricsTasks(const Context& parent) { std::tie(ctx_, cancel_) = WithCancel(parent); }
  ~MetricsTasks() { Stop(); }
  MetricsTasks(const MetricsTasks&) = delete;
  MetricsTasks& operator=(const MetricsTasks&) = delete;

  const Context& ctx() const { return ctx_; }
  pkg::utils::controller::Group& group() { return group_; }
  void KeepRefreshTask(std::shared_ptr<void> task) { refresh_task_ = std::move(task); }

  // Safe to call more than once and from several threads at a time: every call returns only
  // once the tasks have ended.
  void Stop() {
    std::call_once(stopped_, [this] {
      cancel_();
      group_.Wait();
      refresh_task_.reset();  // cancels and joins it
    });
  }

 private:
  Context ctx_ = Context::Background();
  CancelFunc cancel_;
  pkg::utils::controller::Group group_;
  std::shared_ptr<void> refresh_task_;  // set before the tasks are shared, reset only by Stop
  std::once_flag stopped_;
};

// The tasks of every metrics step of the process, until StopMetricsTasks ends them.
std::mutex started_tasks_mu;
std::vector<std::shared_ptr<MetricsTasks>>& startedTasks() {  // guarded by started_tasks_mu
  static auto* const tasks = new std::vector<std::shared_ptr<MetricsTasks>>();
  return *tasks;
}

void keepUntilStopped(std::shared_ptr<MetricsTasks> tasks) {
  std::lock_guard lock(started_tasks_mu);
  startedTasks().push_back(std::move(tasks));
}

struct SecretInformers {
  std::shared_ptr<secretInformer> ca;
  std::shared_ptr<secretInformer> tls;
};

bool Cached(const secretInformer& informer, const std::string& ns, const std::string& name) {
  return informer.Lister().ByNamespace(ns).Get(name).has_value();
}

// Starts the informers of both secrets and the controller that creates and renews them on the
// tasks' group, and returns once both secrets exist.
SecretInformers startCertificateManagement(MetricsTasks& tasks, const pkg::logging::Logger& log,
                                           const pkg::clients::KubeClientset& client) {
  const Context& ctx = tasks.ctx();
  const FlagSettings& s = Settings();
  const std::string& ns = pkg::config::VelmoraNamespace();
  pkg::informers::ResourceClientFactory secrets =
      [client](const platform::kube::ResourceDescriptor&, const std::string& in) {
        return client.CoreV1().Secrets(in);
      };
  SecretInformers informers{
      pkg::informers::NewSecretInformer(secrets, ns, s.metricsCASecretName, s.resyncPeriod),
      pkg::informers::NewSecretInformer(secrets, ns, s.metricsTLSSecretName, s.resyncPeriod)};
  // Run on the group rather than started on threads of their own, so that stopping the tasks
  // also waits for them.
  for (const auto& informer : {informers.ca, informers.tls}) {
    tasks.group().Start([ctx, shared = informer->Informer()] { shared->Run(ctx); });
  }
  if (!pkg::informers::WaitForCacheSync(ctx, log, {informers.ca, informers.tls})) {
    checkError(log, Error("failed to wait for cache sync"), "failed to wait for cache sync");
  }
  auto algorithm = metricsKeyAlgorithm(s.metricsKeyAlgorithm);
  if (!algorithm) {
    checkError(log, algorithm.error(), "invalid tlsKeyAlgorithm flag");
  }
  const std::string& service = pkg::config::VelmoraServiceName();
  auto renewer = pkg::tls::NewCertRenewer(
      client.CoreV1().Secrets(ns), kCertRenewalInterval, kCAValidity, kTLSValidity,
      s.metricsRenewBefore, s.metricsServerIP, service, pkg::config::DnsNames(service, ns), ns,
      s.metricsCASecretName, s.metricsTLSSecretName, *algorithm);
  auto controller = pkg::controllers::certmanager::NewController(
      informers.ca, informers.tls, renewer, s.metricsCASecretName, s.metricsTLSSecretName, ns);
  pkg::utils::controller::NewController(std::string(pkg::controllers::certmanager::ControllerName),
                                        controller, 1)
      .Run(ctx, log, tasks.group());

  const auto deadline = std::chrono::steady_clock::now() + kSecretsWaitTimeout;
  while (!Cached(*informers.ca, ns, s.metricsCASecretName) ||
         !Cached(*informers.tls, ns, s.metricsTLSSecretName)) {
    if (std::chrono::steady_clock::now() >= deadline || ctx.WaitFor(kSecretsWaitInterval)) {
      checkError(log, Error("the metrics TLS secrets do not exist"),
                 "timeout waiting for metrics TLS secrets to be created");
    }
  }
  return informers;
}

// Serves the router on a task of its own for the rest of the process; a server that cannot
// serve ends the process.
void startMetricsServer(const pkg::logging::Logger& log, std::string address,
                        std::shared_ptr<const pkg::metrics::Router> router,
                        pkg::metrics::TlsProvider tls) {
  std::thread([log, address = std::move(address), router = std::move(router),
               tls = std::move(tls)] {
    const bool https = static_cast<bool>(tls);
    if (https) {
      log.Info("Starting HTTPS metrics server", "address", address);
    } else {
      log.Info("Starting HTTP metrics server", "address", address);
    }
    const auto listen = httpServers().listenMetrics;
    auto server = listen != nullptr
                      ? listen(address, router, tls, pkg::logging::WithName("prometheus-server"))
                      : Fail(Error("this command is built without the metrics endpoint"));
    Error err = server ? (*server)->Serve() : server.error();
    if (!err) {
      err = Error("the server stopped");
    }
    if (https) {
      checkError(log, err, "failed to enable TLS encrypted metrics server", "address", address);
    }
    checkError(log, err, "failed to enable metrics server", "address", address);
  }).detach();
}

}  // namespace

Result<pkg::tls::KeyAlgorithm> metricsKeyAlgorithm(std::string_view flag) {
  std::string upper(flag);
  std::transform(upper.begin(), upper.end(), upper.begin(),
                 [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
  const auto& table = pkg::tls::keyAlgorithmTable();
  auto it = table.find(upper);
  if (it == table.end()) {
    return Fail(
        Error::Format("unsupported key algorithm: {} (supported: RSA, ECDSA, Ed25519)", flag));
  }
  return it->second;
}

std::pair<std::shared_ptr<pkg::metrics::MetricsConfigManager>, StopFunc> SetupMetrics(
    const Context& ctx, const pkg::logging::Logger& logger,
    const std::shared_ptr<pkg::config::MetricsConfiguration>& config,
    const pkg::clients::KubeClientset& client) {
  const FlagSettings& s = Settings();
  const auto log = logger.WithName("metrics");
  log.V(2).Info("setup metrics...", "otel", s.otelConfig, "port", s.metricsPort, "collector",
                s.otelCollector, "creds", s.transportCreds, "tlsSecretName", s.metricsTLSSecretName,
                "exemplarFilter", s.exemplarFilter);
  std::string address = metricsAddress(s.metricsHost, s.metricsPort);
  const bool tls = !s.metricsTLSSecretName.empty();
  auto tasks = std::make_shared<MetricsTasks>(ctx);
  SecretInformers secrets;
  if (tls) {
    log.Info("Metrics TLS secret name is provided, metrics server will use TLS");
    secrets = startCertificateManagement(*tasks, log, client);
  }
  auto init = pkg::metrics::InitMetrics(ctx, s.disableMetrics, s.otelConfig, s.metricsPort,
                                        s.otelCollector, config, s.transportCreds, client,
                                        secrets.tls, secrets.ca, s.metricsTLSSecretName,
                                        s.exemplarFilter, pkg::logging::WithName("metrics"));
  if (!init) {
    checkError(log, init.error(), "failed to init metrics");
  }
  tasks->KeepRefreshTask(init->refresh_task);
  keepUntilStopped(tasks);
  platform::otel::SetErrorHandler([log](const Error& err) { log.Error(err, "telemetry error"); });
  StopFunc stop;
  if (s.otelConfig == "grpc") {
    stop = [provider = init->provider] {
      auto [stop_ctx, cancel] = WithTimeout(Context::Background(), kMetricsShutdownTimeout);
      pkg::metrics::ShutDownController(stop_ctx, provider);
      cancel();
    };
  }
  // With export switched off there is no router to serve, so no server is started.
  if (s.otelConfig == "prometheus" && init->router) {
    startMetricsServer(log, std::move(address), init->router,
                       tls ? init->tls_provider : pkg::metrics::TlsProvider());
  }
  return {init->manager, stop};
}

void StopMetricsTasks() {
  std::vector<std::shared_ptr<MetricsTasks>> tasks;
  {
    std::lock_guard lock(started_tasks_mu);
    tasks = startedTasks();  // stopped tasks stay listed, so a concurrent call waits for them too
  }
  for (const auto& t : tasks) {
    t->Stop();
  }
}

}  // namespace velmora::cmd::internal
