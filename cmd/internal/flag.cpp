/*
 * Registers the command-line flags of a start-up command, parses them into one process-wide
 * settings object and can log the result. The switch set decides which flag groups exist; logging,
 * memory limit and clean-up server flags are registered for every command. Registering a flag
 * already writes its default into the bound setting, and parsing then overwrites it. The order is
 * therefore fixed: apply the option setters, register the groups, copy the extra sets' flags onto
 * the command line, parse, and only then read the settings. Registration is meant to happen once
 * per flag set, since every call adds the same names again.
 */
#include "cmd/internal/flag.h"

#include <cstdlib>
#include <memory>
#include <string>

#include "cmd/internal/error.h"
#include "pkg/logging/flags.h"
#include "pkg/toggle/toggle.h"

namespace velmora::cmd::internal {
namespace {

namespace flag = platform::flag;
using namespace std::chrono_literals;

// The collector's service in the engine's namespace (VELMORA_NAMESPACE, "velmora" when unset).
std::string DefaultOtelCollector() {
  const char* ns = std::getenv("VELMORA_NAMESPACE");
  // An empty variable counts as unset, and the null test comes first so that a missing variable is
  // not dereferenced. With VELMORA_NAMESPACE=ops the result is
  // "opentelemetry-collector.ops.svc.cluster.local". The variable is read when the metrics flags
  // are registered, so a later change to it does not alter the default.
  std::string namespace_name = (ns == nullptr || *ns == '\0') ? "velmora" : ns;
  return "opentelemetry-collector." + namespace_name + ".svc.cluster.local";
}

// Default of the tufMirror flag. It reaches the settings only when the cosign group is registered;
// otherwise the setting stays empty.
constexpr std::string_view kDefaultTufMirror = "https://tuf-repo-cdn.sigstore.dev";

// Adds the client library's logging flags and then the engine's own three. The library flags have
// to come first because "v" is one of them and the last step sets it.
void initLoggingFlags() {
  pkg::logging::InitFlags(nullptr);
  FlagSettings& s = Settings();
  flag::FlagSet& fs = flag::CommandLine();
  fs.StringVar(&s.loggingFormat, "loggingFormat", "text",
               "This determines the output format of the logger.");
  fs.BoolVar(&s.disableLogColor, "disableLogColor", false, "Disable colored output in logs.");
  fs.StringVar(&s.loggingtsFormat, "loggingtsFormat", "default",
               "This determines the timestamp format of the logger.");
  // Raises the starting verbosity to 2 before parsing, so a -v argument still overrides it. If "v"
  // were not registered, setting it would fail and the process would end here, before a logger
  // exists.
  checkErr(fs.Set("v", "2"), "failed to init flags");
}

// Registered for every command, whatever its switches. With the default ratio of 0.9, 1000 MiB of
// detected memory corresponds to a soft limit of 900 MiB.
void initMemLimitFlags() {
  FlagSettings& s = Settings();
  flag::FlagSet& fs = flag::CommandLine();
  fs.BoolVar(&s.autoMemLimitEnabled, "autoMemLimitEnabled", true,
             "Enable automatic configuration of the process's soft memory limit from the "
             "container's or, without one, the system's memory.");
  fs.Float64Var(&s.autoMemLimitRatio, "autoMemLimitRatio", 0.9,
                "Ratio of the process's soft memory limit to the detected container or system "
                "memory. Must be greater than 0 and less than or equal to 1.");
}

// The port is kept as text, so the flag parser takes it as it is; metricsPort, by contrast, is an
// integer flag and rejects text that is not a number.
void initProfilingFlags() {
  FlagSettings& s = Settings();
  flag::FlagSet& fs = flag::CommandLine();
  fs.BoolVar(&s.profile, "profile", false, "Set this flag to 'true', to enable profiling.");
  fs.StringVar(&s.profilePort, "profilePort", "6060", "Profiling server port, defaults to '6060'.");
  fs.StringVar(&s.profileAddress, "profileAddress", "",
               "Profiling server address, defaults to ''.");
}

void initTracingFlags() {
  FlagSettings& s = Settings();
  flag::FlagSet& fs = flag::CommandLine();
  fs.BoolVar(&s.enableTracing, "enableTracing", false,
             "Set this flag to 'true', to enable tracing.");
  fs.StringVar(&s.tracingPort, "tracingPort", "4317", "Tracing receiver port, defaults to '4317'.");
  fs.StringVar(&s.tracingAddress, "tracingAddress", "",
               "Tracing receiver address, defaults to ''.");
  fs.StringVar(&s.tracingCreds, "tracingCreds", "",
               "Set this flag to the CA secret containing the certificate which is used by our "
               "Opentelemetry Tracing Client. If empty string is set, means an insecure "
               "connection will be used");
}

// Defaults are stored in the settings as each flag is registered, so a command with the metrics
// switch sees port 8000 and "prometheus" even when no argument is given. Without the switch those
// settings are 0 and empty.
void initMetricsFlags() {
  FlagSettings& s = Settings();
  flag::FlagSet& fs = flag::CommandLine();
  fs.StringVar(&s.otelConfig, "otelConfig", "prometheus",
               "Set this flag to 'grpc', to enable exporting metrics to an Opentelemetry "
               "Collector. The default collector is set to \"prometheus\"");
  // The default is computed during registration and depends on the environment, so the same
  // command can show a different collector in another namespace.
  fs.StringVar(&s.otelCollector, "otelCollector", DefaultOtelCollector(),
               "Set this flag to the OpenTelemetry Collector Service Address. Velmora will try to "
               "connect to this on the metrics port.");
  fs.StringVar(&s.transportCreds, "transportCreds", "",
               "Set this flag to the CA secret containing the certificate which is used by our "
               "Opentelemetry Metrics Client. If empty string is set, means an insecure "
               "connection will be used");
  fs.StringVar(&s.metricsHost, "metricsHost", "",
               "Expose prometheus metrics at the given host. If not set, it will default to [::] "
               "for IPv6 or 0.0.0.0 for IPv4.");
  fs.IntVar(&s.metricsPort, "metricsPort", 8000,
            "Expose prometheus metrics at the given port, default to 8000.");
  fs.StringVar(&s.metricsCASecretName, "metricsCASecretName", "",
               "The secret name which contains the CA certificate for the metrics endpoint.");
  fs.StringVar(&s.metricsTLSSecretName, "metricsTLSSecretName", "",
               "The secret name which contains the TLS certs for the metrics endpoint.");
  fs.StringVar(&s.metricsKeyAlgorithm, "metricsKeyAlgorithm", "RSA",
               "Set this flag to the key algorithm used for self-signed TLS certificates for the "
               "metrics endpoint. Supported values: RSA, ECDSA, Ed25519.");
  // 360 hours is 15 days before expiry.
  fs.DurationVar(&s.metricsRenewBefore, "metricsRenewBefore", 360h,
                 "The certificate renewal time before expiration for metrics TLS certificates.");
  fs.StringVar(&s.metricsServerIP, "metricsServerIP", "",
               "IP address where metrics server runs. Used to add IP addresses to the metrics TLS "
               "certificate SANs. Only required if accessing metrics endpoint out-of-cluster by "
               "IP address.");
  fs.BoolVar(&s.disableMetrics, "disableMetrics", false,
             "Set this flag to 'true' to disable metrics.");
  fs.StringVar(&s.exemplarFilter, "exemplarFilter", "trace-based",
               "Configure the exemplar filter for metrics. Supported values: always-off, "
               "trace-based, always-on. Default is trace-based (exemplars collected from sampled "
               "traces).");
}

// Expects the option setters to have been applied to o already, since its four rate limits become
// the flag defaults here. Changing o afterwards has no effect on the registered flags.
void initKubeconfigFlags(const options& o) {
  FlagSettings& s = Settings();
  flag::FlagSet& fs = flag::CommandLine();
  // Something registered earlier may already own the name; ParseFlags then copies its value.
  if (fs.Lookup("kubeconfig") == nullptr) {
    fs.StringVar(&s.kubeconfig, "kubeconfig", "",
                 "Path to a kubeconfig. Only required if out-of-cluster.");
  }
  // Comes from the options, 100 unless a setter changed it. A zero is stored as zero and, by the
  // help text, stands for the client's own default.
  fs.Float64Var(&s.clientRateLimitQPS, "clientRateLimitQPS", o.clientRateLimitQPS,
                "Configure the maximum QPS to the Kubernetes API server from Velmora. Uses the "
                "client default if zero.");
  fs.IntVar(&s.clientRateLimitBurst, "clientRateLimitBurst", o.clientRateLimitBurst,
            "Configure the maximum burst for throttle. Uses the client default if zero.");
  fs.Float64Var(&s.eventsRateLimitQPS, "eventsRateLimitQPS", o.eventsRateLimitQPS,
                "Configure the maximum QPS to the Kubernetes API server from Velmora for events. "
                "Uses the client default if zero.");
  fs.IntVar(&s.eventsRateLimitBurst, "eventsRateLimitBurst", o.eventsRateLimitBurst,
            "Configure the maximum burst for throttle for events. Uses the client default if "
            "zero.");
  // The config map watchers pass this setting to their controllers. A command that does not
  // register this group leaves it at zero instead of 15 minutes.
  fs.DurationVar(&s.resyncPeriod, "resyncPeriod", 15min,
                 "Configure the resync period for informer factory");
  fs.BoolVar(&s.crdWatcher, "crdWatcher", false,
             "Enable watching of custom resources to invalidate discovery cache on changes.");
}

void initPolicyExceptionsFlags() {
  FlagSettings& s = Settings();
  flag::FlagSet& fs = flag::CommandLine();
  fs.StringVar(&s.exceptionNamespace, "exceptionNamespace", "",
               "Configure the namespace to accept PolicyExceptions. If it is set to '*', "
               "exceptions are allowed in all namespaces.");
  fs.BoolVar(&s.enablePolicyException, "enablePolicyException", false,
             "Enable PolicyException feature.");
}

// The root can be given as a location or as raw text through two independent flags. Both may be
// set together, as registration does not prefer one over the other.
void initCosignFlags() {
  FlagSettings& s = Settings();
  flag::FlagSet& fs = flag::CommandLine();
  fs.BoolVar(&s.enableTuf, "enableTuf", false, "enable tuf for private sigstore deployments");
  fs.StringVar(&s.tufMirror, "tufMirror", kDefaultTufMirror,
               "Alternate TUF mirror for sigstore. If left blank, public sigstore one is used for "
               "cosign verification.");
  fs.StringVar(&s.tufRoot, "tufRoot", "",
               "Path to alternate TUF root.json for sigstore (url or env). If left blank, public "
               "sigstore one is used for cosign verification.");
  fs.StringVar(&s.tufRootRaw, "tufRootRaw", "",
               "The raw body of alternate TUF root.json for sigstore. If left blank, public "
               "sigstore one is used for cosign verification.");
}

void initRegistryClientFlags() {
  FlagSettings& s = Settings();
  flag::FlagSet& fs = flag::CommandLine();
  fs.BoolVar(&s.allowInsecureRegistry, "allowInsecureRegistry", false,
             "Whether to allow insecure connections to registries. Don't use this for anything "
             "but testing.");
  fs.StringVar(&s.imagePullSecrets, "imagePullSecrets", "",
               "Secret resource names for image registry access credentials.");
  fs.StringVar(&s.registryCredentialHelpers, "registryCredentialHelpers", "",
               "Credential helpers to enable (default,google,amazon,azure,github). No helpers are "
               "added when this flag is empty.");
}

void initImageVerifyCacheFlags() {
  FlagSettings& s = Settings();
  flag::FlagSet& fs = flag::CommandLine();
  fs.BoolVar(&s.imageVerifyCacheEnabled, "imageVerifyCacheEnabled", true,
             "Enable a TTL cache for verified images.");
  // A 0 on the command line is stored as 0, so the setting can hold either the 1000 registered
  // here or a 0 that stands for the default. The same holds for the TTL below.
  fs.Int64Var(&s.imageVerifyCacheMaxSize, "imageVerifyCacheMaxSize", 1000,
              "Maximum number of keys that can be stored in the TTL cache. Keys are a combination "
              "of policy elements along with the image reference. Default is 1000. 0 sets the "
              "value to default.");
  fs.DurationVar(&s.imageVerifyCacheTTLDuration, "imageVerifyCacheTTLDuration", 60min,
                 "Maximum TTL value for a cache expressed as duration. Default is 60m. 0 sets the "
                 "value to default.");
}

// Both lists are stored as one comma-separated string, exactly as typed; no splitting and no check
// of the names takes place while parsing.
void initReportingFlags() {
  FlagSettings& s = Settings();
  flag::FlagSet& fs = flag::CommandLine();
  fs.StringVar(&s.enableReporting, "enableReporting",
               "validate,mutate,mutateExisting,generate,imageVerify",
               "Comma separated list to enable reporting for different rule types. "
               "(validate,mutate,mutateExisting,generate,imageVerify)");
  fs.StringVar(&s.allowedResults, "allowedResults", "pass,fail,error,warn,skip",
               "Comma separated list of result types for which creating reports is desired. "
               "(pass,fail,error,warn,skip)");
}

// Builds the set without registering anything on the command line; initFlags does that afterwards
// for all extra sets. The flag is bound straight to the settings field, so one parse is visible
// both in Settings() and through the configuration's GetFlagValue. The set's own exit-on-error
// mode would apply only if the set itself were parsed; here the command line does the parsing.
std::shared_ptr<flag::FlagSet> initOpenreportsFlagSet() {
  auto fs = std::make_shared<flag::FlagSet>("openreports", flag::ErrorHandling::kExitOnError);
  fs->BoolVar(&Settings().openreportsEnabled, "openreportsEnabled", false,
              "Use openreports.io/v1alpha1 for the reporting group");
  return fs;
}

void initCleanupFlags() {
  FlagSettings& s = Settings();
  flag::FlagSet& fs = flag::CommandLine();
  fs.StringVar(&s.cleanupServerHost, "cleanupServerHost", "",
               "Host used by the cleanup server. If not set, it will default to [::] for IPv6 or "
               "0.0.0.0 for IPv4.");
  fs.IntVar(&s.cleanupServerPort, "cleanupServerPort", 9443,
            "velmora cleanup server port, defaults to '9443'.");
}

}  // namespace

// Created on first use, which the language makes thread-safe, and never deleted, so tasks still
// running while the process exits can read it. Registered flags hold pointers to its fields, so
// the object must stay at one address; to reset it, assign to it in place.
FlagSettings& Settings() {
  static FlagSettings* settings = new FlagSettings();
  return *settings;
}

// Changes two things: the process-wide flag set, and the configuration itself when the openreports
// switch adds its set. The switches are read once here, so a switch changes nothing about the
// flags after this call.
void initFlags(Configuration& config, std::initializer_list<FlagOption> opts) {
  options o;
  for (const auto& opt : opts) {
    // An empty std::function throws when called, so null setters are skipped. Setters run in order
    // and the last one to write a field wins.
    if (opt) {
      opt(o);
    }
  }
  initLoggingFlags();
  initMemLimitFlags();
  if (config.UsesProfiling()) {
    initProfilingFlags();
  }
  if (config.UsesTracing()) {
    initTracingFlags();
  }
  if (config.UsesMetrics()) {
    initMetricsFlags();
  }
  if (config.UsesKubeconfig()) {
    initKubeconfigFlags(o);
  }
  if (config.UsesPolicyExceptions()) {
    initPolicyExceptionsFlags();
  }
  flag::FlagSet& fs = flag::CommandLine();
  if (config.UsesConfigMapCaching()) {
    fs.BoolVar(&Settings().enableConfigMapCaching, "enableConfigMapCaching", true,
               "Enable config maps caching.");
  }
  if (config.UsesDeferredLoading()) {
    // This flag has no field in the settings: its text goes straight to the toggle, and an error
    // from the toggle becomes the parse error of the flag.
    fs.Func("enableDeferredLoading", "enable deferred loading of context variables",
            [](std::string_view text) { return pkg::toggle::EnableDeferredLoading.Parse(text); });
  }
  if (config.UsesCosign()) {
    initCosignFlags();
  }
  if (config.UsesRegistryClient()) {
    initRegistryClientFlags();
  }
  if (config.UsesImageVerifyCache()) {
    initImageVerifyCacheFlags();
  }
  if (config.UsesLeaderElection()) {
    fs.DurationVar(&Settings().leaderElectionRetryPeriod, "leaderElectionRetryPeriod", 2s,
                   "Configure leader election retry period.");
  }
  if (config.UsesReporting()) {
    initReportingFlags();
  }
  // Has to come before the loop over the extra sets below; a set added after that loop would not
  // be offered on the command line.
  if (config.UsesOpenreports()) {
    config.AddFlagSet(initOpenreportsFlagSet());
  }
  initCleanupFlags();
  // The extra sets' flags share their value objects with the command line, so parsing it writes
  // the values those sets hold.
  for (const auto& set : config.FlagSets()) {
    // Covers sets the caller added beforehand as well as the openreports one. Passing the existing
    // value object, not a new variable, is what lets GetFlagValue return "true" after
    // -openreportsEnabled was parsed on the command line.
    set->VisitAll([&](const flag::Flag& f) { fs.Var(f.value, f.name, f.usage); });
  }
}

// Registration comes first because the parser rejects a flag it does not know. Code that brings
// its own flags must also register them before this call.
void ParseFlags(Configuration& config, std::initializer_list<FlagOption> opts) {
  initFlags(config, opts);
  flag::ParseCommandLine();
  // Needed when the name was already taken, since that flag writes to another variable: with
  // --kubeconfig=/tmp/kc the path is then copied into the settings here. When the flag is our own,
  // this assigns the value it already has. The copy does not depend on the kubeconfig switch, only
  // on a flag of that name existing.
  if (const flag::Flag* f = flag::CommandLine().Lookup("kubeconfig")) {
    Settings().kubeconfig = f->value->String();
  }
}

// Call it after parsing and once the logger is set up, so that the lines show the final values.
// They appear at verbosity 2 or higher, which is the level initLoggingFlags starts from.
void printFlagSettings(const pkg::logging::Logger& logger) {
  pkg::logging::Logger log = logger.WithName("flag");
  flag::CommandLine().VisitAll(
      [&](const flag::Flag& f) { log.V(2).Info("", f.name, f.value->String()); });
}

}  // namespace velmora::cmd::internal
