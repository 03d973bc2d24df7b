#pragma once

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <string>

#include "cmd/internal/config.h"
#include "pkg/logging/logging.h"
#include "platform/base/duration.h"

namespace velmora::cmd::internal {

// The process-wide settings behind the command-line flags, named after their flags. A setting
// whose flag group the command does not register keeps its zero value (empty, false, 0), not the
// flag's default. Written while the command line is parsed, before other tasks start; only read
// afterwards.
struct FlagSettings {
  // logging
  std::string loggingFormat;
  bool disableLogColor = false;
  std::string loggingtsFormat;
  // memory limit
  bool autoMemLimitEnabled = false;
  double autoMemLimitRatio = 0;
  // profiling
  bool profile = false;
  std::string profilePort;
  std::string profileAddress;
  // tracing
  bool enableTracing = false;
  std::string tracingPort;
  std::string tracingAddress;
  std::string tracingCreds;
  // metrics
  std::string otelConfig;
  std::string otelCollector;
  std::string transportCreds;
  std::string metricsHost;
  int metricsPort = 0;
  std::string metricsCASecretName;
  std::string metricsTLSSecretName;
  std::string metricsKeyAlgorithm;
  Duration metricsRenewBefore{};
  std::string metricsServerIP;
  bool disableMetrics = false;
  std::string exemplarFilter;
  // kubeconfig and client rate limits
  std::string kubeconfig;
  double clientRateLimitQPS = 0;
  int clientRateLimitBurst = 0;
  double eventsRateLimitQPS = 0;
  int eventsRateLimitBurst = 0;
  Duration resyncPeriod{};
  bool crdWatcher = false;
  // policy exceptions
  std::string exceptionNamespace;
  bool enablePolicyException = false;
  // single flags
  bool enableConfigMapCaching = false;
  Duration leaderElectionRetryPeriod{};
  // signature trust root
  bool enableTuf = false;
  std::string tufMirror;
  std::string tufRoot;
  std::string tufRootRaw;
  // registry
  bool allowInsecureRegistry = false;
  std::string imagePullSecrets;
  std::string registryCredentialHelpers;
  // image-verification cache
  bool imageVerifyCacheEnabled = false;
  int64_t imageVerifyCacheMaxSize = 0;
  Duration imageVerifyCacheTTLDuration{};
  // reporting
  std::string enableReporting;
  std::string allowedResults;
  // extra flag set "openreports"
  bool openreportsEnabled = false;
  // clean-up server
  std::string cleanupServerHost;
  int cleanupServerPort = 0;
};

// The process-wide settings.
FlagSettings& Settings();

// The defaults of the client rate-limit flags.
struct options {
  double clientRateLimitQPS = 100;
  int clientRateLimitBurst = 200;
  double eventsRateLimitQPS = 1000;
  int eventsRateLimitBurst = 2000;
};

// Changes the rate-limit defaults before the flags are registered.
using FlagOption = std::function<void(options&)>;

// Registers the flag groups the switch set calls for on the process-wide flag set.
void initFlags(Configuration& config, std::initializer_list<FlagOption> opts = {});

// Registers the flag groups and parses the process arguments (platform::flag::ProcessArgs). A
// command line that cannot be parsed ends the process with status 2, a help request with 0.
// Meant to be called once per process.
void ParseFlags(Configuration& config, std::initializer_list<FlagOption> opts = {});

// Logs every flag of the process-wide set in name order, one verbosity-2 line each on the child
// "flag": an empty message and the pair name = value.
void printFlagSettings(const pkg::logging::Logger& logger);

}  // namespace velmora::cmd::internal
