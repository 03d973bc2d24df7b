/*
 * Tests flag registration and parsing against the real process-wide flag set and settings. Since
 * both are shared state, the fixture resets them around each test, and tests that register twice
 * repeat the reset themselves. Most tests build a switch set, register its flags, parse an
 * argument list through a helper that returns errors, and then look at the flag texts and the
 * settings. One test goes through ParseFlags and the process arguments instead.
 */
#include "cmd/internal/flag.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "pkg/logging/testing.h"
#include "pkg/toggle/toggle.h"
#include "platform/flag/flag.h"

namespace velmora::cmd::internal {
namespace {

namespace flag = platform::flag;
using ::testing::ElementsAreArray;
using ::testing::IsSupersetOf;
using namespace std::chrono_literals;

// Each test starts from a process that has registered nothing and returns parse errors.
class InitFlagsTest : public ::testing::Test {
 protected:
  // Clears the flags before the settings, so no registered flag is left pointing at fields from an
  // earlier test. The settings are overwritten in place because Settings() hands out one lasting
  // object.
  void SetUp() override {
    flag::ResetCommandLine();
    Settings() = FlagSettings{};
  }
  // A test may bind a flag to a local variable, as the one with the earlier kubeconfig flag does.
  // Dropping the flags here keeps later code from reaching that variable after the test body has
  // ended.
  void TearDown() override { flag::ResetCommandLine(); }

  static Error Parse(const std::vector<std::string>& args) {
    // Done after registration and just before parsing: it keeps the flags but makes a bad argument
    // come back as an error, where exiting would end the whole test run.
    flag::CommandLine().Init("cmd", flag::ErrorHandling::kContinueOnError);
    flag::CommandLine().SetOutput(&sink_);
    return flag::CommandLine().Parse(args);
  }

  static std::vector<std::string> Names() {
    std::vector<std::string> names;
    flag::CommandLine().VisitAll([&](const flag::Flag& f) { names.push_back(f.name); });
    return names;
  }

  static std::string Text(std::string_view name) {
    const flag::Flag* f = flag::CommandLine().Lookup(name);
    return f == nullptr ? "<none>" : f->value->String();
  }

  // Takes the parser's messages to keep them out of the test output; no test reads it. It is
  // static because the static Parse helper uses it and the shared flag set is given its address.
  static inline std::ostringstream sink_;
};

// The 15 flags that the logging package registers, in byte order. The size check further down
// counts them as 15u, so both places change together.
const std::vector<std::string> kClientLibraryLogging = {
    "add_dir_header",
    "alsologtostderr",
    "alsologtostderrthreshold",
    "legacy_stderr_threshold_behavior",
    "log_backtrace_at",
    "log_dir",
    "log_file",
    "log_file_max_size",
    "logtostderr",
    "one_output",
    "skip_headers",
    "skip_log_headers",
    "stderrthreshold",
    "v",
    "vmodule",
};

TEST_F(InitFlagsTest, NoSwitchRegistersTheAlwaysGroupsOnly) {
  auto c = NewConfiguration();
  initFlags(*c);
  std::vector<std::string> want = kClientLibraryLogging;
  for (const char* n :
       {"loggingFormat", "disableLogColor", "loggingtsFormat", "autoMemLimitEnabled",
        "autoMemLimitRatio", "cleanupServerHost", "cleanupServerPort"}) {
    want.push_back(n);
  }
  // Flags are visited in name order and the matcher compares position by position, so the expected
  // names must be sorted too. The match is exact: 15 library flags and 7 of the engine's own, with
  // no others.
  std::sort(want.begin(), want.end());
  EXPECT_THAT(Names(), ElementsAreArray(want));
  EXPECT_EQ(Text("v"), "2");
  EXPECT_EQ(Text("autoMemLimitRatio"), "0.9");
  EXPECT_EQ(Text("cleanupServerPort"), "9443");
  // The kubeconfig group is not there, so its settings keep their zero values.
  EXPECT_EQ(Settings().kubeconfig, "");
  // 0 and not 100: the default in the options reaches the settings only through a registered flag.
  EXPECT_EQ(Settings().clientRateLimitQPS, 0);
  EXPECT_EQ(Settings().resyncPeriod, Duration::zero());
  // A set Error converts to true, so this expects the parse to fail on the unregistered name.
  EXPECT_TRUE(Parse({"-kubeconfig=x"}));
  EXPECT_FALSE(c->GetFlagValue("openreportsEnabled"));
}

TEST_F(InitFlagsTest, EverySwitchRegistersItsGroup) {
  auto c = NewConfiguration({
#define VELMORA_SETTER(name) With##name(),
      VELMORA_SERVICE_SWITCHES(VELMORA_SETTER)
#undef VELMORA_SETTER
  });
  initFlags(*c);
  EXPECT_THAT(Names(), IsSupersetOf({"profile",
                                     "profilePort",
                                     "profileAddress",
                                     "enableTracing",
                                     "tracingPort",
                                     "tracingAddress",
                                     "tracingCreds",
                                     "otelConfig",
                                     "otelCollector",
                                     "transportCreds",
                                     "metricsHost",
                                     "metricsPort",
                                     "metricsCASecretName",
                                     "metricsTLSSecretName",
                                     "metricsKeyAlgorithm",
                                     "metricsRenewBefore",
                                     "metricsServerIP",
                                     "disableMetrics",
                                     "exemplarFilter",
                                     "kubeconfig",
                                     "clientRateLimitQPS",
                                     "clientRateLimitBurst",
                                     "eventsRateLimitQPS",
                                     "eventsRateLimitBurst",
                                     "resyncPeriod",
                                     "crdWatcher",
                                     "exceptionNamespace",
                                     "enablePolicyException",
                                     "enableConfigMapCaching",
                                     "enableDeferredLoading",
                                     "enableTuf",
                                     "tufMirror",
                                     "tufRoot",
                                     "tufRootRaw",
                                     "allowInsecureRegistry",
                                     "imagePullSecrets",
                                     "registryCredentialHelpers",
                                     "imageVerifyCacheEnabled",
                                     "imageVerifyCacheMaxSize",
                                     "imageVerifyCacheTTLDuration",
                                     "leaderElectionRetryPeriod",
                                     "enableReporting",
                                     "allowedResults",
                                     "openreportsEnabled"}));
  // The superset match above would let extra flags through; the total rules them out. It adds 15
  // library flags, 7 registered for every command and the 44 listed, 66 in all.
  EXPECT_EQ(Names().size(), 15u + 7u + 44u);
  // These are texts as the flags print them, not as the code writes them: 360h prints as
  // "360h0m0s" and 60min as "1h0m0s". The deferred loading flag prints as empty because it is a
  // callback with no stored value.
  const std::pair<const char*, const char*> defaults[] = {
      {"metricsPort", "8000"},
      {"metricsRenewBefore", "360h0m0s"},
      {"metricsKeyAlgorithm", "RSA"},
      {"otelConfig", "prometheus"},
      {"exemplarFilter", "trace-based"},
      {"profilePort", "6060"},
      {"tracingPort", "4317"},
      {"imageVerifyCacheMaxSize", "1000"},
      {"imageVerifyCacheTTLDuration", "1h0m0s"},
      {"leaderElectionRetryPeriod", "2s"},
      {"enableConfigMapCaching", "true"},
      {"imageVerifyCacheEnabled", "true"},
      {"enableDeferredLoading", ""},
      {"allowedResults", "pass,fail,error,warn,skip"},
  };
  for (const auto& [name, want] : defaults) {
    EXPECT_EQ(Text(name), want) << name;
  }
  // Covers three spellings at once: a value in the next argument, two dashes with an equals sign,
  // and one dash with an equals sign.
  EXPECT_FALSE(Parse({"-metricsPort", "1", "--resyncPeriod=1m", "-tufRoot=/r"}));
  EXPECT_EQ(Settings().metricsPort, 1);
  EXPECT_EQ(Settings().resyncPeriod, 1min);
  EXPECT_EQ(Settings().tufRoot, "/r");
}

TEST_F(InitFlagsTest, FlagOptionsChangeTheRateLimitDefaults) {
  auto c = NewConfiguration({WithKubeconfig()});
  // The null second setter checks that empty options are skipped. Only the first field changes, so
  // the other three limits must keep 200, 1000 and 2000.
  initFlags(*c, {[](options& o) { o.clientRateLimitQPS = 50; }, nullptr});
  EXPECT_EQ(Text("clientRateLimitQPS"), "50");
  EXPECT_EQ(Text("clientRateLimitBurst"), "200");
  EXPECT_EQ(Text("eventsRateLimitQPS"), "1000");
  EXPECT_EQ(Text("eventsRateLimitBurst"), "2000");
  EXPECT_EQ(Text("resyncPeriod"), "15m0s");
  // Already 50 although nothing was parsed, because registering the flag stores its default.
  EXPECT_EQ(Settings().clientRateLimitQPS, 50);

  // Without the kubeconfig group the option has no effect at all.
  flag::ResetCommandLine();
  // Without this the 50 from the first half would still be in the settings and the final check for
  // 0 would fail.
  Settings() = FlagSettings{};
  initFlags(*NewConfiguration(), {[](options& o) { o.clientRateLimitQPS = 50; }});
  EXPECT_EQ(Text("clientRateLimitQPS"), "<none>");
  EXPECT_EQ(Settings().clientRateLimitQPS, 0);
}

TEST_F(InitFlagsTest, OpenreportsFlagIsSharedWithTheExtraSet) {
  // Explicit value, bare boolean flag, and no argument at all; the empty string stands for the
  // last case and is not passed to the parser.
  for (const char* arg : {"-openreportsEnabled=true", "--openreportsEnabled", ""}) {
    // Each round registers the same names again, so it needs an empty flag set.
    flag::ResetCommandLine();
    Settings() = FlagSettings{};
    auto c = NewConfiguration({WithOpenreports()});
    initFlags(*c);
    ASSERT_EQ(c->FlagSets().size(), 1u);
    EXPECT_EQ(c->FlagSets()[0]->name(), "openreports");
    std::vector<std::string> args;
    if (*arg != '\0') {
      args.push_back(arg);
    }
    ASSERT_FALSE(Parse(args));
    // The parse ran on the command line, yet the value is read through the extra set; this holds
    // only while both share one value object.
    EXPECT_EQ(c->GetFlagValue("openreportsEnabled").value(), *arg != '\0' ? "true" : "false")
        << arg;
    EXPECT_EQ(Settings().openreportsEnabled, *arg != '\0');
  }
}

// The toggle lives outside the settings and the flag set, so the fixture's resets do not reach it.
TEST_F(InitFlagsTest, DeferredLoadingFlagParsesIntoTheToggle) {
  auto c = NewConfiguration({WithDeferredLoading()});
  initFlags(*c);
  ASSERT_FALSE(Parse({"-enableDeferredLoading=false"}));
  EXPECT_FALSE(pkg::toggle::EnableDeferredLoading.Enabled());
  Error err = Parse({"-enableDeferredLoading=maybe"});
  ASSERT_TRUE(err);
  EXPECT_EQ(err.message(),
            "invalid value \"maybe\" for flag -enableDeferredLoading: strconv.ParseBool: parsing "
            "\"maybe\": invalid syntax");
  // The rejected text must leave the toggle as the previous parse set it, which was off.
  EXPECT_FALSE(pkg::toggle::EnableDeferredLoading.Enabled());
  ASSERT_FALSE(pkg::toggle::EnableDeferredLoading.Parse(""));
}

TEST_F(InitFlagsTest, ParseFlagsFollowsAKubeconfigFlagRegisteredEarlier) {
  std::string earlier;
  flag::CommandLine().StringVar(&earlier, "kubeconfig", "", "registered by someone else");
  const char* argv[] = {"cmd", "--kubeconfig=/tmp/kc", "-clientRateLimitBurst", "7"};
  // The count of 4 includes the program name. ParseFlags ends the process on a bad command line,
  // so these arguments have to be valid ones.
  flag::SetProcessArgs(4, argv);
  ParseFlags(*NewConfiguration({WithKubeconfig()}));
  EXPECT_EQ(earlier, "/tmp/kc");
  EXPECT_EQ(Settings().kubeconfig, "/tmp/kc");
  EXPECT_EQ(Settings().clientRateLimitBurst, 7);
  // The first registration is still in place; a second one would have replaced this text with the
  // engine's own help.
  EXPECT_EQ(flag::CommandLine().Lookup("kubeconfig")->usage, "registered by someone else");
}

TEST_F(InitFlagsTest, PrintFlagSettingsLogsEveryFlagInNameOrder) {
  pkg::logging::testing::Capture capture;
  // The 2 lets verbosity-2 lines through; at a lower level printFlagSettings would write nothing
  // to compare.
  ASSERT_FALSE(pkg::logging::Setup("json", "default", 2, true));
  initFlags(*NewConfiguration({WithKubeconfig(), WithOpenreports()}));
  ASSERT_FALSE(Parse({"-v=2", "-crdWatcher"}));
  printFlagSettings(pkg::logging::WithName("setup"));
  std::vector<std::string> keys;
  std::map<std::string, std::string> values;
  for (const auto& line : capture.Lines()) {
    auto j = nlohmann::json::parse(line);
    EXPECT_EQ(j["logger"], "setup/flag");
    EXPECT_EQ(j["message"], "");
    // The flag's pair is the line's last field; a flag named like a field of the line ("v") is
    // written as "fields.v".
    const auto ordered = nlohmann::ordered_json::parse(line);
    // Stepping back from the end of an empty object is undefined, so this check has to come before
    // std::prev. The second parse is needed because the plain JSON type sorts its keys, which
    // would lose the information about which field came last.
    ASSERT_FALSE(ordered.empty()) << line;
    const auto last = std::prev(ordered.end());
    keys.push_back(last.key() == "fields.v" ? "v" : last.key());
    values[keys.back()] = last.value().get<std::string>();
  }
  EXPECT_THAT(keys, ElementsAreArray(Names()));
  EXPECT_EQ(values["v"], "2");
  EXPECT_EQ(values["crdWatcher"], "true");
  EXPECT_EQ(values["openreportsEnabled"], "false");
  EXPECT_EQ(values["autoMemLimitRatio"], "0.9");
  auto pos = [&](const std::string& k) { return std::find(keys.begin(), keys.end(), k); };
  // Byte order puts "al" before "au", since l precedes u.
  EXPECT_LT(pos("alsologtostderrthreshold"), pos("autoMemLimitEnabled"));
}

}  // namespace
}  // namespace velmora::cmd::internal
