// The init job end to end: the built binary runs as a child process against a local API server
// over HTTPS with a bearer token, logging JSON; every case checks the exit status, the lines the
// job wrote and the requests the cluster saw.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <filesystem>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "cmd/velmora-init/test_support.h"
#include "tools/local-apiserver/server.h"
#include "tools/local-apiserver/test_process.h"

namespace {

namespace las = velmora::tools::local_apiserver;
using las::testing::Process;
using las::testing::TempDir;
using nlohmann::json;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using velmora::cmd::velmora_init::testing::JobEnv;
using velmora::cmd::velmora_init::testing::LeaseTimeNow;
using namespace std::chrono_literals;

// A child that runs longer than this is killed and the case fails.
constexpr auto kRunTimeout = 30s;

// Leases are created with a POST to this collection path; as a prefix it matches the requests for
// both Leases.
constexpr std::string_view kLeases = "/apis/coordination.k8s.io/v1/namespaces/velmora/leases";
constexpr std::string_view kLockPath =
    "/apis/coordination.k8s.io/v1/namespaces/velmora/leases/velmorapre-lock";
// This is also a prefix of kLockPath, so a request filter on it would take in the lock's requests
// as well.
constexpr std::string_view kElectionPath =
    "/apis/coordination.k8s.io/v1/namespaces/velmora/leases/velmorapre";
// The trailing slash lets tests append a definition's name, or "*" in a fault rule to cover them
// all.
constexpr std::string_view kCrds = "/apis/apiextensions.k8s.io/v1/customresourcedefinitions/";
// This lists the reports of all namespaces. A single report's path has a part such as
// "/namespaces/team-a/" in it and does not start with this, so checks covering deletions filter on
// "/apis/wgpolicyk8s.io".
constexpr std::string_view kPolicyReports = "/apis/wgpolicyk8s.io/v1alpha2/policyreports";
constexpr std::string_view kClusterPolicyReports =
    "/apis/wgpolicyk8s.io/v1alpha2/clusterpolicyreports";
// The selector app.kubernetes.io/managed-by=velmora, percent-encoded as the job sends it; the
// journal keeps the query in that form.
constexpr std::string_view kSelectorQuery =
    "labelSelector=app.kubernetes.io%2Fmanaged-by%3Dvelmora";

// The namespace velmora holds the Leases and team-a two of the reports below.
constexpr std::string_view kNamespaces = R"(
apiVersion: v1
kind: Namespace
metadata: {name: velmora}
---
apiVersion: v1
kind: Namespace
metadata: {name: team-a}
)";

// Labelled reports in two namespaces and at cluster scope, and one of each kind that is not ours.
constexpr std::string_view kReports = R"(
apiVersion: wgpolicyk8s.io/v1alpha2
kind: PolicyReport
metadata: {name: polr-b, namespace: team-a, labels: {app.kubernetes.io/managed-by: velmora}}
---
apiVersion: wgpolicyk8s.io/v1alpha2
kind: PolicyReport
metadata: {name: polr-a, namespace: default, labels: {app.kubernetes.io/managed-by: velmora}}
---
apiVersion: wgpolicyk8s.io/v1alpha2
kind: PolicyReport
metadata: {name: polr-c, namespace: team-a, labels: {app.kubernetes.io/managed-by: velmora}}
---
apiVersion: wgpolicyk8s.io/v1alpha2
kind: PolicyReport
metadata: {name: polr-theirs, namespace: default, labels: {app.kubernetes.io/managed-by: other}}
---
apiVersion: wgpolicyk8s.io/v1alpha2
kind: ClusterPolicyReport
metadata: {name: cpolr-2, labels: {app.kubernetes.io/managed-by: velmora}}
---
apiVersion: wgpolicyk8s.io/v1alpha2
kind: ClusterPolicyReport
metadata: {name: cpolr-1, labels: {app.kubernetes.io/managed-by: velmora}}
---
apiVersion: wgpolicyk8s.io/v1alpha2
kind: ClusterPolicyReport
metadata: {name: cpolr-theirs}
)";

// A line without a logger name gives "", which shows as "|message" in the lists below.
std::string LoggerOf(const json& line) { return line.value("logger", ""); }

// The start-up frame's own lines, the configuration watchers' and the lease lock's internals are
// checked elsewhere; what is left is what the job, its clean-up and its election say.
// Lines of the services the start-up frame runs beside the job (the configuration watchers, the
// engine dynamic client's discovery tasks) are not the job's.
bool IsServiceLine(const json& line) {
  // What neither this nor the "setup" names claim counts as the job's, so a new service logger has
  // to be listed here or its lines turn up in the exact message lists.
  const std::string logger = LoggerOf(line);
  return logger == "config" || logger == "klog" || logger.starts_with("dynamic-client/");
}
bool IsJobLine(const json& line) {
  // "setup" and "setup/flag" are start-up lines; requiring the slash keeps a name that merely
  // begins with "setup" among the job's.
  const std::string logger = LoggerOf(line);
  return !(logger == "setup" || logger.starts_with("setup/") || IsServiceLine(line));
}

// Result of one finished child, filled by Finish. The helpers filter the parsed lines in log order
// and return copies, so a test can check the same run from several sides.
struct Outcome {
  std::optional<int> status;  // empty: killed after the timeout
  std::string err;
  std::vector<json> lines;
  std::chrono::steady_clock::duration took{};

  // "logger|message" of the job's lines, in order.
  std::vector<std::string> JobMessages() const {
    std::vector<std::string> out;
    for (const json& line : lines) {
      if (IsJobLine(line)) {
        // Keeping the bar even without a logger gives, for instance, "|Leader was elected,
        // quitting".
        out.push_back(LoggerOf(line) + "|" + line.value("message", ""));
      }
    }
    return out;
  }
  // The job's messages without those of the report clean-up.
  std::vector<std::string> AfterCleanUp() const {
    std::vector<std::string> out = JobMessages();
    // The bar in the prefix ties the match to that exact logger. Two jobs cleaning up at once log
    // a varying number of such lines.
    std::erase_if(out, [](const std::string& m) {
      return m.starts_with("velmorapre/wgpolicyreport-cleanup|");
    });
    return out;
  }
  // Looks through the lines of all loggers for an exact message; the result is empty when there is
  // none, so callers check its size before indexing or use at().
  std::vector<json> WithMessage(std::string_view message) const {
    std::vector<json> out;
    for (const json& line : lines) {
      if (line.value("message", "") == message) {
        out.push_back(line);
      }
    }
    return out;
  }
  // Messages of the start-up frame, in order, skipping the one line per flag.
  std::vector<std::string> SetupMessages() const {
    std::vector<std::string> out;
    for (const json& line : lines) {
      const std::string logger = LoggerOf(line);
      // Error lines of the frame pass too, so a failed start shows where it stopped.
      if ((logger == "setup" || logger.starts_with("setup/")) && logger != "setup/flag") {
        out.push_back(logger + "|" + line.value("message", ""));
      }
    }
    return out;
  }
};

// The start-up lines of a normal start, up to the last client.
std::vector<std::string> NormalStartup(bool openreports) {
  std::vector<std::string> lines = {
      "setup/version|version",
      "setup/maxprocs|setup maxprocs...",
      "setup/memlimit|setup memlimit...",
      "setup/signals|setup signals...",
      "setup/kube-client|create kube client...",
      "setup/metrics-config-controller|create metrics-config-controller...",
      "setup/metrics-config-controller|done creating metrics-config-controller",
      "setup/metrics|setup metrics...",
      "setup/config-controller|create config-controller...",
      "setup/config-controller|done creating config-controller",
      "setup/velmora-client|create velmora client...",
      "setup/dynamic-client|create dynamic client...",
      "setup/apiserver-client|create apiserver client...",
      "setup/d-client|create the velmora dynamic client...",
  };
  if (openreports) {
    lines.push_back("setup/openreports-client|create openreports client...");
  }
  return lines;
}

// What a case wants from its cluster. cluster_crd has an effect only with crds, and reports only
// with both: crds true with cluster_crd false leaves one definition and no report. The default
// version passes the version gate.
struct ServerSetup {
  bool crds = true;
  bool cluster_crd = true;
  bool reports = true;
  std::string git_version = "v1.28.3";
  std::vector<las::FaultRule> faults;
};

// Base of the cases here. StartServer must run first, as it writes the kubeconfig the children are
// given; leases and extra faults go in before the child starts; Run, or Start followed by Finish,
// then yields the Outcome to compare with the server's journal. Helpers with ASSERT in them return
// early on failure, so tests call them inside ASSERT_NO_FATAL_FAILURE.
class InitJobE2E : public ::testing::Test {
 protected:
  void StartServer(const ServerSetup& setup = {}) {
    las::Options options;
    options.https = true;
    options.token = "e2e-token";
    options.git_version = setup.git_version;
    auto server = las::Server::Start(options);
    ASSERT_TRUE(server) << server.error().message();
    server_ = std::move(*server);
    ASSERT_FALSE(server_->SeedText(kNamespaces));
    if (setup.crds) {
      // Definitions go in before the reports, which are objects of the kinds they define.
      ASSERT_FALSE(server_->Seed(LOCAL_APISERVER_TESTDATA "/crd-policyreports.yaml"));
      if (setup.cluster_crd) {
        ASSERT_FALSE(server_->Seed(LOCAL_APISERVER_TESTDATA "/crd-clusterpolicyreports.yaml"));
      }
    }
    // kReports contains both kinds, so it needs both definitions.
    if (setup.crds && setup.cluster_crd && setup.reports) {
      ASSERT_FALSE(server_->SeedText(kReports));
    }
    server_->SetFaults(setup.faults);
    kubeconfig_ = dir_.path() / "kubeconfig";
    // Written anew for each server, so a test that replaces the server points the next child at
    // the new one.
    ASSERT_FALSE(server_->WriteKubeconfig(kubeconfig_));
  }

  std::unique_ptr<Process> Start(const std::vector<std::string>& args,
                                 const std::string& pod = "velmora-init-0",
                                 const std::vector<std::string>& env = {}) {
    std::vector<std::string> argv = {VELMORA_INIT_BINARY, "--kubeconfig=" + kubeconfig_.string(),
                                     "--loggingFormat=json"};
    // The caller's arguments come last, so a repeated flag overrides: --kubeconfig=/nonexistent
    // wins over the path above.
    argv.insert(argv.end(), args.begin(), args.end());
    // A number per child keeps outputs apart: the first writes out0 and err0, the second out1 and
    // err1, even if both run at once.
    const std::string tag = std::to_string(runs_++);
    auto p = std::make_unique<Process>(argv, dir_.path() / ("out" + tag),
                                       dir_.path() / ("err" + tag), JobEnv(pod, env));
    // EXPECT rather than ASSERT, because ASSERT cannot be used in a function that returns a value.
    EXPECT_TRUE(p->started());
    return p;
  }

  // Waits for the child and collects its Outcome. The timeout counts from this call, while the
  // time taken counts from "started", which the caller reads before launching the child.
  static Outcome Finish(Process& p, std::chrono::steady_clock::time_point started,
                        std::chrono::milliseconds timeout = kRunTimeout) {
    Outcome o;
    // An empty status equals no number, so a child that hit the timeout fails a check such as
    // EXPECT_EQ(o.status, 0) too.
    o.status = p.Wait(timeout);
    o.took = std::chrono::steady_clock::now() - started;
    o.err = p.err();
    o.lines = velmora::cmd::velmora_init::testing::ParseLogLines(o.err);
    EXPECT_TRUE(o.status) << "still running after the timeout; log:\n" << o.err;
    EXPECT_EQ(p.out(), "") << "the job writes only to standard error";
    return o;
  }

  Outcome Run(const std::vector<std::string>& args = {}, const std::string& pod = "velmora-init-0",
              const std::vector<std::string>& env = {}) {
    const auto started = std::chrono::steady_clock::now();
    auto p = Start(args, pod, env);
    return Finish(*p, started);
  }

  // Waits until the child has logged `message`; false after the timeout.
  static bool WaitForMessage(const Process& p, std::string_view message,
                             std::chrono::milliseconds timeout = kRunTimeout) {
    // Searches the raw text, so a half-written last line does no harm. dump() quotes and escapes
    // the message, and the closing quote makes a longer message with the same beginning no match.
    const std::string needle = "\"message\":" + json(std::string(message)).dump();
    const auto until = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < until) {
      if (p.err().find(needle) != std::string::npos) {
        return true;
      }
      std::this_thread::sleep_for(20ms);
    }
    return false;
  }

  // "METHOD path[?query]" of every request the cluster saw, in order.
  std::vector<std::string> Requests(std::string_view path_prefix = "") const {
    std::vector<std::string> out;
    // The journal grows over all runs against one server until ClearJournal is called. An empty
    // prefix matches every path.
    for (const las::JournalEntry& e : server_->Journal()) {
      if (e.path.starts_with(path_prefix)) {
        out.push_back(e.method + " " + e.path + (e.query.empty() ? "" : "?" + e.query));
      }
    }
    return out;
  }
  size_t CountRequests(std::string_view method, std::string_view path_prefix = "") const {
    size_t n = 0;
    for (const las::JournalEntry& e : server_->Journal()) {
      n += e.method == method && e.path.starts_with(path_prefix);
    }
    return n;
  }

  json Get(const std::string& path) const {
    // Goes through Server::Call, not the job; the exact request lists below rely on such calls
    // leaving no journal entry.
    las::CallResult r = server_->Call("GET", path);
    EXPECT_EQ(r.status, 200) << path << ": " << r.body.dump();
    return r.body;
  }
  // Names of the labelled reports of a kind, in the order a list gives them.
  std::vector<std::string> Labelled(std::string_view kind_path) const {
    std::vector<std::string> names;
    // The "=" inside the selector is escaped as %3D to keep it apart from the "=" after
    // labelSelector. The list spans all namespaces.
    const json list =
        Get(std::string(kind_path) + "?labelSelector=app.kubernetes.io/managed-by%3Dvelmora");
    for (const json& item : list["items"]) {
      names.push_back(item["metadata"]["name"].get<std::string>());
    }
    return names;
  }

  // Puts the election Lease in place before a child starts. With the child's own pod name as
  // holder the child leads at once and creates no Lease for the election; with another name it has
  // to wait.
  void SeedElectionLease(const std::string& holder) {
    const json lease = {{"apiVersion", "coordination.k8s.io/v1"},
                        {"kind", "Lease"},
                        {"metadata", {{"name", "velmorapre"}, {"namespace", "velmora"}}},
                        {"spec",
                         {{"holderIdentity", holder},
                          {"leaseDurationSeconds", 12},
                          {"acquireTime", LeaseTimeNow()},
                          {"renewTime", LeaseTimeNow()},
                          {"leaseTransitions", 0}}}};
    // The 12 s duration is what the job itself writes, and renewTime is now, so the Lease counts
    // as held when the child arrives.
    auto created = server_->Create(lease);
    ASSERT_TRUE(created) << created.error().message();
  }

  // Destroyed in reverse order, so the server goes before the directory with the kubeconfig and
  // the children's output.
  TempDir dir_;
  std::unique_ptr<las::Server> server_;
  std::filesystem::path kubeconfig_;
  int runs_ = 0;
};

// --- Start-up frame ---------------------------------------------------------------------------

TEST_F(InitJobE2E, NormalStartLogsItsStepsInOrder) {
  ASSERT_NO_FATAL_FAILURE(StartServer());
  // Both passes use one server, so the second finds the lock of the first and its job lines
  // differ; the start-up lines compared here do not depend on that.
  for (bool openreports : {false, true}) {
    SCOPED_TRACE(openreports ? "openreports on" : "openreports off");
    Outcome o = Run(openreports ? std::vector<std::string>{"--openreportsEnabled=true"}
                                : std::vector<std::string>{});
    ASSERT_EQ(o.status, 0) << o.err;
    ASSERT_GE(o.lines.size(), 31u);
    EXPECT_EQ(o.lines[0].value("message", ""), "version");
    EXPECT_EQ(LoggerOf(o.lines[0]), "setup/version");
    // One line per flag right after the version line, before any other step.
    for (size_t i = 1; i <= 30; ++i) {
      EXPECT_EQ(LoggerOf(o.lines[i]), "setup/flag") << o.lines[i].dump();
    }
    EXPECT_EQ(LoggerOf(o.lines[31]), "setup/maxprocs");
    std::vector<std::string> setup = o.SetupMessages();
    EXPECT_THAT(setup, ElementsAreArray(NormalStartup(openreports)));
    const auto memlimit = o.WithMessage("setup memlimit...");
    ASSERT_EQ(memlimit.size(), 1u);
    EXPECT_EQ(memlimit[0]["ratio"], 0.9);
    // Every start-up line comes before the first line of the job.
    size_t last_setup = 0, first_job = o.lines.size();
    // first_job starts at the line count, meaning "none yet", and is set once; last_setup is
    // overwritten by each later start-up line.
    for (size_t i = 0; i < o.lines.size(); ++i) {
      const std::string logger = LoggerOf(o.lines[i]);
      if (logger.starts_with("setup/")) {
        last_setup = i;
      } else if (IsJobLine(o.lines[i]) && first_job == o.lines.size()) {
        first_job = i;
      }
    }
    EXPECT_LT(last_setup, first_job);
  }
}

TEST_F(InitJobE2E, MemoryLimitStepIsSkippedWhenSwitchedOff) {
  ASSERT_NO_FATAL_FAILURE(StartServer());
  Outcome o = Run({"--autoMemLimitEnabled=false"});
  ASSERT_EQ(o.status, 0) << o.err;
  std::vector<std::string> want = NormalStartup(false);
  std::erase(want, "setup/memlimit|setup memlimit...");
  EXPECT_THAT(o.SetupMessages(), ElementsAreArray(want));
}

TEST_F(InitJobE2E, MissingKubeconfigEndsWithStatusOne) {
  ASSERT_NO_FATAL_FAILURE(StartServer());
  Outcome o = Run({"--kubeconfig=/nonexistent"});
  EXPECT_EQ(o.status, 1);
  ASSERT_FALSE(o.lines.empty());
  const json& last = o.lines.back();
  EXPECT_EQ(last.value("level", ""), "error");
  EXPECT_EQ(last.value("message", ""), "failed to create rest client configuration");
  EXPECT_EQ(LoggerOf(last), "setup/kube-client");
  EXPECT_THAT(last.value("error", ""), HasSubstr("/nonexistent"));
  EXPECT_THAT(o.SetupMessages(),
              ElementsAre("setup/version|version", "setup/maxprocs|setup maxprocs...",
                          "setup/memlimit|setup memlimit...", "setup/signals|setup signals...",
                          "setup/kube-client|create kube client...",
                          "setup/kube-client|failed to create rest client configuration"));
  // The failure comes before a client exists, so the server saw nothing.
  EXPECT_THAT(Requests(), IsEmpty());
}

TEST_F(InitJobE2E, EmptyNamespaceEndsAfterTheVersionAndFlagLines) {
  ASSERT_NO_FATAL_FAILURE(StartServer());
  // The variable is set but empty, which the job treats like an undefined one.
  Outcome o = Run({}, "velmora-init-0", {"VELMORA_NAMESPACE="});
  EXPECT_EQ(o.status, 1);
  // One version line, 30 flag lines and the error: 1 + 30 + 1 = 32.
  ASSERT_EQ(o.lines.size(), 32u) << o.err;
  EXPECT_EQ(o.lines[0].value("message", ""), "version");
  for (size_t i = 1; i <= 30; ++i) {
    EXPECT_EQ(LoggerOf(o.lines[i]), "setup/flag") << o.lines[i].dump();
  }
  const json& last = o.lines.back();
  EXPECT_EQ(last.value("level", ""), "error");
  EXPECT_EQ(last.value("message", ""), "please define the environment variable");
  EXPECT_EQ(last.value("name", ""), "VELMORA_NAMESPACE");
  EXPECT_EQ(last.value("error", ""), "environment variable must be defined");
  EXPECT_THAT(Requests(), IsEmpty());
}

// --- Version gate -----------------------------------------------------------------------------

struct VersionCase {
  std::string git_version;
  bool fail_request;
  int status;
  std::string message;  // the gate's own error line, if any
};
// gtest finds this by argument-dependent lookup and prints the version instead of the raw bytes of
// the struct.
void PrintTo(const VersionCase& c, std::ostream* os) { *os << c.git_version; }

class VersionGateE2E : public InitJobE2E, public ::testing::WithParamInterface<VersionCase> {};

TEST_P(VersionGateE2E, OnlyVersionsAbove1160Pass) {
  const VersionCase& c = GetParam();
  ServerSetup setup{.git_version = c.git_version};
  if (c.fail_request) {
    setup.faults.push_back({.method = "GET", .path = "/version", .status = 500});
  }
  ASSERT_NO_FATAL_FAILURE(StartServer(setup));
  Outcome o = Run();
  EXPECT_EQ(o.status, c.status) << o.err;
  if (c.status == 0) {
    EXPECT_THAT(o.JobMessages(),
                ElementsAre("velmorapre/LeaderElection|started leading",
                            "|Lease 'velmorapre-lock' not found. Starting clean-up..."));
    return;
  }
  // A refused cluster is left alone: the gate's own line at most, no election.
  if (c.message.empty()) {
    EXPECT_THAT(o.JobMessages(), IsEmpty());
  } else {
    EXPECT_THAT(o.JobMessages(), ElementsAre("CompareKubernetesVersion|" + c.message));
  }
  // The gate stands before the election, so the job has not even read a Lease.
  EXPECT_THAT(Requests(kLeases), IsEmpty());
}

// The boundary is strict: v1.16.0 is refused and v1.16.1 passes. A refused case has an empty
// message where the version could be read but is too low.
INSTANTIATE_TEST_SUITE_P(
    Versions, VersionGateE2E,
    ::testing::Values(VersionCase{"v1.16.0", false, 1, ""}, VersionCase{"v1.15.9", false, 1, ""},
                      VersionCase{"v1.16.1", false, 0, ""}, VersionCase{"v1.17.0", false, 0, ""},
                      // The numbers may be separated by any character; the leading "v" is needed.
                      VersionCase{"v1-17-0", false, 0, ""},
                      VersionCase{"1.17.0", false, 1, "Failed to parse kubernetes server version"},
                      VersionCase{"v1.28.3", true, 1, "Failed to get kubernetes server version"}),
    [](const ::testing::TestParamInfo<VersionCase>& info) {
      // gtest allows letters, digits and underscores in these names and needs them unique.
      // "v1.17.0" becomes v1_17_0 and "v1-17-0" becomes v1x17x0, so the two do not clash.
      std::string name = info.param.fail_request ? "unreadable" : info.param.git_version;
      for (char& ch : name) {
        // std::isalnum takes values of unsigned char or EOF; a negative char would be undefined
        // behaviour.
        ch = std::isalnum(static_cast<unsigned char>(ch)) ? ch : ch == '.' ? '_' : 'x';
      }
      return name;
    });

// --- Election and the lock Lease --------------------------------------------------------------

TEST_F(InitJobE2E, FreshClusterTakesBothLeasesAndRunsThePipeline) {
  ASSERT_NO_FATAL_FAILURE(StartServer());
  Outcome o = Run({}, "velmora-init-7f9c");
  ASSERT_EQ(o.status, 0) << o.err;
  EXPECT_THAT(o.JobMessages(),
              ElementsAre("velmorapre/LeaderElection|started leading",
                          "|Lease 'velmorapre-lock' not found. Starting clean-up..."));
  // The pod name serves as the instance's identity in the log and as the Lease's holder.
  EXPECT_EQ(o.WithMessage("started leading").at(0).value("id", ""), "velmora-init-7f9c");
  EXPECT_THAT(o.WithMessage("failed to cleanup resource"), IsEmpty());

  const json election = Get(std::string(kElectionPath));
  EXPECT_EQ(election["spec"]["holderIdentity"], "velmora-init-7f9c");
  EXPECT_EQ(election["spec"]["leaseDurationSeconds"], 12);
  EXPECT_EQ(election["spec"]["leaseTransitions"], 0);
  EXPECT_TRUE(election["spec"].contains("acquireTime"));
  EXPECT_TRUE(election["spec"].contains("renewTime"));

  // The lock carries its name and nothing else.
  const json lock = Get(std::string(kLockPath));
  EXPECT_EQ(lock["metadata"]["namespace"], "velmora");
  EXPECT_FALSE(lock["metadata"].contains("labels"));
  EXPECT_FALSE(lock["metadata"].contains("annotations"));
  // An empty spec may be stored as an empty object or left out.
  EXPECT_TRUE(!lock.contains("spec") || lock["spec"] == json::object()) << lock.dump();
  std::vector<json> lock_posts;
  // The stored Lease also carries what the server adds; the journal shows the body the job sent.
  // Both Leases are posted to the same path, so the name in the body tells them apart.
  for (const las::JournalEntry& e : server_->Journal()) {
    if (e.method == "POST" && e.path == kLeases) {
      json body = json::parse(e.body);
      if (body["metadata"]["name"] == "velmorapre-lock") {
        lock_posts.push_back(body);
      }
    }
  }
  ASSERT_EQ(lock_posts.size(), 1u);
  // The body holds no namespace, since that is part of the request path.
  EXPECT_EQ(lock_posts[0]["metadata"], json({{"name", "velmorapre-lock"}}));
  EXPECT_TRUE(!lock_posts[0].contains("spec") || lock_posts[0]["spec"] == json::object());

  // Without the openreports flag no definition is looked up and no report is touched.
  EXPECT_THAT(Requests(kCrds), IsEmpty());
  EXPECT_THAT(Requests("/apis/wgpolicyk8s.io"), IsEmpty());
  EXPECT_THAT(Labelled(kPolicyReports), ElementsAre("polr-a", "polr-b", "polr-c"));
}

TEST_F(InitJobE2E, SecondRunFindsTheLockAndCreatesNothing) {
  ASSERT_NO_FATAL_FAILURE(StartServer());
  Outcome first = Run({"--openreportsEnabled=true"});
  ASSERT_EQ(first.status, 0) << first.err;
  // The counts below are then those of the second run alone.
  server_->ClearJournal();

  Outcome second = Run({"--openreportsEnabled=true"});
  // The pod name is the same in both runs, so the second is already the holder and leads without
  // waiting out the Lease.
  EXPECT_EQ(second.status, 0) << second.err;
  EXPECT_THAT(second.JobMessages(), ElementsAre("velmorapre/LeaderElection|started leading",
                                                "|Leader was elected, quitting"));
  // The election Lease exists and is updated in place, so it takes no POST either; the first run
  // already deleted the labelled reports.
  EXPECT_EQ(CountRequests("POST"), 0u) << ::testing::PrintToString(Requests());
  EXPECT_EQ(CountRequests("DELETE"), 0u);
  EXPECT_EQ(CountRequests("GET", kLockPath), 1u);
}

// A case gives the fault for the lookup and, optionally, one for the create. Without the second,
// the create reaches the server and fails because the Lease is really there.
struct LockFailureCase {
  std::string name;
  bool lock_exists;
  las::FaultRule lookup;
  std::optional<las::FaultRule> create;
  std::string error_part;  // of the "error" pair
};
void PrintTo(const LockFailureCase& c, std::ostream* os) { *os << c.name; }

class LockFailureE2E : public InitJobE2E, public ::testing::WithParamInterface<LockFailureCase> {};

// A failed lookup counts as absence; a create that fails too ends the job with status 1.
TEST_P(LockFailureE2E, FailedCreateEndsWithStatusOne) {
  const LockFailureCase& c = GetParam();
  ASSERT_NO_FATAL_FAILURE(StartServer());
  // Holding the election Lease already keeps the elector's own create out of the faulted path.
  ASSERT_NO_FATAL_FAILURE(SeedElectionLease("velmora-init-0"));
  if (c.lock_exists) {
    ASSERT_TRUE(
        server_->Create({{"apiVersion", "coordination.k8s.io/v1"},
                         {"kind", "Lease"},
                         {"metadata", {{"name", "velmorapre-lock"}, {"namespace", "velmora"}}}}));
  }
  server_->AddFault(c.lookup);
  if (c.create) {
    server_->AddFault(*c.create);
  }
  Outcome o = Run();
  EXPECT_EQ(o.status, 1) << o.err;
  EXPECT_THAT(o.JobMessages(),
              ElementsAre("velmorapre/LeaderElection|started leading",
                          "|Lease 'velmorapre-lock' not found. Starting clean-up...",
                          "|Failed to create lease 'velmorapre-lock'"));
  const auto failed = o.WithMessage("Failed to create lease 'velmorapre-lock'");
  ASSERT_EQ(failed.size(), 1u);
  EXPECT_EQ(failed[0].value("v", -1), 2);
  EXPECT_THAT(failed[0].value("error", ""), HasSubstr(c.error_part));
  // A 403 or 500 on the lookup is not retried, unlike the 429 in a later test.
  EXPECT_EQ(CountRequests("GET", kLockPath), 1u);
  // The one POST is the lock's; the seeded election Lease keeps the elector from adding another.
  EXPECT_EQ(CountRequests("POST", kLeases), 1u);
}

// First case: both calls answer 403, and the error logged is the create's, not the lookup's.
// Second: the lookup's 500 hides an existing lock, so the create is refused with "already exists".
INSTANTIATE_TEST_SUITE_P(
    Lock, LockFailureE2E,
    ::testing::Values(LockFailureCase{"LookupAndCreateForbidden",
                                      false,
                                      {.method = "GET",
                                       .path = std::string(kLockPath),
                                       .status = 403,
                                       .message = "leases are not for you"},
                                      las::FaultRule{.method = "POST",
                                                     .path = std::string(kLeases),
                                                     .status = 403,
                                                     .message = "no creating leases either"},
                                      "no creating leases either"},
                      LockFailureCase{
                          "LookupFailsWhileTheLockExists",
                          true,
                          {.method = "GET", .path = std::string(kLockPath), .status = 500},
                          std::nullopt,
                          "already exists"}),
    [](const ::testing::TestParamInfo<LockFailureCase>& info) { return info.param.name; });

struct SignalCase {
  std::string name;
  int signal;
};
void PrintTo(const SignalCase& c, std::ostream* os) { *os << c.name; }

class SignalE2E : public InitJobE2E, public ::testing::WithParamInterface<SignalCase> {};

TEST_P(SignalE2E, SignalWhileAnotherHoldsTheLeaseEndsWithStatusZero) {
  ASSERT_NO_FATAL_FAILURE(StartServer());
  ASSERT_NO_FATAL_FAILURE(SeedElectionLease("velmora-init-other"));
  const auto started = std::chrono::steady_clock::now();
  auto p = Start({}, "velmora-init-0");
  // Waiting for this line makes sure the signal arrives during the wait for leadership and not
  // during start-up.
  ASSERT_TRUE(WaitForMessage(*p, "another instance has been elected as leader")) << p->err();
  p->Signal(GetParam().signal);
  Outcome o = Finish(*p, started);
  EXPECT_EQ(o.status, 0) << o.err;

  // "leadership lost" is logged at the end of the election even though this instance never led.
  EXPECT_THAT(o.JobMessages(),
              ElementsAre("velmorapre/LeaderElection|another instance has been elected as leader",
                          "velmorapre/LeaderElection|leadership lost, stopped leading"));
  const auto other = o.WithMessage("another instance has been elected as leader");
  ASSERT_EQ(other.size(), 1u);
  EXPECT_EQ(other[0].value("leader", ""), "velmora-init-other");
  EXPECT_EQ(other[0].value("id", ""), "velmora-init-0");
  // The shutdown runs from the task that waits for the signal and again when the entry point
  // returns; the process may end before the first of them has logged.
  const auto shutting = o.WithMessage("shutting down...");
  // Three lines make one full shutdown, so the bounds are one full shutdown and two.
  EXPECT_GE(shutting.size(), 3u);
  EXPECT_LE(shutting.size(), 6u);
  for (const json& line : shutting) {
    EXPECT_EQ(LoggerOf(line), "setup/shutdown");
    EXPECT_EQ(line.value("v", -1), 2);
  }
  // The services beside the job stop on their own threads when the signal ends their context, so
  // their last lines may come after the shutdown; of the job's own thread, the shutdown is last.
  std::vector<json> own = o.lines;
  std::erase_if(own, IsServiceLine);
  ASSERT_FALSE(own.empty());
  EXPECT_EQ(own.back().value("message", ""), "shutting down...");
  EXPECT_THAT(o.WithMessage("Lease 'velmorapre-lock' not found. Starting clean-up..."), IsEmpty());
  EXPECT_THAT(Requests(kLockPath), IsEmpty());
  EXPECT_EQ(CountRequests("POST"), 0u);
  EXPECT_EQ(Get(std::string(kElectionPath))["spec"]["holderIdentity"], "velmora-init-other");
}

INSTANTIATE_TEST_SUITE_P(Signals, SignalE2E,
                         ::testing::Values(SignalCase{"Terminate", SIGTERM},
                                           SignalCase{"Interrupt", SIGINT}),
                         [](const ::testing::TestParamInfo<SignalCase>& info) {
                           return info.param.name;
                         });

// Slow: the waiting instance takes over only after the lease duration (12 s).
TEST_F(InitJobE2E, TwoInstancesStartedTogetherRunThePipelineOnce) {
  ASSERT_NO_FATAL_FAILURE(StartServer());
  const auto started = std::chrono::steady_clock::now();
  // Both are launched before either is waited for, so they compete for the Lease.
  auto a = Start({"--openreportsEnabled=true"}, "velmora-init-a");
  auto b = Start({"--openreportsEnabled=true"}, "velmora-init-b");
  Outcome oa = Finish(*a, started, 40s);
  // Called after the first child has ended, so if this one is the leader its time includes the
  // wait for the other. The check below uses the follower's time, which is not affected.
  Outcome ob = Finish(*b, started, 40s);
  ASSERT_EQ(oa.status, 0) << oa.err;
  ASSERT_EQ(ob.status, 0) << ob.err;

  const std::string kRan = "|Lease 'velmorapre-lock' not found. Starting clean-up...";
  // The instance that found no lock led first. If neither did, the second is taken as leader and
  // the count below fails.
  const bool a_led = std::ranges::count(oa.JobMessages(), kRan) == 1;
  const Outcome& leader = a_led ? oa : ob;
  const Outcome& follower = a_led ? ob : oa;
  const std::string leader_id = a_led ? "velmora-init-a" : "velmora-init-b";
  const std::string follower_id = a_led ? "velmora-init-b" : "velmora-init-a";
  EXPECT_EQ(std::ranges::count(leader.JobMessages(), kRan), 1);
  EXPECT_EQ(std::ranges::count(follower.JobMessages(), kRan), 0);
  EXPECT_THAT(leader.AfterCleanUp(),
              ElementsAre("velmorapre/LeaderElection|started leading", kRan));

  // Both clean up before the election, so each may find a report already deleted by the other;
  // every report is deleted once and such a miss is only logged.
  for (const Outcome* o : {&oa, &ob}) {
    for (const json& line : o->lines) {
      if (LoggerOf(line) == "velmorapre/wgpolicyreport-cleanup") {
        EXPECT_THAT(line.value("message", ""), ::testing::StartsWith("error cleaning up report "));
        EXPECT_THAT(line.value("error", ""), HasSubstr("not found"));
      }
    }
  }
  EXPECT_THAT(Labelled(kPolicyReports), IsEmpty());
  EXPECT_THAT(Labelled(kClusterPolicyReports), IsEmpty());

  // The follower saw the leader, waited out the lease, took it over and found the lock.
  const auto seen = follower.WithMessage("another instance has been elected as leader");
  ASSERT_FALSE(seen.empty()) << follower.err;
  EXPECT_EQ(seen[0].value("leader", ""), leader_id);
  EXPECT_THAT(
      follower.AfterCleanUp(),
      ElementsAre("velmorapre/LeaderElection|another instance has been elected as leader",
                  "velmorapre/LeaderElection|started leading", "|Leader was elected, quitting"));
  // One second less than the 12 s lease leaves room for timing differences.
  EXPECT_GE(follower.took, 11s) << "took over before the lease duration had passed";

  size_t lock_posts = 0;
  for (const las::JournalEntry& e : server_->Journal()) {
    // The election Lease goes to the same path, and its name "velmorapre" is contained in the
    // lock's, so the search is for the longer name.
    lock_posts += e.method == "POST" && e.body.find("velmorapre-lock") != std::string::npos;
  }
  EXPECT_EQ(lock_posts, 1u);
  const json election = Get(std::string(kElectionPath));
  EXPECT_EQ(election["spec"]["holderIdentity"], follower_id);
  // Created at 0 by the leader, raised to 1 by the takeover.
  EXPECT_EQ(election["spec"]["leaseTransitions"], 1);
}

// --- Clean-up of the old reports --------------------------------------------------------------

TEST_F(InitJobE2E, CleanUpListsBothKindsThenDeletesInListOrder) {
  // The fault applies once, so a second attempt would succeed; polr-b still being there at the end
  // shows that the job does not try again.
  const std::string failing =
      "/apis/wgpolicyk8s.io/v1alpha2/namespaces/team-a/policyreports/polr-b";
  ASSERT_NO_FATAL_FAILURE(
      StartServer({.faults = {{.method = "DELETE", .path = failing, .status = 500, .times = 1}}}));
  // The order a list gives is the order of deletion.
  std::vector<std::string> want = {
      "GET " + std::string(kPolicyReports) + "?" + std::string(kSelectorQuery),
      "GET " + std::string(kClusterPolicyReports) + "?" + std::string(kSelectorQuery)};
  // The expected order is read from the server instead of being written down here.
  const json policy_reports =
      Get(std::string(kPolicyReports) + "?labelSelector=app.kubernetes.io/managed-by%3Dvelmora");
  for (const json& item : policy_reports["items"]) {
    want.push_back("DELETE /apis/wgpolicyk8s.io/v1alpha2/namespaces/" +
                   item["metadata"]["namespace"].get<std::string>() + "/policyreports/" +
                   item["metadata"]["name"].get<std::string>());
  }
  for (const std::string& name : Labelled(kClusterPolicyReports)) {
    want.push_back("DELETE " + std::string(kClusterPolicyReports) + "/" + name);
  }
  // Two lists, three labelled policy reports and two cluster ones: 2 + 3 + 2 = 7. Another count
  // would mean that the expectation itself was built wrong.
  ASSERT_EQ(want.size(), 7u);

  Outcome o = Run({"--openreportsEnabled=true"});
  ASSERT_EQ(o.status, 0) << o.err;
  // The failed deletion of polr-b is in the list as well, since the journal records faulted
  // requests, and the deletions after it go on.
  EXPECT_THAT(Requests("/apis/wgpolicyk8s.io"), ElementsAreArray(want));
  EXPECT_THAT(Requests(kCrds),
              ElementsAre("GET " + std::string(kCrds) + "clusterpolicyreports.wgpolicyk8s.io",
                          "GET " + std::string(kCrds) + "policyreports.wgpolicyk8s.io"));
  EXPECT_THAT(o.JobMessages(),
              ElementsAre("velmorapre/wgpolicyreport-cleanup|error cleaning up report polr-b after "
                          "migrating to openreports",
                          "velmorapre/LeaderElection|started leading",
                          "|Lease 'velmorapre-lock' not found. Starting clean-up..."));
  const auto failed =
      o.WithMessage("error cleaning up report polr-b after migrating to openreports");
  ASSERT_EQ(failed.size(), 1u);
  EXPECT_EQ(failed[0].value("level", ""), "error");
  // The rule sets no message, so the server's default text shows up.
  EXPECT_THAT(failed[0].value("error", ""), HasSubstr("injected fault"));
  // Only the report whose deletion failed is left of ours; the others' reports stay.
  EXPECT_THAT(Labelled(kPolicyReports), ElementsAre("polr-b"));
  EXPECT_THAT(Labelled(kClusterPolicyReports), IsEmpty());
  // Still there because the selector asks for the label value velmora: polr-theirs has another
  // value and cpolr-theirs has no label.
  EXPECT_EQ(
      Get("/apis/wgpolicyk8s.io/v1alpha2/namespaces/default/policyreports/polr-theirs")["metadata"]
                                                                                       ["name"],
      "polr-theirs");
  EXPECT_EQ(Get(std::string(kClusterPolicyReports) + "/cpolr-theirs")["metadata"]["name"],
            "cpolr-theirs");
  // The clean-up comes before the election.
  const std::vector<std::string> all = Requests();
  // last_delete ends as the last deletion's index, while first_lease stays at the first match
  // because of the size check; all.size() stands for none found.
  size_t last_delete = 0, first_lease = all.size();
  for (size_t i = 0; i < all.size(); ++i) {
    if (all[i].starts_with("DELETE")) {
      last_delete = i;
    }
    if (all[i].find("/leases") != std::string::npos && first_lease == all.size()) {
      first_lease = i;
    }
  }
  EXPECT_LT(last_delete, first_lease);
}

TEST_F(InitJobE2E, CleanUpWithoutLabelledReportsListsTwiceAndDeletesNothing) {
  // Both definitions are installed, so the lists are made; they come back empty.
  ASSERT_NO_FATAL_FAILURE(StartServer({.reports = false}));
  Outcome o = Run({"--openreportsEnabled=true"});
  ASSERT_EQ(o.status, 0) << o.err;
  EXPECT_THAT(
      Requests("/apis/wgpolicyk8s.io"),
      ElementsAre("GET " + std::string(kPolicyReports) + "?" + std::string(kSelectorQuery),
                  "GET " + std::string(kClusterPolicyReports) + "?" + std::string(kSelectorQuery)));
  EXPECT_THAT(o.JobMessages(),
              ElementsAre("velmorapre/LeaderElection|started leading",
                          "|Lease 'velmorapre-lock' not found. Starting clean-up..."));
}

TEST_F(InitJobE2E, AbsentDefinitionSkipsTheCleanUp) {
  for (bool only_policyreports : {true, false}) {
    SCOPED_TRACE(only_policyreports ? "clusterpolicyreports absent" : "both absent");
    // A fresh server has an empty journal and no lock, so both passes take the same path through
    // the pipeline.
    server_.reset();
    // In the first pass crds is true and policyreports alone is installed; in the second neither
    // definition is. Reports are not seeded in either pass.
    ASSERT_NO_FATAL_FAILURE(StartServer({.crds = only_policyreports, .cluster_crd = false}));
    Outcome o = Run({"--openreportsEnabled=true"});
    ASSERT_EQ(o.status, 0) << o.err;
    // clusterpolicyreports is looked up first and is absent both times, yet the second lookup is
    // still made; the clean-up needs both.
    EXPECT_EQ(CountRequests("GET", kCrds), 2u);
    EXPECT_THAT(Requests("/apis/wgpolicyk8s.io"), IsEmpty());
    EXPECT_THAT(o.JobMessages(),
                ElementsAre("velmorapre/LeaderElection|started leading",
                            "|Lease 'velmorapre-lock' not found. Starting clean-up..."));
  }
}

TEST_F(InitJobE2E, FailedFirstListEndsWithStatusZeroBeforeAnyDeletion) {
  ASSERT_NO_FATAL_FAILURE(StartServer({.faults = {{.method = "GET",
                                                   .path = std::string(kPolicyReports),
                                                   .status = 500,
                                                   .message = "list is broken"}}}));
  Outcome o = Run({"--openreportsEnabled=true"});
  // A failed list is logged and stops the job, but does not turn into a failing exit status.
  EXPECT_EQ(o.status, 0) << o.err;
  // The second list is not tried once the first has failed.
  EXPECT_THAT(Requests("/apis/wgpolicyk8s.io"), ElementsAre("GET " + std::string(kPolicyReports) +
                                                            "?" + std::string(kSelectorQuery)));
  EXPECT_EQ(CountRequests("DELETE"), 0u);
  EXPECT_THAT(Requests(kLeases), IsEmpty()) << "no election after a failed clean-up";
  EXPECT_THAT(o.JobMessages(), ElementsAre("velmorapre/wgpolicyreport-cleanup|error cleaning up "
                                           "reports belonging to wgpolicyk8s"));
  const auto line = o.WithMessage("error cleaning up reports belonging to wgpolicyk8s");
  ASSERT_EQ(line.size(), 1u);
  EXPECT_EQ(line[0].value("level", ""), "error");
  EXPECT_THAT(line[0].value("error", ""), HasSubstr("list is broken"));
}

TEST_F(InitJobE2E, FailedDefinitionLookupEndsWithStatusZero) {
  // Both codes differ from 404, which would count as an absent definition and let the job go on.
  for (int code : {500, 403}) {
    SCOPED_TRACE(code);
    server_.reset();
    ASSERT_NO_FATAL_FAILURE(StartServer(
        {.faults = {{.method = "GET", .path = std::string(kCrds) + "*", .status = code}}}));
    Outcome o = Run({"--openreportsEnabled=true"});
    EXPECT_EQ(o.status, 0) << o.err;
    EXPECT_THAT(o.JobMessages(),
                ElementsAre("velmorapre/wgpolicyreport-cleanup|error checking if reports CRDs are "
                            "installed to clean them up"));
    EXPECT_EQ(o.WithMessage("error checking if reports CRDs are installed to clean them up")
                  .at(0)
                  .value("level", ""),
              "error");
    EXPECT_THAT(Requests("/apis/wgpolicyk8s.io"), IsEmpty());
    EXPECT_THAT(Requests(kLeases), IsEmpty());
  }
}

TEST_F(InitJobE2E, AThrottledLockLookupIsRetried) {
  ASSERT_NO_FATAL_FAILURE(StartServer());
  // The job already holds the election Lease, so it creates none and the POST count below can be
  // 0.
  ASSERT_NO_FATAL_FAILURE(SeedElectionLease("velmora-init-0"));
  ASSERT_TRUE(
      server_->Create({{"apiVersion", "coordination.k8s.io/v1"},
                       {"kind", "Lease"},
                       {"metadata", {{"name", "velmorapre-lock"}, {"namespace", "velmora"}}}}));
  server_->AddFault({.method = "GET", .path = std::string(kLockPath), .status = 429, .times = 1});
  Outcome o = Run();
  EXPECT_EQ(o.status, 0) << o.err;
  EXPECT_EQ(o.WithMessage("Leader was elected, quitting").size(), 1u) << o.err;
  // One throttled lookup and one that finds the lock. Had the 429 counted as absence, a create
  // would have followed.
  EXPECT_EQ(CountRequests("GET", kLockPath), 2u);
  EXPECT_EQ(CountRequests("POST", kLeases), 0u);
}

TEST_F(InitJobE2E, RefusedVersionIsNamedInAnErrorLine) {
  ASSERT_NO_FATAL_FAILURE(StartServer({.git_version = "v1.16.0"}));
  Outcome o = Run();
  EXPECT_EQ(o.status, 1) << o.err;
  // Searched in all lines, not JobMessages: for v1.16.0 the version gate cases expect JobMessages
  // to be empty, so this line comes from a logger which that list leaves out.
  const auto line =
      o.WithMessage("the Kubernetes version is not supported, it must be higher than v1.16.0");
  ASSERT_EQ(line.size(), 1u) << o.err;
  EXPECT_EQ(line[0].value("level", ""), "error");
  EXPECT_EQ(line[0].value("version", ""), "v1.16.0");
}

// A termination signal ends every call of the job, also those before the election.
TEST_F(InitJobE2E, SignalEndsAStalledCallBeforeTheElection) {
  // Three calls the job makes before the election; a delay on one of them holds the job there.
  const std::pair<const char*, std::string> stalls[] = {
      {"version", "/version"},
      {"definition lookup", std::string(kCrds) + "*"},
      {"report list", std::string(kPolicyReports)},
  };
  for (const auto& [name, path] : stalls) {
    SCOPED_TRACE(name);
    server_.reset();
    // The 20 s delay is longer than the 10 s allowed below, so the case passes only if the signal
    // cuts the call short.
    ASSERT_NO_FATAL_FAILURE(
        StartServer({.faults = {{.method = "GET", .path = path, .delay_ms = 20000}}}));
    const auto started = std::chrono::steady_clock::now();
    auto p = Start({"--openreportsEnabled=true"});
    // The last start-up line with the openreports flag on; the job's own calls come after it.
    ASSERT_TRUE(WaitForMessage(*p, "create openreports client...")) << p->err();
    // Gives the job time to get from that line into the stalled call.
    std::this_thread::sleep_for(500ms);
    p->Signal(SIGTERM);
    Outcome o = Finish(*p, started, 10s);
    // The time counts from the launch, so start-up and the pause above are part of the 10 s.
    EXPECT_LT(o.took, 10s) << o.err;
    EXPECT_THAT(Requests(kLeases), IsEmpty());
  }
}

}  // namespace
