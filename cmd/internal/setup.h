#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "cmd/internal/config.h"
#include "cmd/internal/logging.h"
#include "pkg/clients/dclient/dclient.h"
#include "pkg/clients/typed.h"
#include "pkg/config/configuration.h"
#include "pkg/config/metrics_configuration.h"
#include "pkg/engine/jmespath/jmespath.h"
#include "pkg/logging/logging.h"
#include "pkg/metrics/manager.h"
#include "pkg/utils/report/reporting.h"
#include "platform/base/context.h"
#include "platform/base/duration.h"
#include "platform/kube/dynamic/dynamic.h"
#include "platform/kube/metadata/metadata.h"
#include "platform/kube/rest_config.h"

namespace velmora::pkg::registryclient {
class Client;
}  // namespace velmora::pkg::registryclient
namespace velmora::pkg::image::verification::cache {
class Client;
}  // namespace velmora::pkg::image::verification::cache
namespace velmora::platform::kube::informer {
class Lister;
}  // namespace velmora::platform::kube::informer

namespace velmora::cmd::internal {

// A function that stops one service; empty when there is nothing to stop.
using StopFunc = std::function<void()>;

// Everything a command gets from start-up. A service the command did not ask for stays empty.
struct SetupResult {
  pkg::logging::Logger Logger;
  std::shared_ptr<pkg::config::Configuration> Configuration;
  std::shared_ptr<pkg::config::MetricsConfiguration> MetricsConfiguration;
  std::shared_ptr<pkg::metrics::MetricsConfigManager> MetricsManager;
  std::shared_ptr<pkg::engine::jmespath::Interface> Jp;
  std::optional<pkg::clients::KubeClientset> KubeClient;
  std::optional<pkg::clients::OpenreportsV1alpha1Client> OpenreportsClient;
  std::optional<pkg::clients::KubeClientset> LeaderElectionClient;
  std::shared_ptr<pkg::registryclient::Client> RegistryClient;
  std::shared_ptr<pkg::image::verification::cache::Client> ImageVerifyCacheClient;
  std::shared_ptr<const platform::kube::informer::Lister> RegistrySecretLister;
  std::optional<pkg::clients::VelmoraClientset> VelmoraClient;
  std::shared_ptr<platform::kube::dynamic::Interface> DynamicClient;
  std::optional<pkg::clients::ApiserverClientset> ApiServerClient;
  std::shared_ptr<platform::kube::metadata::Interface> MetadataClient;
  std::shared_ptr<pkg::clients::dclient::Interface> VelmoraDynamicClient;
  std::optional<pkg::clients::EventsV1Client> EventsClient;
  std::shared_ptr<const pkg::utils::report::ReportingConfiguration> ReportingConfiguration;
  Duration ResyncPeriod{};
  std::optional<platform::kube::RestConfig> RestConfig;
};

struct SetupOutcome {
  Context ctx;  // ends on interrupt or terminate
  SetupResult result;
  std::function<void()> shutdown;  // stops what start-up started, in reverse order
};

// Turns the parsed flags and the switch set into running services, in a fixed order; a failing
// step ends the process. `name` is the service name for tracing.
SetupOutcome Setup(const Configuration& config, std::string_view name, bool skipResourceFilters);

// The steps, in the order Setup runs them (setupLogger and showVersion are in logging.h).
StopFunc setupMaxProcs(const pkg::logging::Logger& logger);
void setupMemLimit(const pkg::logging::Logger& logger);
void setupProfiling(const pkg::logging::Logger& logger);
std::pair<Context, StopFunc> setupSignals(const pkg::logging::Logger& logger);
StopFunc SetupTracing(const pkg::logging::Logger& logger, std::string_view name,
                      const pkg::clients::KubeClientset& client);
std::shared_ptr<const pkg::utils::report::ReportingConfiguration> setupReporting(
    const pkg::logging::Logger& logger);

// The optional services: each announces itself on its child logger and ends the process with its
// failure message when it cannot be set up.
std::pair<std::shared_ptr<pkg::registryclient::Client>,
          std::shared_ptr<const platform::kube::informer::Lister>>
setupRegistryClient(const Context& ctx, const pkg::logging::Logger& logger,
                    const pkg::clients::KubeClientset& client);
std::shared_ptr<pkg::image::verification::cache::Client> setupImageVerifyCache(
    const pkg::logging::Logger& logger);
// Only when the TUF flag is on: makes the trust root of the signature checks from the mirror and
// the root document the flags name.
void setupSigstoreTUF(const Context& ctx, const pkg::logging::Logger& logger);

// Splits at every ",", keeping empty pieces.
std::vector<std::string> splitComma(const std::string& text);

// A function that logs "shutting down..." once per set stop function, in list order, then runs
// them in reverse order. It may be called again, also while an earlier call still runs.
std::function<void()> shutdown(const pkg::logging::Logger& logger, std::vector<StopFunc> stops);

// "[host]:port" when the host holds a ":", else "host:port".
std::string joinHostPort(const std::string& host, const std::string& port);

// Client creators: each announces itself on its child logger and ends the process with its
// failure message when the client cannot be built.
platform::kube::RestConfig createClientConfig(const pkg::logging::Logger& logger, double qps,
                                              int burst);
pkg::clients::KubeClientset createKubernetesClient(const pkg::logging::Logger& logger, double qps,
                                                   int burst);
pkg::clients::OpenreportsV1alpha1Client createOpenReportsClient(const pkg::logging::Logger& logger,
                                                                double qps, int burst);
pkg::clients::VelmoraClientset createVelmoraClient(const pkg::logging::Logger& logger);
std::shared_ptr<platform::kube::dynamic::Interface> createDynamicClient(
    const pkg::logging::Logger& logger);
std::shared_ptr<platform::kube::metadata::Interface> createMetadataClient(
    const pkg::logging::Logger& logger);
pkg::clients::ApiserverClientset createApiServerClient(const pkg::logging::Logger& logger);
std::shared_ptr<pkg::clients::dclient::Interface> createVelmoraDynamicClient(
    const pkg::logging::Logger& logger, const Context& ctx,
    std::shared_ptr<platform::kube::dynamic::Interface> dyn,
    const pkg::clients::KubeClientset& kube, Duration resync, bool crdWatcher,
    std::shared_ptr<platform::kube::metadata::Interface> metadata);
// The start-up frame's main Kubernetes client: the client of createKubernetesClient with the
// tracing layer, for the steps that run before the metrics manager exists, and that client with
// the metrics layer (client type "kubeclient") outside once it does.
pkg::clients::KubeClientset createTracedKubernetesClient(const pkg::logging::Logger& logger,
                                                         double qps, int burst);
pkg::clients::KubeClientset countKubernetesClient(
    const pkg::clients::KubeClientset& traced,
    const std::shared_ptr<pkg::metrics::MetricsConfigManager>& manager);
pkg::clients::EventsV1Client createEventsClient(
    const pkg::logging::Logger& logger,
    const std::shared_ptr<pkg::metrics::MetricsConfigManager>& manager);

// The configuration-map watchers: each loads its map once before returning.
std::shared_ptr<pkg::config::Configuration> startConfigController(
    const Context& ctx, const pkg::logging::Logger& logger,
    const pkg::clients::KubeClientset& client, bool skipResourceFilters);
std::shared_ptr<pkg::config::MetricsConfiguration> startMetricsConfigController(
    const Context& ctx, const pkg::logging::Logger& logger,
    const pkg::clients::KubeClientset& client);

// The metrics manager and, for an exporter that needs it, its stop function.
std::pair<std::shared_ptr<pkg::metrics::MetricsConfigManager>, StopFunc> SetupMetrics(
    const Context& ctx, const pkg::logging::Logger& logger,
    const std::shared_ptr<pkg::config::MetricsConfiguration>& config,
    const pkg::clients::KubeClientset& client);

// Ends the tasks the metrics step started beside its server (the certificate informers and
// controller with TLS, the exporter's refresh task) and returns once each has returned; the
// server goes on serving the certificates last read. Setup's shutdown calls it last.
void StopMetricsTasks();

}  // namespace velmora::cmd::internal
