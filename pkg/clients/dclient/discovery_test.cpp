/*
 * Exercises the discovery service and its memory cache against a scripted server held in memory.
 * The fake serves group and resource lists, fails on demand and counts requests, so tests can tell
 * a cached answer from a refill. The fixture builds cache and service on first use over the
 * current fake, and captures log output as JSON for checks on messages and levels. Tests cover
 * pattern search, translation in both directions, retry rules, error screening, definition events
 * and cache lifetime. Several expected counts depend on how many times one attempt asks for the
 * groups.
 */
#include "pkg/clients/dclient/discovery.h"

#include <gtest/gtest.h>

#include <atomic>
#include <deque>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <thread>
#include <utility>

#include "pkg/clients/testing/fake.h"
#include "pkg/logging/logging.h"
#include "pkg/logging/testing.h"

namespace velmora::pkg::clients::dclient {
namespace {

using nlohmann::json;
using platform::apimachinery::GroupVersionKind;
using platform::apimachinery::GroupVersionResource;

// An empty group or version stands for a list entry that names none, so the code under test has to
// fall back to the list's.
APIResource R(std::string name, std::string kind, std::string singular = "", std::string group = "",
              std::string version = "") {
  APIResource r;
  r.name = std::move(name);
  r.kind = std::move(kind);
  r.singular_name = std::move(singular);
  r.group = std::move(group);
  r.version = std::move(version);
  return r;
}

APIGroup Group(std::string name, std::vector<std::string> versions, std::string preferred) {
  APIGroup g;
  g.name = name;
  auto gv = [&](const std::string& v) {
    // The core group has an empty name and its group/version is the bare version: "v1", not "/v1".
    return GroupVersionForDiscovery{name.empty() ? v : name + "/" + v, v};
  };
  for (const std::string& v : versions) {
    g.versions.push_back(gv(v));
  }
  g.preferred_version = gv(preferred);
  return g;
}

// A server's discovery documents, with failures to script; counts what it is asked.
class ScriptedDiscovery : public testing::FakeDiscovery {
 public:
  // The data is built around ambiguities: deployments exist in two groups, both scale subresources
  // name a group and version themselves, x.example.io lists v1beta1 before its preferred v1, and
  // two lists hold a resource called pods with different kinds.
  ScriptedDiscovery() {
    groups = {Group("", {"v1"}, "v1"), Group("apps", {"v1"}, "v1"),
              Group("extensions", {"v1beta1"}, "v1beta1"),
              Group("x.example.io", {"v1beta1", "v1"}, "v1"),
              Group("metrics.k8s.io", {"v1beta1"}, "v1beta1")};
    lists["v1"] = {"v1",
                   {R("pods", "Pod", "pod"), R("pods/status", "Pod"), R("services", "Service"),
                    R("namespaces", "Namespace", "namespace")}};
    lists["apps/v1"] = {
        "apps/v1",
        {R("deployments", "Deployment", "deployment"), R("deployments/status", "Deployment"),
         R("deployments/scale", "Scale", "", "autoscaling", "v1")}};
    lists["extensions/v1beta1"] = {"extensions/v1beta1",
                                   {R("deployments", "Deployment", "deployment"),
                                    R("deployments/scale", "Scale", "", "extensions", "v1beta1")}};
    lists["x.example.io/v1beta1"] = {"x.example.io/v1beta1", {R("things", "Thing", "thing")}};
    lists["x.example.io/v1"] = {"x.example.io/v1", {R("things", "Thing", "thing")}};
    lists["metrics.k8s.io/v1beta1"] = {"metrics.k8s.io/v1beta1", {R("pods", "PodMetrics")}};
  }

  Result<std::vector<APIGroup>> ServerGroups(const Context&) override {
    // Counted before a scripted error is looked for, so failed requests are included. Tests use
    // the number as a measure of how often the cache went to the server.
    ++group_calls;
    std::lock_guard lock(mu);
    if (!group_errors.empty()) {
      Error err = group_errors.front();
      group_errors.pop_front();
      return Fail(err);
    }
    return groups;
  }

  Result<APIResourceList> ServerResourcesForGroupVersion(const Context&,
                                                         std::string_view gv) override {
    std::lock_guard lock(mu);
    // A scripted failure takes precedence over a list stored for the same group/version, so a test
    // can break one without removing its data.
    if (auto it = failing.find(std::string(gv)); it != failing.end()) {
      return Fail(it->second);
    }
    if (auto it = lists.find(std::string(gv)); it != lists.end()) {
      return it->second;
    }
    return Fail(Error::Format("the server could not find the requested resource ({})", gv));
  }

  Result<json> OpenAPISchema(const Context&) override {
    // The counter also numbers the document through "served", which lets a test see which fetch an
    // answer came from. Failed fetches use up a number too.
    ++openapi_calls;
    std::lock_guard lock(mu);
    if (openapi_error) {
      // The exchange clears the error as it is returned, so the fetch after it succeeds.
      return Fail(std::exchange(openapi_error, Error()));
    }
    return json{{"swagger", "2.0"}, {"served", openapi_calls.load()}};
  }

  std::mutex mu;
  Error openapi_error;  // guarded by mu; fails the next fetch
  std::atomic<int> openapi_calls{0};
  std::vector<APIGroup> groups;                  // guarded by mu
  std::map<std::string, APIResourceList> lists;  // guarded by mu
  std::map<std::string, Error> failing;          // guarded by mu
  std::deque<Error> group_errors;                // guarded by mu; one per call, then success
  std::atomic<int> group_calls{0};
};

class DiscoveryTest : public ::testing::Test {
 protected:
  // Verbosity 6 is needed for the matching and parent lines logged at that level, and the JSON
  // format for Lines, which parses what was captured.
  void SetUp() override { ASSERT_FALSE(logging::Setup("json", "", 6, true)); }

  // Built on first use so that a test can script or replace the fake beforehand. Resetting
  // service_ is enough to get a new cache as well, since both are created here; cache_ stays null
  // until the first call.
  ServerResources& Service() {
    if (!service_) {
      cache_ = std::make_shared<MemCacheClient>(fake_, Context::Background());
      service_ = std::make_unique<ServerResources>(cache_);
    }
    return *service_;
  }

  // Parses each captured line and keeps those whose message is exactly equal, so the size of the
  // result counts the occurrences.
  std::vector<json> Lines(std::string_view message) const {
    std::vector<json> out;
    for (const std::string& line : capture_.Lines()) {
      json doc = json::parse(line);
      if (doc.value("message", "") == message) {
        out.push_back(std::move(doc));
      }
    }
    return out;
  }

  logging::testing::Capture capture_;
  std::shared_ptr<ScriptedDiscovery> fake_ = std::make_shared<ScriptedDiscovery>();
  std::shared_ptr<MemCacheClient> cache_;
  std::unique_ptr<ServerResources> service_;
};

TEST_F(DiscoveryTest, FindResourcesByPatterns) {
  using Key = TopLevelApiDescription;
  const Key apps{{"apps", "v1"}, "Deployment", "deployments", ""};
  const Key ext{{"extensions", "v1beta1"}, "Deployment", "deployments", ""};
  struct Case {
    std::string kind;
    std::string sub;
    std::map<Key, std::string> want;  // key -> the API resource's name
  };
  const Case cases[] = {
      {"Deployment", "", {{apps, "deployments"}, {ext, "deployments"}}},
      // Each scale subresource is paired with the parent of its own group/version.
      {"Deployment",
       "scale",
       {{apps.WithSubResource("scale"), "deployments/scale"},
        {ext.WithSubResource("scale"), "deployments/scale"}}},
      {"Deployment",
       "*",
       {{apps.WithSubResource("status"), "deployments/status"},
        {apps.WithSubResource("scale"), "deployments/scale"},
        {ext.WithSubResource("scale"), "deployments/scale"}}},
      {"Pod", "status", {{Key{{"", "v1"}, "Pod", "pods", "status"}, "pods/status"}}},
      {"Thin?",
       "",
       {{Key{{"x.example.io", "v1beta1"}, "Thing", "things", ""}, "things"},
        {Key{{"x.example.io", "v1"}, "Thing", "things", ""}, "things"}}},
  };
  // The cases share one service, and each of them finds something at the first attempt, so no
  // invalidation happens between them.
  for (const Case& c : cases) {
    auto found = Service().FindResources("*", "*", c.kind, c.sub);
    ASSERT_TRUE(found) << c.kind << "/" << c.sub << ": " << found.error().message();
    std::map<Key, std::string> got;
    for (const auto& [key, resource] : *found) {
      got.emplace(key, resource.name);
    }
    EXPECT_EQ(got, c.want) << c.kind << "/" << c.sub;
  }
  auto scale = Service().FindResources("*", "*", "Deployment", "scale");
  ASSERT_TRUE(scale);
  // Both scale entries have the same resource name; the group shows that the extensions key holds
  // the extensions entry and not the one from apps.
  EXPECT_EQ(scale->at(ext.WithSubResource("scale")).group, "extensions");
  EXPECT_EQ(ext.WithSubResource("scale").ResourceSubresource(), "deployments/scale");
  EXPECT_EQ(apps.ResourceSubresource(), "deployments");
}

TEST_F(DiscoveryTest, FindResourcesEverythingHoldsMainAndSubresources) {
  auto all = Service().FindResources("*", "*", "*", "*");
  ASSERT_TRUE(all) << all.error().message();
  size_t main = 0;
  size_t subs = 0;
  // Main entries have an empty SubResource in their key, which is what tells the two sorts apart
  // in the merged map.
  for (const auto& [key, resource] : *all) {
    (key.SubResource.empty() ? main : subs)++;
  }
  // pods, services, namespaces, 2x deployments, 2x things, metrics pods.
  EXPECT_EQ(main, 8u);
  // pods/status, apps deployments/status and /scale, extensions deployments/scale.
  EXPECT_EQ(subs, 4u);
  // "v?" matches v1, and the empty subresource pattern leaves out status and scale, so deployments
  // is the single entry.
  auto only_apps = Service().FindResources("apps", "v?", "*", "");
  ASSERT_TRUE(only_apps);
  EXPECT_EQ(only_apps->size(), 1u);
}

TEST_F(DiscoveryTest, FindResourcesRetriesOnceThenNotFound) {
  auto found = Service().FindResources("*", "*", "Widget", "");
  ASSERT_FALSE(found);
  EXPECT_EQ(found.error().message(), "resource not found");
  // One request for the first search and one for the repeat after the invalidation.
  EXPECT_EQ(fake_->group_calls, 2);

  // A kind that appears before the retry is found by it.
  fake_->group_calls = 0;
  fake_->lists["x.example.io/v1"].resources.push_back(R("widgets", "Widget"));
  found = Service().FindResources("*", "*", "Widget", "");
  ASSERT_TRUE(found) << found.error().message();
  EXPECT_EQ(found->size(), 1u);
  // The previous lookup left the cache filled without Widget. The first search is answered from it
  // without a request, and the repeat after the invalidation makes the one counted here.
  EXPECT_EQ(fake_->group_calls, 1);
}

TEST_F(DiscoveryTest, GetGVRFromGVK) {
  struct Case {
    GroupVersionKind gvk;
    GroupVersionResource want;
  };
  const Case cases[] = {
      {{"apps", "v1", "Deployment"}, {"apps", "v1", "deployments"}},
      {{"", "", "Pod"}, {"", "v1", "pods"}},
      {{"", "v1", "Pod/status"}, {"", "v1", "pods/status"}},
      {{"", "v1", "Pod/Status"}, {"", "v1", "pods/status"}},
      {{"apps", "v1", "Deployment/scale"}, {"autoscaling", "v1", "deployments/scale"}},
      {{"extensions", "v1beta1", "deployment"}, {"extensions", "v1beta1", "deployments"}},
      // Without a version the group's preferred one, with one that version.
      {{"", "", "Thing"}, {"x.example.io", "v1", "things"}},
      {{"x.example.io", "v1beta1", "Thing"}, {"x.example.io", "v1beta1", "things"}},
      // A kind only subresources serve: the first in discovery order, by its full name.
      {{"", "", "Scale"}, {"autoscaling", "v1", "deployments/scale"}},
  };
  // The table covers lookup by singular name, a subresource written in capitals, and subresources
  // whose own group differs from the one asked for: Deployment/scale in apps/v1 answers with
  // autoscaling/v1.
  for (const Case& c : cases) {
    auto gvr = Service().GetGVRFromGVK(c.gvk);
    ASSERT_TRUE(gvr) << c.gvk.String() << ": " << gvr.error().message();
    EXPECT_EQ(*gvr, c.want) << c.gvk.String();
  }
}

TEST_F(DiscoveryTest, FindResourceGivesTheParentOfSubresources) {
  auto scale = Service().FindResource("", "Scale");
  ASSERT_TRUE(scale) << scale.error().message();
  ASSERT_TRUE(scale->parent);
  EXPECT_EQ(scale->parent->name, "deployments");
  // This line is logged when a bare kind turns out to be served by subresources alone. It is
  // counted before the next lookup, which finds its parent by another path.
  EXPECT_EQ(Lines("parent API resource").size(), 1u);

  auto status = Service().FindResource("v1", "Pod/status");
  ASSERT_TRUE(status);
  ASSERT_TRUE(status->parent);
  EXPECT_EQ(status->parent->name, "pods");
  // The pods/status entry names no version, so v1 here was filled in from its list.
  EXPECT_EQ(status->resource.version, "v1");

  auto plain = Service().FindResource("apps/v1", "Deployment");
  ASSERT_TRUE(plain);
  EXPECT_FALSE(plain->parent);
}

TEST_F(DiscoveryTest, KindResolutionFailures) {
  struct Case {
    std::string gv;
    std::string kind;
    std::string error;
  };
  const Case cases[] = {
      {"", "Widget", "kind 'Widget' not found in groupVersion ''"},
      {"apps/v1", "Pod", "kind 'Pod' not found in groupVersion 'apps/v1'"},
      {"v1", "Pod/exec", "resource not found for kind Pod/exec"},
      {"v1", "Widget/status", "kind 'Widget' not found in groupVersion 'v1'"},
  };
  for (const Case& c : cases) {
    // Reset for each case to count that lookup alone. One request is allowed because the first
    // case has to fill the cache.
    fake_->group_calls = 0;
    auto resolved = Service().FindResource(c.gv, c.kind);
    ASSERT_FALSE(resolved) << c.kind;
    EXPECT_EQ(resolved.error().message(), c.error);
    // The first attempt filled the cache; a fresh cache is not asked again.
    EXPECT_LE(fake_->group_calls, 1) << c.kind;
  }
  // Of the four cases only Widget/status fails while resolving its parent; for Pod/exec the Pod is
  // found and the subresource is missing.
  EXPECT_EQ(Lines("Unable to find parent resource").size(), 1u);
  auto gvr = Service().GetGVRFromGVK({"", "", "Widget"});
  ASSERT_FALSE(gvr);
  auto schema = Lines("schema not found");
  ASSERT_EQ(schema.size(), 1u);
  // The empty group and version still leave their slash in the logged text.
  EXPECT_EQ(schema[0]["gvk"], "/, Kind=Widget");
}

TEST_F(DiscoveryTest, ResolutionRetriesOnlyWhenTheCacheIsNotFresh) {
  // The first attempt's fillings (preferred, then all) fail, so the cache stays stale and the
  // retry fills it.
  fake_->group_errors = {Error("connection refused"), Error("connection refused")};
  auto resolved = Service().FindResource("", "Pod");
  ASSERT_TRUE(resolved) << resolved.error().message();
  // Two failed requests in the first attempt, then one in the retry, whose single filling serves
  // both the preferred and the complete lists.
  EXPECT_EQ(fake_->group_calls, 3);
}

TEST_F(DiscoveryTest, GetGVKFromGVR) {
  struct Case {
    GroupVersionResource gvr;
    GroupVersionKind want;
    std::string error;
  };
  const Case cases[] = {
      {{"apps", "v1", "deployments"}, {"apps", "v1", "Deployment"}, ""},
      {{"", "v1", "pods"}, {"", "v1", "Pod"}, ""},
      // A resource naming its own group and version answers with them.
      {{"apps", "v1", "deployments/scale"}, {"autoscaling", "v1", "Scale"}, ""},
      {{"", "v1", "widgets"}, {}, "resource widgets not found in group v1"},
      {{"apps", "v2", "deployments"}, {}, "resource deployments not found in group apps/v2"},
  };
  // The missing resources fail without a retry, since the cache is fresh by then. The version has
  // to match as well: deployments exists in apps/v1 and is not found for apps/v2.
  for (const Case& c : cases) {
    auto gvk = Service().GetGVKFromGVR(c.gvr);
    if (c.error.empty()) {
      ASSERT_TRUE(gvk) << c.gvr.String() << ": " << gvk.error().message();
      EXPECT_EQ(*gvk, c.want);
    } else {
      ASSERT_FALSE(gvk) << c.gvr.String();
      EXPECT_EQ(gvk.error().message(), c.error);
    }
  }
}

TEST_F(DiscoveryTest, GetGVKFromGVRReturnsTheFirstErrorWhenTheRetryFails) {
  fake_->group_errors = {Error("first failure"), Error("second failure")};
  auto gvk = Service().GetGVKFromGVR({"", "v1", "pods"});
  ASSERT_FALSE(gvk);
  EXPECT_EQ(gvk.error().message(), "first failure");
  // This lookup asks for the complete lists alone, hence one request per attempt, where resolving
  // a kind makes two while the cache cannot be filled.
  EXPECT_EQ(fake_->group_calls, 2);
}

TEST_F(DiscoveryTest, ScreeningOfDiscoveryErrors) {
  struct Case {
    std::string name;
    std::map<std::string, Error> failing;
    std::string groups_error;
    std::string want_error;  // of resolving Pod; empty: resolves
    std::string log;         // the line logged
    int verbosity;           // of that line; -1 for error level
  };
  // Failed groups leave the core list intact and Pod resolves. An empty response or a server that
  // is not ready is screened out too but leaves no lists, so the error is "not found"; any other
  // error is returned itself.
  const Case cases[] = {
      {"metrics group",
       {{"metrics.k8s.io/v1beta1", Error("503")}},
       "",
       "",
       "failed to retrieve metrics API group",
       3},
      {"other group",
       {{"x.example.io/v1", Error("503")}},
       "",
       "",
       "failed to retrieve API group",
       -1},
      {"empty response",
       {},
       "Got empty response for: v1",
       "kind 'Pod' not found in groupVersion ''",
       "",
       0},
      {"server not ready",
       {},
       "the server is currently unable to handle the request",
       "kind 'Pod' not found in groupVersion ''",
       "failed to find preferred resource version",
       3},
      {"other error",
       {},
       "connection refused",
       "connection refused",
       "failed to find preferred resource version",
       -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fake_ = std::make_shared<ScriptedDiscovery>();
    fake_->failing = c.failing;
    // Every filling fails alike, the retry's too (two questions per attempt).
    for (int i = 0; i < 4 && !c.groups_error.empty(); ++i) {
      fake_->group_errors.push_back(Error(c.groups_error));
    }
    // Drops the service over the previous fake, so the next Service() call builds a new cache over
    // the one just created.
    service_.reset();
    capture_.Clear();
    auto resolved = Service().FindResource("", "Pod");
    if (c.want_error.empty()) {
      ASSERT_TRUE(resolved) << resolved.error().message();
      EXPECT_EQ(resolved->gvr, (GroupVersionResource{"", "v1", "pods"}));
    } else {
      ASSERT_FALSE(resolved);
      EXPECT_EQ(resolved.error().message(), c.want_error);
    }
    // An empty response must leave no trace in the log at all, not merely lack one particular
    // message.
    if (c.log.empty()) {
      EXPECT_TRUE(capture_.Lines().empty());
      continue;
    }
    // The first matching line is enough, because a retry can log the same message again.
    auto lines = Lines(c.log);
    ASSERT_FALSE(lines.empty());
    if (c.verbosity < 0) {
      EXPECT_EQ(lines[0]["level"], "error");
    } else {
      EXPECT_EQ(lines[0]["v"], c.verbosity);
    }
    EXPECT_EQ(lines[0]["logger"], "dynamic-client");
    if (!c.failing.empty()) {
      EXPECT_EQ(lines[0]["gv"], c.failing.begin()->first);
    }
  }
}

TEST_F(DiscoveryTest, FindResourcesFailsOnDiscoveryErrorsButNotOnServerNotReady) {
  // Two errors are enough to fail both attempts, as pattern search makes one request in each.
  fake_->group_errors = {Error("connection refused"), Error("connection refused")};
  auto found = Service().FindResources("*", "*", "Pod", "");
  ASSERT_FALSE(found);
  EXPECT_EQ(found.error().message(), "connection refused");

  // A single error this time. The first search is let through with no lists and finds nothing, and
  // the repeat succeeds against the working server.
  fake_->group_errors = {Error("the server is currently unable to handle the request")};
  Service().CachedDiscoveryInterface()->Invalidate();
  capture_.Clear();
  found = Service().FindResources("*", "*", "Pod", "");
  ASSERT_TRUE(found) << found.error().message();
  auto lines = Lines("failed to find preferred resource version");
  // One line, from the first attempt. Its level is error because pattern search reports this
  // condition more loudly than kind resolution does.
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0]["level"], "error");
}

TEST_F(DiscoveryTest, DefinitionChangesInvalidateThenCallBack) {
  std::vector<bool> fresh_at_call;
  // Records the cache state as seen from inside a callback, which is what proves the order of
  // invalidation and callbacks.
  Service().OnChanged([&] { fresh_at_call.push_back(cache_->Fresh()); });
  int second = 0;
  Service().OnChanged([&] { ++second; });
  const json crd = {{"metadata", {{"name", "policyreports.wgpolicyk8s.io"}}}};
  struct Step {
    std::function<void()> fire;
    std::string logged;
    std::string invalidated;
  };
  const Step steps[] = {
      {[&] { Service().OnCRDAdd(crd); }, "CRD added", "Discovery cache invalidated after CRD add"},
      {[&] { Service().OnCRDUpdate(crd, crd); }, "CRD updated",
       "Discovery cache invalidated after CRD update"},
      {[&] { Service().OnCRDDelete(crd); }, "CRD deleted",
       "Discovery cache invalidated after CRD delete"},
      {[&] {
         Service().OnCRDDelete(platform::kube::informer::DeletedFinalStateUnknown{
             "policyreports.wgpolicyk8s.io", crd});
       },
       "CRD deleted", "Discovery cache invalidated after CRD delete"},
  };
  for (const Step& step : steps) {
    // Fills the cache again before each event; otherwise a callback would see it stale whether or
    // not that event had invalidated it.
    ASSERT_TRUE(Service().FindResource("", "Pod"));
    ASSERT_TRUE(cache_->Fresh());
    capture_.Clear();
    step.fire();
    auto lines = Lines(step.logged);
    ASSERT_EQ(lines.size(), 1u) << step.logged;
    // Holds for the tombstone step too, which shows that the name is read from the object inside
    // it.
    EXPECT_EQ(lines[0]["name"], "policyreports.wgpolicyk8s.io");
    EXPECT_EQ(lines[0]["namespace"], "");
    EXPECT_EQ(Lines(step.invalidated).size(), 1u);
  }
  // Four events, and the cache was stale at the time of each call.
  EXPECT_EQ(fresh_at_call, std::vector<bool>(4, false));
  EXPECT_EQ(second, 4);
}

TEST_F(DiscoveryTest, CallbackMayRegisterAnother) {
  int later = 0;
  Service().OnChanged([&] { Service().OnChanged([&] { ++later; }); });
  // The object has no metadata, so this also covers an event without a name. The first event
  // registers the inner callback but does not run it, because the list was copied before the
  // callbacks started.
  Service().OnCRDAdd(json::object());
  EXPECT_EQ(later, 0);
  Service().OnCRDAdd(json::object());
  // The second event runs the one inner callback registered so far and registers another, which
  // would take part from a third event on.
  EXPECT_EQ(later, 1);
}

TEST_F(DiscoveryTest, MemoryCacheFillsOnceAndKeepsFailedGroupsUntilInvalidated) {
  fake_->failing["x.example.io/v1"] = Error("boom");
  MemCacheClient cache(fake_, Context::Background());
  EXPECT_FALSE(cache.Fresh());
  std::vector<std::thread> askers;
  for (int i = 0; i < 4; ++i) {
    // The askers start against an empty cache and may overlap; one request in total shows that
    // they share a single filling.
    askers.emplace_back([&] { cache.ServerGroupsAndResources(); });
  }
  for (auto& t : askers) {
    t.join();
  }
  EXPECT_EQ(fake_->group_calls, 1);
  // A filling in which one group/version failed still counts as fresh.
  EXPECT_TRUE(cache.Fresh());

  // The server is healthy from here on, yet the failure is still reported, because it was stored
  // with the lists and stays until the invalidation below.
  fake_->failing.clear();
  CachedResources all = cache.ServerGroupsAndResources();
  EXPECT_EQ(all.failed.size(), 1u);
  EXPECT_EQ(all.failed.count("x.example.io/v1"), 1u);
  EXPECT_EQ(all.error.message(),
            "unable to retrieve the complete list of server APIs: x.example.io/v1: boom");

  cache.Invalidate();
  EXPECT_FALSE(cache.Fresh());
  all = cache.ServerGroupsAndResources();
  EXPECT_TRUE(all.failed.empty());
  EXPECT_FALSE(all.error);
  // One request for the first filling and one for the filling after the invalidation; the question
  // in between was answered from memory.
  EXPECT_EQ(fake_->group_calls, 2);
}

TEST_F(DiscoveryTest, OpenAPIDocumentIsAnsweredFromTheCacheUntilInvalidated) {
  fake_->openapi_error = Error("unavailable");
  Result<json> failed = Service().OpenAPISchema();
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message(), "unavailable");
  // A failure is not kept; the first document is, for every later question.
  for (int i = 0; i < 3; ++i) {
    Result<json> doc = Service().OpenAPISchema();
    ASSERT_TRUE(doc) << doc.error().message();
    // The failed fetch was number 1 and the first success number 2. Seeing 2 in each round means
    // the later questions did not reach the server.
    EXPECT_EQ((*doc)["served"], 2);
  }
  EXPECT_EQ(fake_->openapi_calls, 2);
  cache_->Invalidate();
  // A third fetch, so invalidating drops the schema document along with the resource lists.
  EXPECT_EQ((*Service().OpenAPISchema())["served"], 3);
}

TEST_F(DiscoveryTest, PreferredResourcesListEachResourceOnceAtThePreferredVersion) {
  MemCacheClient cache(fake_, Context::Background());
  CachedResources preferred = cache.ServerPreferredResources();
  ASSERT_FALSE(preferred.error);
  std::vector<std::string> lists;
  for (const APIResourceList& list : preferred.resources) {
    lists.push_back(list.group_version);
    for (const APIResource& r : list.resources) {
      // A slash would mark a subresource such as pods/status; the preferred lists are expected to
      // hold main resources alone.
      EXPECT_EQ(r.name.find('/'), std::string::npos) << r.name;
    }
  }
  // The order follows the server's groups, and x.example.io appears once, at v1, although its
  // v1beta1 list comes first and holds the same resource.
  EXPECT_EQ(lists, (std::vector<std::string>{"v1", "apps/v1", "extensions/v1beta1",
                                             "x.example.io/v1", "metrics.k8s.io/v1beta1"}));
}

}  // namespace
}  // namespace velmora::pkg::clients::dclient
