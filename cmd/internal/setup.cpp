/*
 * Runs the start-up sequence of a command and builds the function that later takes it down. Setup
 * goes from logging and process limits to signals, then to the Kubernetes client, metrics,
 * configuration and tracing, and after that creates the optional services whose switch is on. The
 * signal context made early is passed to the later steps that take a context. The stop functions
 * gathered on the way go through shutdown, which wraps them so that repeated calls run them once,
 * and the closure handed to the caller adds StopMetricsTasks after them.
 */
#include "cmd/internal/setup.h"

#include <memory>
#include <mutex>
#include <tuple>

#include "cmd/internal/check.h"
#include "cmd/internal/error.h"
#include "cmd/internal/flag.h"
#include "pkg/clients/instrumented/dynamic_layers.h"
#include "pkg/clients/instrumented/layers.h"
#include "pkg/clients/instrumented/metadata_layers.h"

namespace velmora::cmd::internal {

// The observation layers of the clients (not the switch setters of the same names).
namespace layers = pkg::clients::instrumented;

namespace {

// Makes a stop function safe to call any number of times, also concurrently: the first call
// runs it, later calls wait until it has run.
StopFunc Once(StopFunc fn) {
  // An empty function stays empty, because shutdown tests for that to decide what to log and run.
  if (!fn) {
    return nullptr;
  }
  // A once_flag can be neither copied nor moved, while std::function needs a copyable target.
  // Sharing it also makes the copies of one stop function count as the same call.
  auto flag = std::make_shared<std::once_flag>();
  return [flag, fn = std::move(fn)] { std::call_once(*flag, fn); };
}

}  // namespace

std::function<void()> shutdown(const pkg::logging::Logger& logger, std::vector<StopFunc> stops) {
  for (StopFunc& stop : stops) {
    stop = Once(std::move(stop));
  }
  // A copy of this closure copies the vector but shares the flags, so calling two copies still
  // runs a stop function once.
  return [logger, stops = std::move(stops)] {
    // Pointers into the captured vector, local to this call, so overlapping calls don't disturb
    // each other.
    std::vector<const StopFunc*> stack;
    for (const StopFunc& stop : stops) {
      if (stop) {
        logger.V(2).Info("shutting down...");
        stack.push_back(&stop);
      }
    }
    for (auto it = stack.rbegin(); it != stack.rend(); ++it) {
      (**it)();
    }
  };
}

SetupOutcome Setup(const Configuration& config, std::string_view name, bool skipResourceFilters) {
  const FlagSettings& s = Settings();
  const pkg::logging::Logger logger = setupLogger();
  showVersion(logger);
  printFlagSettings(logger);
  check(logger);
  StopFunc maxprocs_undo = setupMaxProcs(logger);
  setupMemLimit(logger);
  setupProfiling(logger);
  // Has to come before the watchers and clients below, which take signal_ctx.
  auto [signal_ctx, signal_stop] = setupSignals(logger);

  SetupResult result;
  result.Logger = logger;
  result.ResyncPeriod = s.resyncPeriod;

  // The Kubernetes client for the watchers and the metrics step; the metrics layer is added
  // once the manager exists.
  pkg::clients::KubeClientset traced =
      createTracedKubernetesClient(logger, s.clientRateLimitQPS, s.clientRateLimitBurst);
  // The order breaks a cycle: the metrics layer needs the manager, the manager needs the metrics
  // configuration, and reading that needs a client. So the client with tracing alone loads it, and
  // countKubernetesClient adds the metrics layer afterwards.
  result.MetricsConfiguration = startMetricsConfigController(signal_ctx, logger, traced);
  auto [manager, metrics_stop] =
      SetupMetrics(signal_ctx, logger, result.MetricsConfiguration, traced);
  result.MetricsManager = manager;
  result.KubeClient = countKubernetesClient(traced, manager);
  result.Configuration =
      startConfigController(signal_ctx, logger, *result.KubeClient, skipResourceFilters);
  StopFunc tracing_stop = SetupTracing(logger, name, *result.KubeClient);

  if (config.UsesRegistryClient()) {
    std::tie(result.RegistryClient, result.RegistrySecretLister) =
        setupRegistryClient(signal_ctx, logger, *result.KubeClient);
  }
  if (config.UsesImageVerifyCache()) {
    result.ImageVerifyCacheClient = setupImageVerifyCache(logger);
  }
  if (config.UsesCosign()) {
    setupSigstoreTUF(signal_ctx, logger);
  }
  // A client of its own, built anew instead of reusing result.KubeClient, with the same rate
  // limits.
  if (config.UsesLeaderElection()) {
    result.LeaderElectionClient =
        layers::From(createKubernetesClient(logger, s.clientRateLimitQPS, s.clientRateLimitBurst),
                     {layers::WithMetrics(manager, "kubeclient"), layers::WithTracing()});
  }
  if (config.UsesVelmoraClient()) {
    result.VelmoraClient =
        layers::From(createVelmoraClient(logger),
                     {layers::WithMetrics(manager, "velmora"), layers::WithTracing()});
  }
  if (config.UsesDynamicClient()) {
    result.DynamicClient = layers::dynamic::From(
        createDynamicClient(logger),
        {layers::dynamic::WithMetrics(manager, "dynamic"), layers::dynamic::WithTracing()});
  }
  if (config.UsesApiServerClient()) {
    result.ApiServerClient =
        layers::From(createApiServerClient(logger),
                     {layers::WithMetrics(manager, "apiserver"), layers::WithTracing()});
  }
  if (config.UsesMetadataClient()) {
    result.MetadataClient = layers::metadata::From(
        createMetadataClient(logger),
        {layers::metadata::WithMetrics(manager, "metadata"), layers::metadata::WithTracing()});
  }
  // Takes the dynamic and metadata clients made above, so this block must stay below theirs.
  // Either one is null here when its own switch is off.
  if (config.UsesVelmoraDynamicClient()) {
    result.VelmoraDynamicClient =
        createVelmoraDynamicClient(logger, signal_ctx, result.DynamicClient, *result.KubeClient,
                                   s.resyncPeriod, s.crdWatcher, result.MetadataClient);
  }
  if (config.UsesEventsClient()) {
    result.EventsClient = createEventsClient(logger, manager);
  }
  if (config.UsesReporting()) {
    result.ReportingConfiguration = setupReporting(logger);
  }
  if (config.UsesRestConfig()) {
    result.RestConfig = createClientConfig(logger, s.clientRateLimitQPS, s.clientRateLimitBurst);
  }
  if (config.UsesOpenreports()) {
    auto enabled = config.GetFlagValue("openreportsEnabled");
    // A flag that cannot be read is logged and start-up goes on without this client, as with a
    // value other than "true".
    if (!enabled) {
      logger.Error(enabled.error(), "error parsing openreports flag");
    } else if (*enabled == "true") {
      result.OpenreportsClient =
          createOpenReportsClient(logger, s.clientRateLimitQPS, s.clientRateLimitBurst);
    }
  }
  result.Jp = pkg::engine::jmespath::New(result.Configuration);

  // The list is in start order and runs backwards: signals, tracing, metrics, then the processor
  // count. An empty metrics_stop is skipped.
  auto stop_stack = shutdown(logger.WithName("shutdown"),
                             {maxprocs_undo, metrics_stop, tracing_stop, signal_stop});
  auto stop_all = [stop_stack = std::move(stop_stack)] {
    stop_stack();
    StopMetricsTasks();
  };
  return SetupOutcome{signal_ctx, std::move(result), std::move(stop_all)};
}

}  // namespace velmora::cmd::internal
