/*
 * Exercises the dynamic client end to end against a local API server that the fixture starts
 * afresh for each test. A test builds its client with the settings it needs, makes calls through
 * it, and then judges them by the returned values, by the server's journal of received requests
 * and by the captured log lines. Tests that count requests clear the journal just before the call,
 * so that seeding and earlier cases do not show up. Work that runs in the background is observed
 * by polling with a deadline, and it is tied to the fixture's context, which is cancelled before
 * the client is released.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <nlohmann/json.hpp>
#include <thread>

#include "pkg/clients/dclient/client.h"
#include "pkg/clients/testing/workloads.h"
#include "pkg/logging/logging.h"
#include "pkg/logging/testing.h"
#include "platform/base/thread_testing.h"
#include "platform/kube/errors.h"
#include "tools/local-apiserver/server.h"

namespace velmora::pkg::clients::dclient {
namespace {

using nlohmann::json;
using platform::apimachinery::GroupVersionKind;
using platform::apimachinery::GroupVersionResource;
using std::chrono::milliseconds;
using tools::local_apiserver::JournalEntry;
using tools::local_apiserver::Server;

// Polls the predicate about every 10 ms until it holds or the time runs out. The predicate may run
// many times, so it must be repeatable, and whatever it shares with other threads must be locked
// inside it.
template <class Pred>
bool Eventually(Pred pred, milliseconds within = milliseconds(10000)) {
  const auto end = Clock::now() + within;
  while (Clock::now() < end) {
    if (pred()) {
      return true;
    }
    std::this_thread::sleep_for(milliseconds(10));
  }
  // One last try after the deadline catches a condition that became true during the final sleep.
  // It also means that the predicate is evaluated at least once, even with a zero wait.
  return pred();
}

// Baseline object for the tests; those that need a variation copy it first. The JSON library reads
// a braced list of pairs with string keys as an object, so the doubled braces around data give
// {"a":"1"} and not an array.
const json kConfigMap = {{"apiVersion", "v1"},
                         {"kind", "ConfigMap"},
                         {"metadata", {{"name", "cm"}, {"namespace", "default"}}},
                         {"data", {{"a", "1"}}}};

// Members are destroyed in reverse order of declaration: the clients go before the server they
// talk to, and the log capture goes last. Keep that order when adding fields.
class DynamicClientTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Setup returns an error that is true on failure, hence the negated assertion. The JSON format
    // matters, because Logged parses each captured line as a JSON document.
    ASSERT_FALSE(logging::Setup("json", "", 6, true));
    server_ = Server::Start({}).value();
    // The host has to be set before the three clients below are built, since they are all created
    // from this configuration.
    config_.host = server_->url();
    config_.qps = -1;
    kube_.emplace(KubeClientset::NewForConfig(config_).value());
    dyn_ = platform::kube::dynamic::NewForConfig(config_).value();
    metadata_ = platform::kube::metadata::NewForConfig(config_).value();
    std::tie(ctx_, cancel_) = WithCancel(Context::Background());
  }

  void TearDown() override {
    // Cancelling comes first so that background work bound to the context is told to stop before
    // its client is dropped. Some tests have already cancelled by this point, so a second call has
    // to be harmless.
    cancel_();
    client_.reset();
  }

  // Builds the client under test and keeps it in the fixture; the returned reference is valid
  // until client_ is reset or replaced. The default resync of one hour keeps periodic invalidation
  // from ticking during a test, so a test that wants ticks passes a short period.
  Interface& New(Duration resync = std::chrono::hours(1), bool watch = false) {
    client_ = NewClient(ctx_, dyn_, *kube_, resync, watch, metadata_).value();
    return *client_;
  }

  // A client that reads object paths without a REST client.
  Interface& NewWithoutRest() {
    auto cache = std::make_shared<MemCacheClient>(kube_->Discovery(), ctx_);
    // The null argument takes the place of the REST client. Discovery still works through the
    // memory cache, so kinds and resources can be resolved and only raw path access has to take
    // another route.
    client_ = std::make_shared<Client>(ctx_, dyn_, *kube_, nullptr,
                                       std::make_shared<ServerResources>(cache));
    return *client_;
  }

  // The journal's entries for requests other than discovery.
  std::vector<JournalEntry> Requests() const {
    std::vector<JournalEntry> out;
    for (JournalEntry& e : server_->Journal()) {
      // Discovery paths are the three fixed ones plus a group and version under /apis, recognised
      // by exactly three slashes. For example, /apis/apps/v1 has three and is dropped, while
      // /apis/apps/v1/namespaces/default/deployments/web has seven and is kept. Filtering them
      // lets tests expect exact request counts whether or not the cache was already filled.
      const bool discovery =
          e.path == "/api" || e.path == "/apis" || e.path == "/api/v1" ||
          (e.path.starts_with("/apis/") && std::count(e.path.begin(), e.path.end(), '/') == 3);
      if (!discovery) {
        out.push_back(std::move(e));
      }
    }
    return out;
  }

  // Counts the captured lines whose message equals the text exactly; a line without a message
  // field is read as having an empty one. Background code may log later, so callers poll this when
  // the line does not come from their own call.
  size_t Logged(std::string_view message) const {
    size_t n = 0;
    for (const std::string& line : capture_.Lines()) {
      n += json::parse(line).value("message", "") == message ? 1 : 0;
    }
    return n;
  }

  // Asks the server directly, so the answer does not depend on the client under test. When the
  // object is absent the body is the server's error status, which is why tests look for code 404
  // in it.
  json StoredConfigMap() const {
    return server_->Call("GET", "/api/v1/namespaces/default/configmaps/cm").body;
  }

  logging::testing::Capture capture_;
  std::unique_ptr<Server> server_;
  platform::kube::RestConfig config_;
  // Optional because the clientset can only be built in SetUp, once the server's address is known.
  std::optional<KubeClientset> kube_;
  std::shared_ptr<platform::kube::dynamic::Interface> dyn_;
  std::shared_ptr<platform::kube::metadata::Interface> metadata_;
  // Starts as the background context only to have a value; SetUp replaces it with a cancellable
  // one together with its cancel function.
  Context ctx_ = Context::Background();
  CancelFunc cancel_;
  std::shared_ptr<Interface> client_;
};

TEST_F(DynamicClientTest, ResolvesKinds) {
  Interface& client = New();
  struct Case {
    GroupVersionKind gvk;
    GroupVersionResource want;
  };
  // An empty group and version lets the kind be found in whichever group has it, so a bare Lease
  // resolves to coordination.k8s.io/v1. A subresource written after a slash in the kind is carried
  // over to the resource, turning Namespace/status into namespaces/status.
  const Case cases[] = {
      {{"", "", "Lease"}, {"coordination.k8s.io", "v1", "leases"}},
      {{"coordination.k8s.io", "v1", "Lease"}, {"coordination.k8s.io", "v1", "leases"}},
      {{"", "v1", "ConfigMap"}, {"", "v1", "configmaps"}},
      {{"", "v1", "Namespace/status"}, {"", "v1", "namespaces/status"}},
  };
  for (const Case& c : cases) {
    auto gvr = client.Discovery()->GetGVRFromGVK(c.gvk);
    ASSERT_TRUE(gvr) << c.gvk.String() << ": " << gvr.error().message();
    EXPECT_EQ(*gvr, c.want);
  }
  auto unknown = client.Discovery()->GetGVRFromGVK({"", "", "Widget"});
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error().message(), "kind 'Widget' not found in groupVersion ''");

  // A kind selector in place of the API version.
  ASSERT_TRUE(server_->Create({{"apiVersion", "coordination.k8s.io/v1"},
                               {"kind", "Lease"},
                               {"metadata", {{"name", "lock"}, {"namespace", "default"}}}}));
  // With an empty API version the kind argument carries the whole selector, either as
  // group/version/kind or as the kind alone. Both forms must reach the same object.
  for (std::string_view kind : {"coordination.k8s.io/v1/Lease", "Lease"}) {
    auto lease = client.GetResource(ctx_, "", kind, "default", "lock", {});
    ASSERT_TRUE(lease) << kind << ": " << lease.error().message();
    EXPECT_EQ((*lease)["metadata"]["name"], "lock");
  }
}

TEST_F(DynamicClientTest, DefinitionWatchMakesNewKindsResolveAtOnce) {
  Interface& client = New(std::chrono::hours(1), true);
  // The watcher starts in the background, so the test waits for its log line before it adds a
  // definition.
  ASSERT_TRUE(Eventually([&] { return Logged("Starting CRD definition watcher...") == 1; }));
  int changes = 0;
  std::mutex mu;
  client.Discovery()->OnChanged([&] {
    // The callback may run on another thread than the test, so the counter is guarded here and
    // where it is read.
    std::lock_guard lock(mu);
    ++changes;
  });
  // This miss fills the discovery cache without the new kind. The later success therefore shows
  // that the cache was invalidated, and not merely that it was first filled after the definition
  // arrived.
  ASSERT_FALSE(client.Discovery()->GetGVRFromGVK({"", "", "PolicyReport"}));

  ASSERT_FALSE(server_->Seed(LOCAL_APISERVER_TESTDATA "/crd-policyreports.yaml"));
  ASSERT_TRUE(Eventually([&] {
    auto gvr = client.Discovery()->GetGVRFromGVK({"", "", "PolicyReport"});
    return gvr && *gvr == GroupVersionResource{"wgpolicyk8s.io", "v1alpha2", "policyreports"};
  }));
  EXPECT_EQ(Logged("CRD added"), 1u);
  EXPECT_EQ(Logged("Discovery cache invalidated after CRD add"), 1u);
  // With a resync of one hour no periodic tick should have happened, which leaves the definition
  // watch as the cause of the refresh.
  EXPECT_EQ(Logged("invalidating local client cache for registered resources"), 0u);

  auto created = client.CreateResource(ctx_, "wgpolicyk8s.io/v1alpha2", "PolicyReport", "default",
                                       {{"apiVersion", "wgpolicyk8s.io/v1alpha2"},
                                        {"kind", "PolicyReport"},
                                        {"metadata", {{"name", "r1"}, {"namespace", "default"}}}},
                                       false);
  ASSERT_TRUE(created) << created.error().message();

  server_->Call("DELETE",
                "/apis/apiextensions.k8s.io/v1/customresourcedefinitions/"
                "policyreports.wgpolicyk8s.io");
  ASSERT_TRUE(Eventually([&] { return Logged("CRD deleted") == 1; }));
  // One change is expected for the added definition and one for the deleted one, giving 2. The
  // count is polled separately because the callback may run after the log line has appeared.
  ASSERT_TRUE(Eventually([&] {
    std::lock_guard lock(mu);
    return changes == 2;
  }));
  // There is no polling here: once the second change has been reported, the cache must already
  // have dropped the kind.
  EXPECT_FALSE(client.Discovery()->GetGVRFromGVK({"", "", "PolicyReport"}));
}

TEST_F(DynamicClientTest, WithoutWatchNewKindsWaitForThePeriodicInvalidation) {
  Interface& client = New(milliseconds(200));
  const auto ticks = [&] {
    // Flushing first brings pending log lines into the capture, so that the count is current when
    // it is compared.
    logging::Flush();
    return Logged("invalidating local client cache for registered resources");
  };
  // The count is taken before the miss and again after the lookup. If the two are equal, no tick
  // was logged in between and the lookup must have been answered from the stale cache.
  const size_t before = ticks();
  ASSERT_FALSE(client.Discovery()->GetGVRFromGVK({"", "", "PolicyReport"}));
  ASSERT_FALSE(server_->Seed(LOCAL_APISERVER_TESTDATA "/crd-policyreports.yaml"));
  // The cache was filled by the miss, so the new kind is not seen until a tick. A slow machine
  // may tick in between; then there is nothing to say about the lookup.
  const bool seen = client.Discovery()->GetGVRFromGVK({"", "", "PolicyReport"}).has_value();
  if (ticks() == before) {
    EXPECT_FALSE(seen);
  }
  // Ticks come about every 200 ms, so the default wait of ten seconds leaves room for many of them
  // even on a slow machine.
  EXPECT_TRUE(Eventually([&] {
    return client.Discovery()->GetGVRFromGVK({"", "", "PolicyReport"}).has_value();
  }));
  EXPECT_EQ(Logged("Starting CRD definition watcher..."), 0u);
}

using velmora::testing::ProcessThreads;

TEST_F(DynamicClientTest, PeriodicInvalidationRunsFromStartWithoutUse) {
  // The ticks run on the deadline timer's thread, which starts with the process's first
  // deadline: let it start before counting.
  (void)WithTimeout(Context::Background(), std::chrono::hours(1)).first;
  const size_t before = ProcessThreads();
  New(milliseconds(50));
  // The thread count must not change, which shows that the periodic invalidation does not bring a
  // thread of its own.
  EXPECT_EQ(ProcessThreads(), before);
  // Three ticks at 50 ms show that the timer is armed again after each run; a single line could
  // come from a one-off.
  ASSERT_TRUE(Eventually(
      [&] { return Logged("invalidating local client cache for registered resources") >= 3; }));
  EXPECT_EQ(Logged("starting registered resources sync"), 1u);
  cancel_();
  // Cancellation takes effect in the background, so the stop message is polled for.
  ASSERT_TRUE(Eventually([&] { return Logged("stopping registered resources sync") == 1; }));
  // Nothing asked the cache, so nothing was fetched.
  EXPECT_TRUE(server_->Journal().empty());
}

TEST_F(DynamicClientTest, NonPositiveResyncStartsNoInvalidation) {
  // Zero is the boundary of the refused range. The log is read at once, so the decision not to
  // start has to be logged before New returns.
  New(Duration::zero());
  EXPECT_EQ(Logged("starting registered resources sync"), 0u);
  EXPECT_EQ(Logged("registered resources sync not started: the resync period is not positive"), 1u);
}

TEST_F(DynamicClientTest, FailedDefinitionWatchIsLoggedOnce) {
  // With this fault, reading the definitions is answered with 500, so the watcher's cache cannot
  // complete its first sync. The later cancel ends that wait, and the failure is then reported as
  // a sync timeout.
  server_->AddFault({.method = "GET",
                     .path = "/apis/apiextensions.k8s.io/v1/customresourcedefinitions",
                     .status = 500});
  New(std::chrono::hours(1), true);
  ASSERT_TRUE(Eventually([&] { return Logged("Starting CRD definition watcher...") == 1; }));
  cancel_();
  // The log is read once below, without polling, so the test relies on the watcher having logged
  // its failure by the time the client is released.
  client_.reset();
  std::vector<json> failures;
  for (const std::string& line : capture_.Lines()) {
    json doc = json::parse(line);
    if (doc["message"] == "CRD watcher failed") {
      failures.push_back(doc);
    }
  }
  ASSERT_EQ(failures.size(), 1u);
  EXPECT_EQ(failures[0]["error"], "timed out waiting for cache sync");
  EXPECT_EQ(failures[0]["logger"], "dynamic-client");
}

// The cases form one sequence on a single ConfigMap and cannot be reordered. Its data "a" goes
// from absent to 1 by create, 2 by apply and 4 by patch; update then adds "b" as 5, and the last
// case deletes the object. Each dry run checks that the state left by the case before it is
// unchanged.
TEST_F(DynamicClientTest, WritesSendTheirOptionsAndTakeEffect) {
  Interface& client = New();
  // The query lists hold substrings, so "dryRun" among the lacking ones rules out the parameter
  // with any value. check_body may be null, but check_effect is called without a test and must be
  // set.
  struct Case {
    std::string name;
    std::function<Error()> call;
    std::string method;
    std::string path;
    std::vector<std::string> query_has;
    std::vector<std::string> query_lacks;
    std::function<void(const JournalEntry&)> check_body;
    std::function<void()> check_effect;
  };
  // The calls return results of different types. This keeps just the error so that they fit one
  // signature; the delete calls return an error themselves and do not need it.
  auto ok = [](auto result) { return result ? Error() : result.error(); };
  const std::string cm_path = "/api/v1/namespaces/default/configmaps/cm";
  const Case cases[] = {
      {"create dry run",
       [&] {
         return ok(client.CreateResource(ctx_, "v1", "ConfigMap", "default", kConfigMap, true));
       },
       "POST",
       "/api/v1/namespaces/default/configmaps",
       {"dryRun=All"},
       {},
       nullptr,
       [&] { EXPECT_EQ(StoredConfigMap()["code"], 404); }},
      {"create",
       [&] {
         return ok(client.CreateResource(ctx_, "v1", "ConfigMap", "default", kConfigMap, false));
       },
       "POST",
       "/api/v1/namespaces/default/configmaps",
       {},
       {"dryRun"},
       nullptr,
       [&] { EXPECT_EQ(StoredConfigMap()["data"]["a"], "1"); }},
      {"apply",
       [&] {
         return ok(client.ApplyResource(ctx_, "v1", "ConfigMap", "default", "cm",
                                        {{"apiVersion", "v1"},
                                         {"kind", "ConfigMap"},
                                         {"metadata", {{"name", "cm"}, {"namespace", "default"}}},
                                         {"data", {{"a", "2"}}}},
                                        false, "init", {}));
       },
       "PATCH",
       cm_path,
       {"fieldManager=velmora-init", "force=true"},
       {"dryRun"},
       [](const JournalEntry& e) { EXPECT_EQ(json::parse(e.body)["data"]["a"], "2"); },
       [&] {
         json stored = StoredConfigMap();
         EXPECT_EQ(stored["data"]["a"], "2");
         bool applied = false;
         // Several managers may have entries, for instance one left by the earlier create, so one
         // matching entry is enough. It shows that the server handled the request as a server-side
         // apply under the prefixed name.
         for (const json& entry : stored["metadata"]["managedFields"]) {
           applied |= entry["manager"] == "velmora-init" && entry["operation"] == "Apply";
         }
         EXPECT_TRUE(applied) << stored.dump();
       }},
      {"apply dry run",
       [&] {
         // The metadata names no namespace here, yet the request path is the same as before: the
         // namespace comes from the argument.
         return ok(client.ApplyResource(ctx_, "v1", "ConfigMap", "default", "cm",
                                        {{"apiVersion", "v1"},
                                         {"kind", "ConfigMap"},
                                         {"metadata", {{"name", "cm"}}},
                                         {"data", {{"a", "3"}}}},
                                        true, "init", {}));
       },
       "PATCH",
       cm_path,
       {"fieldManager=velmora-init", "force=true", "dryRun=All"},
       {},
       nullptr,
       [&] { EXPECT_EQ(StoredConfigMap()["data"]["a"], "2"); }},
      {"patch",
       [&] {
         return ok(client.PatchResource(ctx_, "v1", "ConfigMap", "default", "cm",
                                        R"([{"op":"replace","path":"/data/a","value":"4"}])"));
       },
       "PATCH",
       cm_path,
       {},
       {"fieldManager", "force"},
       [](const JournalEntry& e) { EXPECT_TRUE(json::parse(e.body).is_array()); },
       [&] { EXPECT_EQ(StoredConfigMap()["data"]["a"], "4"); }},
      {"update",
       [&] {
         // The stored object is read after the journal was cleared, yet just one request is
         // expected. The test thus relies on the server's own Call not being journalled. Sending
         // the whole object back keeps the existing data, since a PUT replaces it.
         json cm = StoredConfigMap();
         cm["data"]["b"] = "5";
         return ok(client.UpdateResource(ctx_, "v1", "ConfigMap", "default", cm, false, {}));
       },
       "PUT",
       cm_path,
       {},
       {"dryRun"},
       nullptr,
       [&] { EXPECT_EQ(StoredConfigMap()["data"]["b"], "5"); }},
      {"delete dry run",
       [&] {
         // Both options are set so that the body check can show that a dry run does not pass them
         // on: the request carries dryRun alone.
         platform::kube::DeleteOptions options;
         options.grace_period_seconds = 5;
         options.propagation_policy = "Foreground";
         return client.DeleteResource(ctx_, "v1", "ConfigMap", "default", "cm", true, options);
       },
       "DELETE",
       cm_path,
       {},
       {},
       [](const JournalEntry& e) {
         json body = json::parse(e.body);
         EXPECT_EQ(body["dryRun"], json::array({"All"}));
         EXPECT_FALSE(body.contains("gracePeriodSeconds"));
         EXPECT_FALSE(body.contains("propagationPolicy"));
       },
       [&] { EXPECT_EQ(StoredConfigMap()["metadata"]["name"], "cm"); }},
      {"delete",
       [&] {
         platform::kube::DeleteOptions options;
         // Zero is a real value, meaning immediate deletion, and must be sent as such. If the
         // client treated it as unset, the field would be missing from the body, read as null and
         // fail the comparison.
         options.grace_period_seconds = 0;
         return client.DeleteResource(ctx_, "v1", "ConfigMap", "default", "cm", false, options);
       },
       "DELETE",
       cm_path,
       {},
       {},
       [](const JournalEntry& e) { EXPECT_EQ(json::parse(e.body)["gracePeriodSeconds"], 0); },
       [&] { EXPECT_EQ(StoredConfigMap()["code"], 404); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    server_->ClearJournal();
    Error err = c.call();
    // Stops at the first failure, because the later cases build on the state that this one should
    // have left.
    ASSERT_FALSE(err) << err.message();
    auto requests = Requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].method, c.method);
    EXPECT_EQ(requests[0].path, c.path);
    for (const std::string& part : c.query_has) {
      EXPECT_NE(requests[0].query.find(part), std::string::npos) << requests[0].query;
    }
    for (const std::string& part : c.query_lacks) {
      EXPECT_EQ(requests[0].query.find(part), std::string::npos) << requests[0].query;
    }
    if (c.check_body) {
      c.check_body(requests[0]);
    }
    c.check_effect();
  }
}

TEST_F(DynamicClientTest, StatusWritesGoToTheStatusSubresource) {
  Interface& client = New();
  ASSERT_TRUE(server_->Create(
      {{"apiVersion", "v1"}, {"kind", "Namespace"}, {"metadata", {{"name", "team"}}}}));
  json ns = server_->Call("GET", "/api/v1/namespaces/team").body;
  ns["status"]["phase"] = "Active";
  server_->ClearJournal();
  // The namespace argument is empty because a Namespace is cluster-scoped. In the expected path,
  // "namespaces" is the resource and "team" the object's name, not a namespace prefix.
  auto updated = client.UpdateStatusResource(ctx_, "v1", "Namespace", "", ns, false);
  ASSERT_TRUE(updated) << updated.error().message();
  auto applied = client.ApplyStatusResource(
      ctx_, "v1", "Namespace", "", "team",
      {{"apiVersion", "v1"}, {"kind", "Namespace"}, {"metadata", {{"name", "team"}}}}, true,
      "status");
  ASSERT_TRUE(applied) << applied.error().message();
  auto requests = Requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].method, "PUT");
  EXPECT_EQ(requests[0].path, "/api/v1/namespaces/team/status");
  EXPECT_EQ(requests[1].method, "PATCH");
  EXPECT_EQ(requests[1].path, "/api/v1/namespaces/team/status");
  EXPECT_NE(requests[1].query.find("fieldManager=velmora-status"), std::string::npos);
}

TEST_F(DynamicClientTest, NamedSubresourcesAreReadAndWritten) {
  // The Deployment kind is defined on the server before the client is built, so the first
  // discovery already finds it.
  ASSERT_FALSE(server_->SeedText(clients::testing::kDeploymentsDefinition));
  Interface& client = New();
  ASSERT_TRUE(server_->Create({{"apiVersion", "apps/v1"},
                               {"kind", "Deployment"},
                               {"metadata", {{"name", "web"}, {"namespace", "default"}}},
                               {"spec",
                                {{"replicas", 2},
                                 {"selector", {{"matchLabels", {{"app", "web"}}}}},
                                 {"template", {{"metadata", {{"labels", {{"app", "web"}}}}}}}}}}));
  // The Scale object is derived from the Deployment: replicas is copied from its spec, and the
  // matchLabels map is rendered as the selector string app=web.
  auto scale = client.GetResource(ctx_, "apps/v1", "Deployment", "default", "web", {"scale"});
  ASSERT_TRUE(scale) << scale.error().message();
  EXPECT_EQ((*scale)["kind"], "Scale");
  EXPECT_EQ((*scale)["spec"]["replicas"], 2);
  EXPECT_EQ((*scale)["status"]["selector"], "app=web");

  (*scale)["spec"]["replicas"] = 5;
  server_->ClearJournal();
  // The call takes no name; "web" in the expected path comes from the metadata of the Scale object
  // that was read above. A Scale built by hand would need that name too.
  auto updated =
      client.UpdateResource(ctx_, "apps/v1", "Deployment", "default", *scale, false, {"scale"});
  ASSERT_TRUE(updated) << updated.error().message();
  EXPECT_EQ((*updated)["spec"]["replicas"], 5);
  auto requests = Requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "PUT");
  EXPECT_EQ(requests[0].path, "/apis/apps/v1/namespaces/default/deployments/web/scale");
  // Reading the parent shows that the write to the subresource changed the Deployment itself and
  // not just the returned Scale.
  EXPECT_EQ(server_->Call("GET", "/apis/apps/v1/namespaces/default/deployments/web")
                .body["spec"]["replicas"],
            5);

  // Any other subresource is passed on for the server to answer.
  auto other = client.GetResource(ctx_, "apps/v1", "Deployment", "default", "web", {"nothing"});
  ASSERT_FALSE(other);
  EXPECT_TRUE(platform::kube::IsNotFound(other.error())) << other.error().message();
}

TEST_F(DynamicClientTest, ListSendsTheRenderedSelector) {
  Interface& client = New();
  json labelled = kConfigMap;
  labelled["metadata"]["labels"] = {{"app", "web"}};
  ASSERT_TRUE(server_->Create(labelled));
  struct Case {
    std::optional<platform::apimachinery::LabelSelector> selector;
    std::string query;  // the labelSelector parameter as sent; empty: none sent
  };
  platform::apimachinery::LabelSelector app;
  app.match_labels = {{"app", "web"}};
  const Case cases[] = {
      {std::nullopt, ""},
      {app, "labelSelector=app%3Dweb"},
      {platform::apimachinery::LabelSelector{}, "labelSelector=%3Cnone%3E"},
  };
  for (const Case& c : cases) {
    server_->ClearJournal();
    // A missing selector is passed as a null pointer; otherwise the pointer refers to the value
    // held in the case.
    auto list = client.ListResource(ctx_, "v1", "ConfigMap", "default",
                                    c.selector ? &*c.selector : nullptr);
    auto requests = Requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].path, "/api/v1/namespaces/default/configmaps");
    if (c.query.empty()) {
      EXPECT_EQ(requests[0].query.find("labelSelector"), std::string::npos);
      ASSERT_TRUE(list);
      EXPECT_EQ((*list)["items"].size(), 1u);
    } else {
      // Comparing the whole query also shows that no other parameter is sent. The list result is
      // left unchecked here, since these cases are about what goes on the wire.
      EXPECT_EQ(requests[0].query, c.query);
    }
  }
}

TEST_F(DynamicClientTest, UnresolvedKindsStillSendTheRequest) {
  Interface& client = New();
  struct Case {
    std::string api_version;
    std::string kind;
  };
  // An unknown kind, a version with too many slashes and wholly empty names all end in the same
  // request. Resolution yields no version and no resource, so those segments are missing from the
  // path and /api/namespaces/default/web remains. The caller then sees the server's 404 and not a
  // resolution error.
  const Case cases[] = {{"v1", "Widget"}, {"a/b/c", "ConfigMap"}, {"", ""}};
  for (const Case& c : cases) {
    server_->ClearJournal();
    auto got = client.GetResource(ctx_, c.api_version, c.kind, "default", "web", {});
    ASSERT_FALSE(got) << c.api_version << " " << c.kind;
    EXPECT_TRUE(platform::kube::IsNotFound(got.error())) << got.error().message();
    auto requests = Requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].path, "/api/namespaces/default/web");
    EXPECT_EQ(requests[0].status, 404);
  }
}

TEST_F(DynamicClientTest, ConversionFailuresSendNothing) {
  Interface& client = New();
  // Valid JSON, but an array, so it cannot be converted to a Kubernetes object.
  const json not_an_object = json::array({1, 2});
  struct Case {
    std::function<Error()> call;
    std::string error;
  };
  auto err = [](auto result) { return result ? Error() : result.error(); };
  const Case cases[] = {
      {[&] {
         return err(
             client.CreateResource(ctx_, "v1", "ConfigMap", "default", not_an_object, false));
       },
       "unable to create resource "},
      {[&] {
         return err(
             client.UpdateResource(ctx_, "v1", "ConfigMap", "default", not_an_object, false, {}));
       },
       "unable to update resource "},
      {[&] {
         return err(
             client.UpdateStatusResource(ctx_, "v1", "ConfigMap", "default", not_an_object, false));
       },
       "unable to update resource "},
      {[&] {
         return err(client.ApplyResource(ctx_, "v1", "ConfigMap", "default", "cm", not_an_object,
                                         false, "init", {}));
       },
       "unable to apply resource "},
      {[&] {
         return err(client.ApplyStatusResource(ctx_, "v1", "ConfigMap", "default", "cm",
                                               not_an_object, false, "init"));
       },
       "unable to apply resource "},
  };
  for (const Case& c : cases) {
    // The expected texts end in a space because no name follows it, not even for the apply calls,
    // which are given "cm". The comparison is exact, so that space counts.
    EXPECT_EQ(c.call().message(), c.error);
  }
  // The unfiltered journal is checked on purpose: not even a discovery request may go out, so the
  // object has to be converted before its kind is resolved.
  EXPECT_TRUE(server_->Journal().empty());
}

TEST_F(DynamicClientTest, RawAbsPath) {
  Interface& client = New();
  ASSERT_TRUE(server_->Create(kConfigMap));
  auto [got, got_err] =
      client.RawAbsPath(ctx_, "/api/v1/namespaces/default/configmaps/cm", "GET", "");
  ASSERT_FALSE(got_err) << got_err.message();
  EXPECT_EQ(json::parse(got)["data"]["a"], "1");

  // The query string is part of the given path and has to reach the server as a query, not as part
  // of the resource name.
  auto [listed, listed_err] =
      client.RawAbsPath(ctx_, "/api/v1/namespaces/default/configmaps?limit=1", "GET", "");
  ASSERT_FALSE(listed_err) << listed_err.message();
  EXPECT_EQ(json::parse(listed)["items"].size(), 1u);

  json other = kConfigMap;
  other["metadata"]["name"] = "posted";
  auto [posted, posted_err] =
      client.RawAbsPath(ctx_, "/api/v1/namespaces/default/configmaps", "POST", other.dump());
  ASSERT_FALSE(posted_err) << posted_err.message();
  EXPECT_EQ(server_->Call("GET", "/api/v1/namespaces/default/configmaps/posted").status, 200);

  // A failed request gives the server's answer beside the error.
  auto [missing, missing_err] =
      client.RawAbsPath(ctx_, "/api/v1/namespaces/default/configmaps/nope", "GET", "");
  EXPECT_TRUE(platform::kube::IsNotFound(missing_err));
  // Parsing an empty string would throw, so the test stops here if the body is missing.
  ASSERT_FALSE(missing.empty());
  EXPECT_EQ(json::parse(missing)["reason"], "NotFound");

  // The method is matched by case, so "get" is refused just like PUT and DELETE. A refusal gives
  // an empty body and names the method as it was passed.
  for (std::string_view method : {"PUT", "get", "DELETE"}) {
    auto [body, refused] = client.RawAbsPath(ctx_, "/api/v1/namespaces", method, "");
    EXPECT_EQ(body, "");
    EXPECT_EQ(refused.message(), fmt::format("method not supported: {}", method));
  }
}

TEST_F(DynamicClientTest, PathReaderWithoutRestClient) {
  Interface& client = NewWithoutRest();
  ASSERT_TRUE(server_->Create(kConfigMap));
  auto [got, got_err] =
      client.RawAbsPath(ctx_, "/api/v1/namespaces/default/configmaps/cm", "GET", "");
  ASSERT_FALSE(got_err) << got_err.message();
  EXPECT_EQ(json::parse(got)["metadata"]["name"], "cm");

  struct Case {
    std::string path;
    std::string method;
    std::string error;
  };
  // Without a REST client the path itself must name an object. A bare collection, a group without
  // a version and /version are rejected, and the error shows the path without its leading slash.
  // POST is refused too, although the client with a REST client accepts it.
  const Case cases[] = {
      {"/api/v1/namespaces/default/configmaps/cm", "POST",
       "method POST not supported for fake client"},
      {"/api/v1/pods", "GET", "failed to parse path: api/v1/pods"},
      {"/apis/apps", "GET", "failed to parse path: apis/apps"},
      {"/version", "GET", "failed to parse path: version"},
  };
  for (const Case& c : cases) {
    auto [body, refused] = client.RawAbsPath(ctx_, c.path, c.method, "");
    EXPECT_EQ(refused.message(), c.error) << c.path;
  }

  // A resource discovery does not know gets its kind from its name; the request still goes out.
  auto [unknown_body, unknown] =
      client.RawAbsPath(ctx_, "/api/v1/namespaces/default/services/web", "GET", "");
  // The odd spelling is intended: the derived kind drops the final "es" of "services" and
  // capitalises the rest, which gives "Servic".
  EXPECT_TRUE(unknown.message().starts_with("failed to get resource v1/Servic/web: "))
      << unknown.message();
  EXPECT_TRUE(platform::kube::IsNotFound(unknown));
}

// A resolver that gives the same ConfigMap answer whatever it is asked, so a test can tell whether
// the client consults it. It has no cache to hand out and drops change callbacks, so it suits only
// tests that need neither.
class FixedDiscovery final : public IDiscovery {
 public:
  std::shared_ptr<MemCacheClient> CachedDiscoveryInterface() const override { return nullptr; }
  Result<ResourceMap> FindResources(std::string_view, std::string_view, std::string_view,
                                    std::string_view) override {
    return ResourceMap{};
  }
  Result<GroupVersionKind> GetGVKFromGVR(const GroupVersionResource&) override {
    return GroupVersionKind{"", "v1", "ConfigMap"};
  }
  Result<GroupVersionResource> GetGVRFromGVK(const GroupVersionKind&) override {
    return GroupVersionResource{"", "v1", "configmaps"};
  }
  void OnChanged(std::function<void()>) override {}
  Result<json> OpenAPISchema() override { return json::object(); }
};

TEST_F(DynamicClientTest, SetDiscoveryReplacesTheResolver) {
  Interface& client = New();
  ASSERT_TRUE(server_->Create(kConfigMap));
  auto fixed = std::make_shared<FixedDiscovery>();
  client.SetDiscovery(fixed);
  EXPECT_EQ(client.Discovery(), fixed);
  // Neither this group nor this kind exists on the server. The call can only succeed if the
  // client, already built with its own resolver, now asks the replacement, which maps the names to
  // v1 configmaps.
  auto got = client.GetResource(ctx_, "example.io/v1", "Anything", "default", "cm", {});
  ASSERT_TRUE(got) << got.error().message();
  EXPECT_EQ((*got)["kind"], "ConfigMap");
}

TEST_F(DynamicClientTest, DynamicInformerFactoryListsAnyResource) {
  New();
  // Created before the informer starts, so the object is already part of its first list.
  ASSERT_TRUE(server_->Create(kConfigMap));
  // The informer factory and the getters used below are reached through the concrete class. A cast
  // to a reference throws if NewClient ever returns another type, which fails the test.
  auto& client = dynamic_cast<Client&>(*client_);
  auto factory = client.NewDynamicSharedInformerFactory(Duration::zero());
  // The informer has to be requested before Start, which launches the informers registered with
  // the factory by then. One request therefore gives one entry in the sync result.
  auto informer = factory->InformerFor({"", "v1", "configmaps", "ConfigMap", true});
  factory->Start(ctx_);
  auto synced = factory->WaitForCacheSync(ctx_);
  ASSERT_EQ(synced.size(), 1u);
  EXPECT_TRUE(synced.begin()->second);
  // The local store is read only after the sync has been confirmed; before that it could still be
  // empty.
  EXPECT_EQ(informer->GetIndexer()->List().size(), 1u);
  // The clientset is compared by its underlying implementation, which shows that the client kept
  // the one it was given instead of building another.
  EXPECT_EQ(client.GetKubeClient().Impl(), kube_->Impl());
  EXPECT_EQ(client.GetDynamicInterface(), dyn_);
}

}  // namespace
}  // namespace velmora::pkg::clients::dclient
