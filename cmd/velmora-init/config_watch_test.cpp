// The configuration-map watchers of a running init job: while the job waits for leadership
// (another instance holds the election Lease), creating, changing and deleting the engine and
// metrics configuration maps shows in the job's log within a second.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <functional>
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
using velmora::cmd::velmora_init::testing::JobEnv;
using velmora::cmd::velmora_init::testing::LeaseTimeNow;
using velmora::cmd::velmora_init::testing::ParseLogLines;
using namespace std::chrono_literals;

constexpr auto kWithin = 1000ms;
constexpr std::string_view kConfigMaps = "/api/v1/namespaces/velmora/configmaps";

// Each test starts one child and reads its log through Next, a cursor that moves forward, so a
// test must ask for lines in the order they are logged.
class ConfigWatchE2E : public ::testing::Test {
 protected:
  void SetUp() override {
    auto server = las::Server::Start({});
    ASSERT_TRUE(server) << server.error().message();
    server_ = std::move(*server);
    // SeedText's result is true on failure, hence ASSERT_FALSE. The namespace comes first because
    // the Lease and the maps live in it.
    ASSERT_FALSE(server_->SeedText("apiVersion: v1\nkind: Namespace\nmetadata: {name: velmora}\n"));
    // Another instance leads for the whole test, so the job keeps waiting.
    auto lease = server_->Create({{"apiVersion", "coordination.k8s.io/v1"},
                                  {"kind", "Lease"},
                                  {"metadata", {{"name", "velmorapre"}, {"namespace", "velmora"}}},
                                  {"spec",
                                   {{"holderIdentity", "velmora-init-other"},
                                    {"leaseDurationSeconds", 3600},
                                    {"acquireTime", LeaseTimeNow()},
                                    {"renewTime", LeaseTimeNow()},
                                    {"leaseTransitions", 0}}}});
    // The 3600 s lease far outlasts the test, whose waits add up to 57 s, so the job cannot take
    // over midway.
    ASSERT_TRUE(lease) << lease.error().message();
    kubeconfig_ = dir_.path() / "kubeconfig";
    ASSERT_FALSE(server_->WriteKubeconfig(kubeconfig_));
  }

  void Start() {
    // The metrics map's lines are logged at verbosity 4, so a lower -v would lose them; the JSON
    // format gives Next its fields.
    const std::vector<std::string> argv = {VELMORA_INIT_BINARY,
                                           "--kubeconfig=" + kubeconfig_.string(),
                                           "--loggingFormat=json", "-v=4"};
    // The pod name differs from the Lease's holder, so the job sees another leader.
    process_ = std::make_unique<Process>(argv, dir_.path() / "out", dir_.path() / "err",
                                         JobEnv("velmora-init-0"));
    ASSERT_TRUE(process_->started());
  }

  // Waits for a new line (after those already consumed) that satisfies the predicate; the lines
  // passed over on the way are consumed too.
  std::optional<json> Next(const std::function<bool(const json&)>& pred,
                           std::chrono::milliseconds timeout) {
    const auto until = std::chrono::steady_clock::now() + timeout;
    while (true) {
      // The whole log is parsed again on each pass; seen_ is an index into that growing list.
      std::vector<json> lines = ParseLogLines(process_->err(), /*running=*/true);
      for (; seen_ < lines.size(); ++seen_) {
        if (pred(lines[seen_])) {
          return lines[seen_++];
        }
      }
      // The deadline is checked after a scan, so the log is read at least once. After a timeout
      // the lines scanned so far stay consumed and a later call will not find them.
      if (std::chrono::steady_clock::now() > until) {
        return std::nullopt;
      }
      std::this_thread::sleep_for(10ms);
    }
  }
  static std::function<bool(const json&)> Message(std::string message) {
    // The message is captured by value because the predicate outlives this call; a line without a
    // message compares as "".
    return [message](const json& line) { return line.value("message", "") == message; };
  }

  // Creates the map or replaces it, depending on what a GET finds. Callers wrap it in
  // ASSERT_NO_FATAL_FAILURE, as a failed ASSERT here returns from this helper alone.
  void Put(const std::string& name, json data) {
    json map = {{"apiVersion", "v1"},
                {"kind", "ConfigMap"},
                {"metadata", {{"name", name}, {"namespace", "velmora"}}},
                {"data", std::move(data)}};
    auto existing = server_->Call("GET", std::string(kConfigMaps) + "/" + name);
    if (existing.status == 200) {
      // The replacement names the version just read, so a change made in between would be refused
      // as a conflict.
      map["metadata"]["resourceVersion"] = existing.body["metadata"]["resourceVersion"];
      auto put = server_->Call("PUT", std::string(kConfigMaps) + "/" + name, map.dump());
      ASSERT_EQ(put.status, 200) << put.body.dump();
      return;
    }
    auto post = server_->Call("POST", std::string(kConfigMaps), map.dump());
    ASSERT_EQ(post.status, 201) << post.body.dump();
  }
  void Delete(const std::string& name) {
    auto del = server_->Call("DELETE", std::string(kConfigMaps) + "/" + name);
    ASSERT_EQ(del.status, 200) << del.body.dump();
  }

  // Members are destroyed in reverse order: the child goes before the server it calls and the
  // directory holding its output.
  TempDir dir_;
  std::unique_ptr<las::Server> server_;
  std::filesystem::path kubeconfig_;
  std::unique_ptr<Process> process_;
  size_t seen_ = 0;
};

TEST_F(ConfigWatchE2E, MapChangesReachTheWaitingJob) {
  ASSERT_NO_FATAL_FAILURE(Start());

  // Both maps absent at start: the defaults, loaded before the frame goes on.
  ASSERT_TRUE(Next(Message("create config-controller..."), 20s)) << process_->err();
  // Consuming this start-up line matters: otherwise the wait after the deletion below could match
  // it.
  auto unloaded = Next(Message("configuration unloaded"), 1s);
  ASSERT_TRUE(unloaded) << process_->err();
  EXPECT_EQ(unloaded->value("logger", ""), "config");
  ASSERT_TRUE(Next(Message("done creating config-controller"), 1s));
  ASSERT_TRUE(Next(Message("another instance has been elected as leader"), 20s)) << process_->err();

  auto configured = [](std::string key, std::string value) {
    // For "defaultRegistry" and "ghcr.io" this accepts a line whose message is "defaultRegistry
    // configured" and whose field defaultRegistry is "ghcr.io".
    return [key, value](const json& line) {
      return line.value("message", "") == key + " configured" && line.value(key, "") == value;
    };
  };

  ASSERT_NO_FATAL_FAILURE(Put("velmora", {{"defaultRegistry", "ghcr.io"}}));
  auto created = Next(configured("defaultRegistry", "ghcr.io"), kWithin);
  ASSERT_TRUE(created) << process_->err();
  EXPECT_EQ(created->value("name", ""), "velmora");
  EXPECT_EQ(created->value("namespace", ""), "velmora");
  EXPECT_EQ(created->value("v", -1), 2);

  // A map of another name is never looked at.
  ASSERT_NO_FATAL_FAILURE(Put("velmora-other", {{"defaultRegistry", "other.example.com"}}));

  ASSERT_NO_FATAL_FAILURE(
      Put("velmora", {{"defaultRegistry", "quay.io"}, {"updateRequestThreshold", "50"}}));
  // Since Next discards the lines it passes, this also requires the registry line to come before
  // the threshold line.
  ASSERT_TRUE(Next(configured("defaultRegistry", "quay.io"), kWithin)) << process_->err();
  ASSERT_TRUE(Next(configured("updateRequestThreshold", "50"), kWithin)) << process_->err();

  ASSERT_NO_FATAL_FAILURE(Delete("velmora"));
  ASSERT_TRUE(Next(Message("configuration unloaded"), kWithin)) << process_->err();

  // The metrics map is followed the same way (its lines are at verbosity 4).
  ASSERT_NO_FATAL_FAILURE(Put("velmora-metrics", {{"metricsRefreshInterval", "30s"}}));
  auto metrics = Next(configured("metricsRefreshInterval", "30s"), kWithin);
  ASSERT_TRUE(metrics) << process_->err();
  EXPECT_EQ(metrics->value("name", ""), "velmora-metrics");
  EXPECT_EQ(metrics->value("v", -1), 4);

  process_->Signal(SIGTERM);
  EXPECT_EQ(process_->Wait(10s), 0);
  // Read after the exit, so the absence checks cover the whole run.
  const std::string log = process_->err();
  EXPECT_EQ(log.find("other.example.com"), std::string::npos);
  EXPECT_EQ(log.find("velmora-other"), std::string::npos);
  EXPECT_EQ(log.find("Observed a panic"), std::string::npos);
}

}  // namespace
