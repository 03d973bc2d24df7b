/*
 * Runs the built init binary as a child process and checks its command line from the outside,
 * through exit status, stdout and stderr. One helper starts the child without a namespace and
 * collects an Outcome; two parsers then turn its stderr into usage entries or into logged flag
 * values. The table of defaults serves both as the list of expected flag names and as the expected
 * values. The statuses told apart are 0 for help, 1 for a run that stops during setup and 2 for a
 * command line that does not parse.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "tools/local-apiserver/test_process.h"

namespace {

using ::testing::ElementsAreArray;
using ::testing::HasSubstr;
using ::testing::StartsWith;

using velmora::tools::local_apiserver::testing::Process;
using velmora::tools::local_apiserver::testing::TempDir;

// The initial status of -1 differs from the 0, 1 and 2 that the tests expect, so a child that gave
// no status cannot pass for one that ended normally.
struct Outcome {
  int status = -1;  // also when the child could not start or was still running after a minute
  std::string out;
  std::string err;
};

// Runs the binary with the arguments and waits for it; stdout and stderr go to files so that a
// chatty child never blocks on a full pipe.
Outcome RunInit(const std::vector<std::string>& args) {
  std::vector<std::string> argv = {VELMORA_INIT_BINARY};
  argv.insert(argv.end(), args.begin(), args.end());
  // Declared before the process so that it is destroyed after it: the output files live in this
  // directory and are read back through the process object.
  TempDir dir;
  // Without the job's namespace (empty counts as unset) the run stops at the environment check,
  // right after the version and flag lines: no cluster is reached.
  Process p(argv, dir.path() / "out", dir.path() / "err", {"VELMORA_NAMESPACE="});
  Outcome o;
  if (!p.started()) {
    // A non-fatal failure is used because the fatal ASSERT macros cannot appear in a function that
    // returns a value.
    ADD_FAILURE() << "cannot start " << argv[0];
    return o;
  }
  std::optional<int> status = p.Wait(std::chrono::minutes(1));
  // The run goes on after a timeout, so whatever the child has written so far still reaches the
  // caller's failure messages.
  EXPECT_TRUE(status) << "still running after a minute";
  o.status = status.value_or(-1);
  o.out = p.out();
  o.err = p.err();
  return o;
}

// The flag lines of the usage text: name → its whole entry.
std::map<std::string, std::string> UsageEntries(const std::string& usage) {
  // Lines ahead of the first flag, such as the "Usage of" heading, belong to no entry and are
  // dropped. Later lines that do not open a flag are appended to the current one, which keeps the
  // help text with its name.
  std::map<std::string, std::string> entries;
  std::istringstream in(usage);
  std::string line, current;
  while (std::getline(in, line)) {
    if (line.rfind("  -", 0) == 0) {
      // The name starts after the two spaces and the dash and ends at the first blank. In "
      // -kubeconfig string" the blank is at index 13, so 10 characters are taken. A boolean such
      // as "  -crdWatcher" has no blank; the search then gives npos, and the huge count left after
      // subtracting 3 makes substr run to the end of the line.
      current = line.substr(3, line.find_first_of(" \t", 3) - 3);
      entries[current] = line + "\n";
    } else if (!current.empty()) {
      entries[current] += line + "\n";
    }
  }
  return entries;
}

// The pairs of the "setup/flag" lines and the version line of a JSON log.
struct Logged {
  std::map<std::string, std::string> flags;
  // Names in the order logged, repeats included. The map above would hide a flag logged twice,
  // while this list shows it.
  std::vector<std::string> order;
  // Stays null when no version line was logged, which is why a test checks for an object before it
  // reads fields.
  nlohmann::json version;
};

Logged ParseLog(const std::string& err) {
  Logged logged;
  std::istringstream in(err);
  std::string line;
  while (std::getline(in, line)) {
    // With exceptions turned off, bad input gives a discarded value, so one stray line is reported
    // and the remaining lines are still read.
    auto j = nlohmann::json::parse(line, nullptr, false);
    if (j.is_discarded()) {
      ADD_FAILURE() << "not a JSON line: " << line;
      continue;
    }
    if (j.value("logger", "") == "setup/version") {
      logged.version = j;
    }
    if (j.value("logger", "") != "setup/flag") {
      continue;
    }
    // The flag's pair is the line's last field; a flag named like a field of the line ("v") is
    // written as "fields.v".
    const auto ordered = nlohmann::ordered_json::parse(line, nullptr, false);
    // The order of the checks matters: an empty object has no last element for std::prev to reach.
    // The line is parsed a second time as ordered_json because plain json sorts its keys and would
    // lose which field came last. The string check also keeps the get below from throwing.
    if (!ordered.is_object() || ordered.empty() || !std::prev(ordered.end()).value().is_string()) {
      ADD_FAILURE() << "no pair in: " << line;
      continue;
    }
    const auto last = std::prev(ordered.end());
    const std::string name = last.key() == "fields.v" ? "v" : last.key();
    logged.flags[name] = last.value().get<std::string>();
    logged.order.push_back(name);
  }
  return logged;
}

// Every flag of the init job's command line, in name order, with its documented default.
const std::vector<std::pair<std::string, std::string>> kDefaults = {
    {"add_dir_header", "false"},
    {"alsologtostderr", "false"},
    {"alsologtostderrthreshold", "2"},
    {"autoMemLimitEnabled", "true"},
    {"autoMemLimitRatio", "0.9"},
    {"cleanupServerHost", ""},
    {"cleanupServerPort", "9443"},
    {"clientRateLimitBurst", "200"},
    {"clientRateLimitQPS", "100"},
    {"crdWatcher", "false"},
    {"disableLogColor", "false"},
    {"eventsRateLimitBurst", "2000"},
    {"eventsRateLimitQPS", "1000"},
    {"kubeconfig", ""},
    {"legacy_stderr_threshold_behavior", "true"},
    {"log_backtrace_at", ""},
    {"log_dir", ""},
    {"log_file", ""},
    {"log_file_max_size", "1800"},
    {"loggingFormat", "json"},  // the tests read JSON
    {"loggingtsFormat", "default"},
    {"logtostderr", "true"},
    {"one_output", "false"},
    {"openreportsEnabled", "false"},
    {"resyncPeriod", "15m0s"},
    {"skip_headers", "false"},
    {"skip_log_headers", "false"},
    {"stderrthreshold", "2"},
    {"v", "2"},
    {"vmodule", ""},
};

// Keeps the order of the table, which the tests compare with names sorted by std::map and with the
// order of the log. A new entry must therefore go in at its byte-order place: an underscore sorts
// before lower-case letters, so log_file stands ahead of loggingFormat.
std::vector<std::string> FlagNames() {
  std::vector<std::string> names;
  for (const auto& [name, value] : kDefaults) {
    names.push_back(name);
  }
  return names;
}

TEST(VelmoraInitCommandLine, HelpPrintsUsageAndExitsZero) {
  for (const char* arg : {"-h", "-help", "--help"}) {
    Outcome o = RunInit({arg});
    EXPECT_EQ(o.status, 0) << arg;
    // Usage goes to stderr even when it was asked for, so stdout has to stay empty.
    EXPECT_EQ(o.out, "");
    EXPECT_THAT(o.err, StartsWith(std::string("Usage of ") + VELMORA_INIT_BINARY + ":\n")) << arg;
    std::vector<std::string> names;
    for (const auto& [name, entry] : UsageEntries(o.err)) {
      names.push_back(name);
    }
    // Compares the complete list, so an added flag fails here as surely as a missing one until the
    // table is updated.
    EXPECT_THAT(names, ElementsAreArray(FlagNames())) << arg;
  }
}

TEST(VelmoraInitCommandLine, UsageShowsTheHelpTexts) {
  Outcome o = RunInit({"-h"});
  auto entries = UsageEntries(o.err);
  const std::pair<std::string, std::string> want[] = {
      {"loggingFormat",
       "  -loggingFormat string\n    \tThis determines the output format of the logger. (default "
       "\"text\")\n"},
      {"disableLogColor", "  -disableLogColor\n    \tDisable colored output in logs.\n"},
      {"loggingtsFormat",
       "  -loggingtsFormat string\n    \tThis determines the timestamp format of the logger. "
       "(default \"default\")\n"},
      {"kubeconfig",
       "  -kubeconfig string\n    \tPath to a kubeconfig. Only required if out-of-cluster.\n"},
      {"clientRateLimitQPS",
       "  -clientRateLimitQPS float\n    \tConfigure the maximum QPS to the Kubernetes API server "
       "from Velmora. Uses the client default if zero. (default 100)\n"},
      {"clientRateLimitBurst",
       "  -clientRateLimitBurst int\n    \tConfigure the maximum burst for throttle. Uses the "
       "client default if zero. (default 200)\n"},
      {"eventsRateLimitQPS",
       "  -eventsRateLimitQPS float\n    \tConfigure the maximum QPS to the Kubernetes API server "
       "from Velmora for events. Uses the client default if zero. (default 1000)\n"},
      {"eventsRateLimitBurst",
       "  -eventsRateLimitBurst int\n    \tConfigure the maximum burst for throttle for events. "
       "Uses the client default if zero. (default 2000)\n"},
      {"resyncPeriod",
       "  -resyncPeriod duration\n    \tConfigure the resync period for informer factory "
       "(default 15m0s)\n"},
      {"crdWatcher",
       "  -crdWatcher\n    \tEnable watching of custom resources to invalidate discovery cache on "
       "changes.\n"},
      {"openreportsEnabled",
       "  -openreportsEnabled\n    \tUse openreports.io/v1alpha1 for the reporting group\n"},
      {"cleanupServerHost",
       "  -cleanupServerHost string\n    \tHost used by the cleanup server. If not set, it will "
       "default to [::] for IPv6 or 0.0.0.0 for IPv4.\n"},
      {"cleanupServerPort",
       "  -cleanupServerPort int\n    \tvelmora cleanup server port, defaults to '9443'. "
       "(default 9443)\n"},
  };
  for (const auto& [name, entry] : want) {
    // A flag missing from the usage text yields an empty string through operator[] and so fails
    // the comparison.
    EXPECT_EQ(entries[name], entry) << name;
  }
  // Only the end of these two help texts is compared, which leaves the wording before it free to
  // change.
  EXPECT_THAT(entries["autoMemLimitRatio"],
              HasSubstr("Must be greater than 0 and less than or equal to 1. (default 0.9)\n"));
  EXPECT_THAT(entries["autoMemLimitEnabled"], HasSubstr("(default true)\n"));
  for (const auto& [name, entry] : entries) {
    // Every flag explains itself.
    EXPECT_GT(entry.find('\t'), 0u) << name;
    // For a boolean without a default, the layout around the name takes 10 characters: three
    // before it, its newline, four spaces with a tab, and the final newline. More than 20
    // therefore means a help text of at least 11 characters.
    EXPECT_GT(entry.size(), name.size() + 20) << name;
  }
}

TEST(VelmoraInitCommandLine, DefaultsAreThoseDocumented) {
  // The usage text gives "text" as the default format, but the log has to be JSON to be parsed.
  // This is the one flag set here, and its table entry holds the value passed.
  Outcome o = RunInit({"--loggingFormat=json"});
  ASSERT_EQ(o.status, 1) << o.err;
  EXPECT_THAT(o.err, HasSubstr("please define the environment variable"));
  Logged logged = ParseLog(o.err);
  // This has to accompany the loop below: a flag that was never logged reads as an empty string
  // there, which would match entries whose default is empty.
  EXPECT_THAT(logged.order, ElementsAreArray(FlagNames()));
  for (const auto& [name, want] : kDefaults) {
    EXPECT_EQ(logged.flags[name], want) << name;
  }
  ASSERT_TRUE(logged.version.is_object()) << o.err;
  EXPECT_EQ(logged.version["message"], "version");
  // The build time does not shadow the line's own time.
  for (const char* key : {"version", "hash", "fields.time", "time"}) {
    // A missing key is inserted as null by operator[], so it fails as a non-string instead of
    // ending the test.
    EXPECT_TRUE(logged.version[key].is_string()) << key;
    EXPECT_NE(logged.version[key], "") << key;
  }
}

TEST(VelmoraInitCommandLine, AcceptsEveryFlagOfItsGroups) {
  // Each string is both the argument passed and the text expected in the log, so it must be
  // spelled the way the binary prints it, for example 1m0s for a minute. The format must remain
  // json for the log to be readable.
  const std::vector<std::pair<std::string, std::string>> values = {
      {"add_dir_header", "true"},
      {"alsologtostderr", "true"},
      {"alsologtostderrthreshold", "1"},
      {"autoMemLimitEnabled", "false"},
      {"autoMemLimitRatio", "0.5"},
      {"cleanupServerHost", "::1"},
      {"cleanupServerPort", "8443"},
      {"clientRateLimitBurst", "20"},
      {"clientRateLimitQPS", "10.5"},
      {"crdWatcher", "true"},
      {"disableLogColor", "true"},
      {"eventsRateLimitBurst", "30"},
      {"eventsRateLimitQPS", "1e+06"},
      {"kubeconfig", "/tmp/kubeconfig"},
      {"legacy_stderr_threshold_behavior", "false"},
      {"log_backtrace_at", "main.cpp:10"},
      {"log_dir", "/tmp/logs"},
      {"log_file", "/tmp/log"},
      {"log_file_max_size", "10"},
      {"loggingFormat", "json"},
      {"loggingtsFormat", "millis"},
      {"logtostderr", "false"},
      {"one_output", "true"},
      {"openreportsEnabled", "true"},
      {"resyncPeriod", "1m0s"},
      {"skip_headers", "true"},
      {"skip_log_headers", "true"},
      {"stderrthreshold", "3"},
      {"v", "4"},
      {"vmodule", "gen=3,merge=4"},
  };
  // One and two dashes, "=" and a separate argument, all in one command line.
  std::vector<std::string> args;
  // The index picks the spelling. Entry 4 becomes "-autoMemLimitRatio" followed by "0.5", entry 5
  // becomes "--cleanupServerHost" followed by "::1", and entry 6 becomes
  // "-cleanupServerPort=8443". Moving entries therefore changes which form a flag is tested with.
  for (size_t i = 0; i < values.size(); ++i) {
    const auto& [name, value] = values[i];
    std::string dashes = i % 2 == 0 ? "-" : "--";
    // A boolean takes its value only after "=".
    if (value == "true" || value == "false" || i % 3 == 0) {
      args.push_back(dashes + name + "=" + value);
    } else {
      args.push_back(dashes + name);
      args.push_back(value);
    }
  }
  Outcome o = RunInit(args);
  // Status 1 with the environment message shows that parsing succeeded, since a rejected command
  // line ends with 2.
  ASSERT_EQ(o.status, 1) << o.err;
  EXPECT_THAT(o.err, HasSubstr("please define the environment variable"));
  Logged logged = ParseLog(o.err);
  for (const auto& [name, want] : values) {
    EXPECT_EQ(logged.flags[name], want) << name;
  }
}

TEST(VelmoraInitCommandLine, RejectsFlagsOfOtherGroupsWithStatusTwo) {
  const char* other_groups[] = {
      "--metricsPort=1",
      "--profile",
      "-profilePort=1",
      "-enableTracing",
      "-otelConfig=grpc",
      "-exceptionNamespace=ns",
      "-enableConfigMapCaching",
      "-enableDeferredLoading=true",
      "-enableTuf",
      "-imagePullSecrets=s",
      "-imageVerifyCacheEnabled",
      "-leaderElectionRetryPeriod=1s",
      "-enableReporting=validate",
      "-allowedResults=pass",
      "-nosuchflag",
  };
  for (const char* arg : other_groups) {
    Outcome o = RunInit({"--loggingFormat=json", arg});
    std::string name(arg);
    // Reduces the argument to the bare name, because the message shows one dash however many were
    // typed: "--metricsPort=1" becomes "metricsPort". Without an equals sign, find gives npos and
    // the whole name is kept.
    name = name.substr(name.find_first_not_of('-'));
    name = name.substr(0, name.find('='));
    EXPECT_EQ(o.status, 2) << arg;
    EXPECT_EQ(o.out, "") << arg;
    // Nothing is logged before the command line has been parsed.
    EXPECT_THAT(o.err, StartsWith("flag provided but not defined: -" + name + "\nUsage of " +
                                  VELMORA_INIT_BINARY + ":\n"))
        << arg;
    // The name is followed directly by a newline because a boolean has no type word. Finding it
    // shows that the usage printed after an error lists the job's own flags.
    EXPECT_THAT(o.err, HasSubstr("  -openreportsEnabled\n")) << arg;
  }
}

TEST(VelmoraInitCommandLine, RejectsMalformedValuesWithStatusTwo) {
  // The cases cover values of the wrong type, a duration without a unit, a flag that ends the
  // command line without its value, and three dashes. Booleans have a message of their own, in
  // which the word "flag" does not appear before the name.
  const std::pair<std::vector<std::string>, std::string> cases[] = {
      {{"-autoMemLimitRatio=abc"},
       "invalid value \"abc\" for flag -autoMemLimitRatio: parse error"},
      {{"-cleanupServerPort", "x"}, "invalid value \"x\" for flag -cleanupServerPort: parse error"},
      {{"-openreportsEnabled=maybe"},
       "invalid boolean value \"maybe\" for -openreportsEnabled: parse error"},
      {{"-resyncPeriod=5"}, "invalid value \"5\" for flag -resyncPeriod: parse error"},
      {{"-v=high"}, "invalid value \"high\" for flag -v: parse error"},
      {{"-kubeconfig"}, "flag needs an argument: -kubeconfig"},
      {{"---v=1"}, "bad flag syntax: ---v=1"},
  };
  for (const auto& [args, want] : cases) {
    Outcome o = RunInit(args);
    EXPECT_EQ(o.status, 2) << want;
    EXPECT_THAT(o.err, StartsWith(want + "\nUsage of ")) << want;
  }
}

TEST(VelmoraInitCommandLine, UnknownLoggingFormatEndsBeforeTheVersionLine) {
  // Format names are case-sensitive, so upper-case JSON is refused. The flag itself parses, hence
  // status 1 and not 2.
  Outcome o = RunInit({"--loggingFormat=JSON"});
  EXPECT_EQ(o.status, 1);
  EXPECT_THAT(o.err, StartsWith("failed to setup logger: log format not recognized"));
}

}  // namespace
