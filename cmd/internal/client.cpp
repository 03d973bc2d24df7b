/*
 * Builds the API clients that a command uses, taking the kubeconfig path and rate limits from the
 * shared Settings() at the time of each call. A typical creator announces itself on a child
 * logger, makes a new REST configuration with tracing added, and passes it to the client's
 * constructor. A failure at any step is logged and ends the process, so callers get a usable
 * client and have no error to handle. The Velmora dynamic client is put together from clients made
 * earlier, and the events client adds tracing and metrics layers to a Kubernetes client.
 */
#include "cmd/internal/error.h"
#include "cmd/internal/flag.h"
#include "cmd/internal/setup.h"
#include "pkg/clients/instrumented/layers.h"
#include "pkg/config/client_config.h"
#include "pkg/tracing/transport.h"

namespace velmora::cmd::internal {

namespace {

// The child logger of a client creator with its announcing line. Every announcing line shows the
// client rate limits, whatever limits the client is built with.
pkg::logging::Logger Announce(const pkg::logging::Logger& logger, std::string_view child,
                              pkg::logging::Message line) {
  // Settings() is read here and not passed in, so the flags have to be parsed before a client is
  // created.
  const FlagSettings& s = Settings();
  const auto log = logger.WithName(child);
  log.V(2).Info(line, "kubeconfig", s.kubeconfig, "qps", s.clientRateLimitQPS, "burst",
                s.clientRateLimitBurst);
  return log;
}

// Unwraps a result or ends the process with the failure message. The dereference at the end relies
// on checkError not returning when it is given an error.
template <class T>
T Check(const pkg::logging::Logger& log, Result<T> built, pkg::logging::Message failure) {
  if (!built) {
    checkError(log, built.error(), failure);
  }
  return std::move(*built);
}

// A client built with the client rate limits from a fresh REST configuration.
template <class Build>
auto Create(const pkg::logging::Logger& logger, std::string_view child, pkg::logging::Message line,
            pkg::logging::Message failure, Build build) {
  const FlagSettings& s = Settings();
  const auto log = Announce(logger, child, line);
  // The configuration is made anew for each client, so a change to one client's settings does not
  // reach another.
  const auto config = createClientConfig(log, s.clientRateLimitQPS, s.clientRateLimitBurst);
  return Check(log, build(config), failure);
}

}  // namespace

// Logs with the caller's logger, so a configuration failure appears under the name of the client
// being built. The limits are parameters because some clients, such as the events client, run with
// their own.
platform::kube::RestConfig createClientConfig(const pkg::logging::Logger& logger, double qps,
                                              int burst) {
  auto config = Check(logger, pkg::config::CreateClientConfig(Settings().kubeconfig, qps, burst),
                      "failed to create rest client configuration");
  // Applied after the wrappers the configuration already has: a request gets a client span only
  // when its context carries a recording span.
  config.wrap_transport.push_back(pkg::tracing::TracedTransportWrapper());
  return config;
}

// Does not go through Create, which has the client rate limits built in, whereas here the caller
// chooses them.
pkg::clients::KubeClientset createKubernetesClient(const pkg::logging::Logger& logger, double qps,
                                                   int burst) {
  const auto log = Announce(logger, "kube-client", "create kube client...");
  const auto config = createClientConfig(log, qps, burst);
  return Check(log, pkg::clients::KubeClientset::NewForConfig(config),
               "failed to create kubernetes client");
}

pkg::clients::OpenreportsV1alpha1Client createOpenReportsClient(const pkg::logging::Logger& logger,
                                                                double qps, int burst) {
  const auto log = Announce(logger, "openreports-client", "create openreports client...");
  const auto config = createClientConfig(log, qps, burst);
  // The clientset is a local that ends with this function; what the caller receives is just the
  // v1alpha1 group client taken from it.
  auto clientset = Check(log, pkg::clients::OpenReportsClientset::NewForConfig(config),
                         "failed to create openreports client");
  return clientset.OpenreportsV1alpha1();
}

// The constructor is handed over as a function. Create calls it with the new configuration, and
// Check unwraps what it returns.
pkg::clients::VelmoraClientset createVelmoraClient(const pkg::logging::Logger& logger) {
  return Create(logger, "velmora-client", "create velmora client...",
                "failed to create velmora client", pkg::clients::VelmoraClientset::NewForConfig);
}

std::shared_ptr<platform::kube::dynamic::Interface> createDynamicClient(
    const pkg::logging::Logger& logger) {
  return Create(logger, "dynamic-client", "create dynamic client...",
                "failed to create dynamic client", platform::kube::dynamic::NewForConfig);
}

std::shared_ptr<platform::kube::metadata::Interface> createMetadataClient(
    const pkg::logging::Logger& logger) {
  return Create(logger, "metadata-client", "create metadata client...",
                "failed to create metadata client", platform::kube::metadata::NewForConfig);
}

pkg::clients::ApiserverClientset createApiServerClient(const pkg::logging::Logger& logger) {
  return Create(logger, "apiserver-client", "create apiserver client...",
                "failed to create apiserver client",
                pkg::clients::ApiserverClientset::NewForConfig);
}

// Takes no limits and makes no REST configuration: its requests go out through the clients passed
// in, with whatever limits those were built with. The qps and burst in its announcing line are
// therefore not a statement about this client. The dynamic and metadata clients are moved in as
// shared pointers, while kube is passed by reference.
std::shared_ptr<pkg::clients::dclient::Interface> createVelmoraDynamicClient(
    const pkg::logging::Logger& logger, const Context& ctx,
    std::shared_ptr<platform::kube::dynamic::Interface> dyn,
    const pkg::clients::KubeClientset& kube, Duration resync, bool crdWatcher,
    std::shared_ptr<platform::kube::metadata::Interface> metadata) {
  const auto log = Announce(logger, "d-client", "create the velmora dynamic client...");
  return Check(log,
               pkg::clients::dclient::NewClient(ctx, std::move(dyn), kube, resync, crdWatcher,
                                                std::move(metadata)),
               "failed to create d client");
}

// The inner call announces a kube-client under the events-client logger, so start-up shows two
// lines for this one client. Both print the client rate limits, although the client is built with
// the events limits.
pkg::clients::EventsV1Client createEventsClient(
    const pkg::logging::Logger& logger,
    const std::shared_ptr<pkg::metrics::MetricsConfigManager>& manager) {
  const FlagSettings& s = Settings();
  const auto log = Announce(logger, "events-client", "create the events client...");
  using pkg::clients::instrumented::From;
  // The order of the layers matters: tracing goes on the plain clientset first, and the metrics
  // layer is then put on the traced result.
  auto traced = From(createKubernetesClient(log, s.eventsRateLimitQPS, s.eventsRateLimitBurst),
                     {pkg::clients::instrumented::WithTracing()});
  return From(traced, {pkg::clients::instrumented::WithMetrics(manager, "kubeclient")}).EventsV1();
}

}  // namespace velmora::cmd::internal
