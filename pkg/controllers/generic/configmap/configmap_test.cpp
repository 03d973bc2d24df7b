/*
 * Runs the controller against a local API server and checks which calls reach its callback. The
 * fixture starts the server, and Start warms a controller up on the test thread before handing it
 * to one worker thread. The tests then write or delete maps through the same clientset and read
 * the outcome from a Recorder, whose state both threads share under one mutex. The last test loads
 * an engine configuration instead and polls its getters. Cancelling the fixture's context is what
 * ends the worker.
 */
#include "pkg/controllers/generic/configmap/configmap.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <thread>

#include "pkg/config/configuration.h"
#include "pkg/logging/logging.h"
#include "platform/base/error.h"
#include "tools/local-apiserver/server.h"

namespace velmora::pkg::controllers::generic::configmap {
namespace {

using Json = nlohmann::json;
using std::chrono::milliseconds;
using tools::local_apiserver::Server;

// Upper bound of a wait. A wait returns as soon as its condition holds, so the full second passes
// only when a test is failing.
constexpr milliseconds kWithin(1000);

// What the callback was handed, in order: the map's data, or null for "no map".
class Recorder {
 public:
  // A failing call is counted but not recorded, so calls_ holds successes only. After FailNext(2)
  // the next two calls return an error and the third is the first to be appended.
  callback Callback() {
    return [this](const Context&, const std::optional<Json>& map) -> Error {
      std::lock_guard lock(mu_);
      if (failures_ > 0) {
        --failures_;
        ++failed_calls_;
        return Error("callback failed");
      }
      // A map without "data" is recorded as an empty object, which keeps it apart from the null
      // that stands for no map.
      calls_.push_back(map ? map->value("data", Json::object()) : Json());
      cv_.notify_all();
      return {};
    };
  }
  // Waits until the callback has succeeded n times; the calls so far.
  std::vector<Json> WaitFor(size_t n, milliseconds timeout = kWithin) {
    std::unique_lock lock(mu_);
    // The condition is tested before the first wait, so calls made earlier count too. On a timeout
    // the shorter list is returned and the caller's comparison reports it.
    cv_.wait_for(lock, timeout, [&] { return calls_.size() >= n; });
    return calls_;
  }
  std::vector<Json> Calls() {
    std::lock_guard lock(mu_);
    return calls_;
  }
  void FailNext(int n) {
    std::lock_guard lock(mu_);
    failures_ = n;
  }
  int FailedCalls() {
    std::lock_guard lock(mu_);
    return failed_calls_;
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<Json> calls_;  // guarded by mu_
  int failures_ = 0;         // guarded by mu_
  int failed_calls_ = 0;     // guarded by mu_
};

class ConfigMapControllerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto server = Server::Start({});
    ASSERT_TRUE(server.has_value()) << server.error().message();
    server_ = std::move(*server);
    // The tests keep their maps in this namespace, so it is created before a controller or Apply
    // needs it.
    ASSERT_TRUE(
        server_
            ->Create(
                {{"apiVersion", "v1"}, {"kind", "Namespace"}, {"metadata", {{"name", "velmora"}}}})
            .has_value());
    platform::kube::RestConfig config;
    config.host = server_->url();
    config.qps = -1;
    auto client = clients::KubeClientset::NewForConfig(config);
    ASSERT_TRUE(client.has_value()) << client.error().message();
    client_.emplace(std::move(*client));
    std::tie(ctx_, cancel_) = WithCancel(Context::Background());
  }
  void TearDown() override {
    // Run lasts until the context ends, so joining before the cancel would block forever. Tests
    // that only call WarmUp have no thread to join.
    cancel_();
    if (runner_.joinable()) {
      runner_.join();
    }
  }

  // When this returns, the callback has already had its warm-up call, so tests may read Calls()
  // without waiting. Use it at most once per test: assigning to a thread that is still joinable
  // terminates the process.
  std::shared_ptr<Controller> Start(callback cb, Duration resync = Duration::zero()) {
    auto c = NewController("test-controller", *client_, resync, "velmora", "watched", cb);
    EXPECT_FALSE(c->WarmUp(ctx_));
    // The thread holds its own reference to the controller, so a test may drop the returned
    // pointer.
    runner_ = std::thread([c, ctx = ctx_] { c->Run(ctx, 1); });
    return c;
  }

  // Creates the map or replaces it, whichever the lookup calls for. The new data takes the place
  // of the old as a whole: a key left out is gone afterwards.
  Json Apply(std::string_view name, Json data) {
    auto maps = client_->CoreV1().ConfigMaps("velmora");
    Json map = {{"apiVersion", "v1"},
                {"kind", "ConfigMap"},
                {"metadata", {{"name", name}, {"namespace", "velmora"}}},
                {"data", std::move(data)}};
    auto current = maps->Get(Context::Background(), name, {});
    if (current) {
      // An update has to name the version it replaces; the API server uses it to detect
      // conflicting writes.
      map["metadata"]["resourceVersion"] = (*current)["metadata"]["resourceVersion"];
      auto updated = maps->Update(Context::Background(), map, {});
      EXPECT_TRUE(updated.has_value()) << updated.error().message();
      return updated.value_or(Json());
    }
    auto created = maps->Create(Context::Background(), map, {});
    EXPECT_TRUE(created.has_value()) << created.error().message();
    return created.value_or(Json());
  }
  void Delete(std::string_view name) {
    EXPECT_FALSE(client_->CoreV1().ConfigMaps("velmora")->Delete(Context::Background(), name, {}));
  }

  // Declared first and so destroyed last, after the client that talks to it.
  std::unique_ptr<Server> server_;
  std::optional<clients::KubeClientset> client_;
  Context ctx_ = Context::Background();
  CancelFunc cancel_;
  std::thread runner_;
};

TEST_F(ConfigMapControllerTest, FollowsTheMapThroughItsLife) {
  Recorder r;
  Start(r.Callback());
  // Absent at start: one call with nothing.
  EXPECT_EQ(r.Calls(), std::vector<Json>{Json()});

  // Each change is awaited before the next one is made, so that two quick writes cannot be seen as
  // one. The expected count rises by one per step, from 2 here to 5 at the end.
  Apply("watched", {{"k", "1"}});
  EXPECT_EQ(r.WaitFor(2).back(), (Json{{"k", "1"}}));
  Apply("watched", {{"k", "2"}});
  EXPECT_EQ(r.WaitFor(3).back(), (Json{{"k", "2"}}));
  Delete("watched");
  EXPECT_EQ(r.WaitFor(4).back(), Json());
  Apply("watched", {{"k", "3"}});
  EXPECT_EQ(r.WaitFor(5).back(), (Json{{"k", "3"}}));
}

TEST_F(ConfigMapControllerTest, PresentMapIsLoadedByTheWarmUp) {
  Apply("watched", {{"k", "v"}});
  Recorder r;
  // Run is not started here, so the one recorded call can only come from WarmUp.
  auto c = NewController("test-controller", *client_, Duration::zero(), "velmora", "watched",
                         r.Callback());
  EXPECT_FALSE(c->WarmUp(ctx_));
  EXPECT_EQ(r.Calls(), std::vector<Json>{(Json{{"k", "v"}})});
}

TEST_F(ConfigMapControllerTest, OtherMapsAndResyncsCallNothing) {
  Apply("watched", {{"k", "v"}});
  Recorder r;
  Start(r.Callback(), milliseconds(50));
  Apply("other", {{"k", "x"}});
  // The name begins with "watched", so a controller comparing prefixes instead of whole names
  // would be caught.
  Apply("watched-too", {{"k", "y"}});
  Delete("other");
  // Several resync periods pass with the map unchanged.
  std::this_thread::sleep_for(milliseconds(300));
  EXPECT_EQ(r.Calls(), std::vector<Json>{(Json{{"k", "v"}})});
}

TEST_F(ConfigMapControllerTest, FailedCallbacksAreRetried) {
  Recorder r;
  Start(r.Callback());
  // Set after Start because the warm-up call has to succeed. Two attempts then fail, and the third
  // is recorded as call number 2, behind the warm-up's.
  r.FailNext(2);
  Apply("watched", {{"k", "1"}});
  // The version is stored only once the callback succeeds, so a retry hands the map over again.
  EXPECT_EQ(r.WaitFor(2).back(), (Json{{"k", "1"}}));
  EXPECT_EQ(r.FailedCalls(), 2);
}

TEST_F(ConfigMapControllerTest, WarmUpErrors) {
  Recorder r;
  r.FailNext(1);
  auto c = NewController("test-controller", *client_, Duration::zero(), "velmora", "watched",
                         r.Callback());
  Error err = c->WarmUp(ctx_);
  ASSERT_TRUE(err);
  EXPECT_EQ(err.message(), "callback failed");

  // A list that keeps failing never syncs.
  server_->AddFault({.method = "GET",
                     .path = "/api/v1/namespaces/velmora/configmaps",
                     .status = 403,
                     .reason = "Forbidden",
                     .message = "no"});
  // The faulty list keeps the cache from syncing, so it is this deadline that ends the wait.
  auto [ctx, cancel] = WithTimeout(Context::Background(), milliseconds(300));
  auto failing = NewController("test-controller", *client_, Duration::zero(), "velmora", "watched",
                               r.Callback());
  err = failing->WarmUp(ctx);
  ASSERT_TRUE(err);
  EXPECT_EQ(err.message(), "configmap informer cache failed to sync");
  cancel();
}

// The engine configuration kept in step with its map.
TEST_F(ConfigMapControllerTest, EngineConfigurationFollowsItsMap) {
  auto config = config::NewDefaultConfiguration(false);
  Start([config](const Context&, const std::optional<Json>& map) -> Error {
    config->Load(map);
    return {};
  });
  EXPECT_EQ(config->GetMaxContextSize(), 2097152);
  EXPECT_EQ(config->GetUpdateRequestThreshold(), 0);

  // The configuration gives no signal to wait on, so the getters are polled every 5 ms. The
  // closing call tests once more after the deadline.
  auto eventually = [&](auto predicate) {
    const auto deadline = std::chrono::steady_clock::now() + kWithin;
    while (!predicate() && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(milliseconds(5));
    }
    return predicate();
  };
  Apply("watched", {{"defaultRegistry", "ghcr.io"}, {"updateRequestThreshold", "50"}});
  EXPECT_TRUE(eventually([&] { return config->GetDefaultRegistry() == "ghcr.io"; }));
  EXPECT_EQ(config->GetUpdateRequestThreshold(), 50);
  Apply("watched", {{"defaultRegistry", "quay.io"}});
  EXPECT_TRUE(eventually([&] { return config->GetDefaultRegistry() == "quay.io"; }));
  // A map without the threshold gives 1000, not the 50 loaded before.
  EXPECT_EQ(config->GetUpdateRequestThreshold(), 1000);
  Apply("watched", {{"defaultRegistry", "quay.io"}, {"updateRequestThreshold", "7"}});
  // The registry is the same as in the previous step, so only the threshold shows that this map
  // has arrived.
  EXPECT_TRUE(eventually([&] { return config->GetUpdateRequestThreshold() == 7; }));
  Delete("watched");
  EXPECT_TRUE(eventually([&] { return config->GetDefaultRegistry() == "docker.io"; }));
  // Deleting the map resets the registry but leaves the threshold at its last value, 7.
  EXPECT_EQ(config->GetUpdateRequestThreshold(), 7);
}

}  // namespace
}  // namespace velmora::pkg::controllers::generic::configmap
