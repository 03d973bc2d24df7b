/*
 * Checks the discovery client and the two document parsers against fixed JSON. The client tests
 * start a local HTTP server with canned replies, build a client aimed at its URL and compare what
 * comes back; the parser test feeds JSON literals straight to the parse functions and needs no
 * server. Each client test keeps the server in a local variable, because it has to outlive the
 * requests. The replies are shaped so that one group/version fails and one resource exists in two
 * versions, which is what the partial and preferred listings must cope with.
 */
#include "pkg/clients/discovery.h"

#include <gtest/gtest.h>

#include "platform/kube/testing/test_server.h"

namespace velmora::pkg::clients {
namespace {

namespace kube = platform::kube;

// apps serves v1 (preferred) and v1beta1, which alone has "legacythings"; "broken" fails.
std::unique_ptr<kube::testing::TestServer> DiscoveryServer() {
  auto server = kube::testing::TestServer::Http();
  // The handler keeps the bare pointer, not a copy of the text, so a body must live as long as the
  // server. The string literals passed below do.
  auto json_reply = [](const char* body) {
    return [body](const httplib::Request&, httplib::Response& res) {
      res.set_content(body, "application/json");
    };
  };
  auto& s = server->server();
  // The core group comes from here and is absent from /apis, so the client has to merge two
  // sources to reach the three groups the test counts.
  s.Get("/api", json_reply(R"({"kind":"APIVersions","versions":["v1"]})"));
  s.Get("/api/v1", json_reply(R"({"groupVersion":"v1","resources":[
      {"name":"pods","namespaced":true,"kind":"Pod","verbs":["get","list"]},
      {"name":"pods/status","namespaced":true,"kind":"Pod"},
      {"name":"nodes","namespaced":false,"kind":"Node"}]})"));
  // v1beta1 is listed before v1 although v1 is preferred. A client that merely followed the listed
  // order would report deployments under v1beta1 and fail the preferred listing test.
  s.Get("/apis", json_reply(R"({"kind":"APIGroupList","groups":[
      {"name":"apps","versions":[{"groupVersion":"apps/v1beta1","version":"v1beta1"},
                                 {"groupVersion":"apps/v1","version":"v1"}],
       "preferredVersion":{"groupVersion":"apps/v1","version":"v1"}},
      {"name":"broken","versions":[{"groupVersion":"broken/v1","version":"v1"}],
       "preferredVersion":{"groupVersion":"broken/v1","version":"v1"}}]})"));
  s.Get("/apis/apps/v1", json_reply(R"({"groupVersion":"apps/v1","resources":[
      {"name":"deployments","namespaced":true,"kind":"Deployment"}]})"));
  // deployments repeats the v1 entry to exercise the removal of duplicates. legacythings is
  // cluster-scoped, so a namespaced listing has nothing left to take from this version.
  s.Get("/apis/apps/v1beta1", json_reply(R"({"groupVersion":"apps/v1beta1","resources":[
      {"name":"deployments","namespaced":true,"kind":"Deployment"},
      {"name":"legacythings","namespaced":false,"kind":"LegacyThing"}]})"));
  s.Get("/apis/broken/v1", [](const httplib::Request&, httplib::Response& res) {
    res.status = 503;
    res.set_content(R"({"kind":"Status","status":"Failure","reason":"ServiceUnavailable",
                        "message":"the backend is down","code":503})",
                    "application/json");
  });
  s.Get("/openapi/v3", json_reply(R"({"paths":{
      "api/v1":{"serverRelativeURL":"/openapi/v3/api/v1?hash=AB"},
      "apis/apps/v1":{"serverRelativeURL":"/openapi/v3/apis/apps/v1?hash=CD"}}})"));
  s.Get("/openapi/v3/apis/apps/v1", json_reply(R"({"openapi":"3.0.0","paths":{}})"));
  // Started once the routes are in place, since callers use the URL and send requests straight
  // away.
  server->Start();
  return server;
}

std::shared_ptr<DiscoveryInterface> ClientFor(const kube::testing::TestServer& server) {
  kube::RestConfig config;
  config.host = server.url();
  config.qps = -1;
  auto rest = kube::RestClient::New(config);
  // ASSERT_TRUE cannot be used here: it expands to a plain return, which a function returning a
  // value does not accept.
  EXPECT_TRUE(rest);
  return NewDiscoveryClient(*rest);
}

TEST(DiscoveryTest, PartialResultsKeepWhatSucceeded) {
  auto server = DiscoveryServer();
  auto discovery = ClientFor(*server);
  const Context ctx = Context::Background();

  auto all = discovery->ServerGroupsAndResources(ctx);
  ASSERT_TRUE(all.error);
  EXPECT_NE(all.error.message().find("broken/v1"), std::string::npos) << all.error.message();
  EXPECT_TRUE(kube::IsServiceUnavailable(all.error));
  // Groups come from the group lists, so broken counts even though reading its resources fails:
  // core, apps and broken make 3.
  ASSERT_EQ(all.groups.size(), 3u);
  EXPECT_EQ(all.resources.size(), 3u);  // v1, apps/v1beta1, apps/v1

  auto preferred = discovery->ServerPreferredResources(ctx);
  ASSERT_TRUE(preferred.error);
  ASSERT_EQ(preferred.resources.size(), 3u);
  EXPECT_EQ(preferred.resources[0].group_version, "v1");
  // The server lists three names for v1; without the subresource, pods and nodes remain.
  ASSERT_EQ(preferred.resources[0].resources.size(), 2u);  // pods/status left out
  // Deployments come from the preferred apps/v1; only the resource v1 lacks from v1beta1.
  EXPECT_EQ(preferred.resources[1].group_version, "apps/v1");
  EXPECT_EQ(preferred.resources[2].group_version, "apps/v1beta1");
  // This version serves two names, but deployments was already taken from apps/v1, so 2 - 1 = 1.
  ASSERT_EQ(preferred.resources[2].resources.size(), 1u);
  EXPECT_EQ(preferred.resources[2].resources[0].name, "legacythings");

  auto namespaced = discovery->ServerPreferredNamespacedResources(ctx);
  // Two lists rather than three: v1 loses nodes and keeps pods, while v1beta1 has just the
  // cluster-scoped legacythings left, and a list that ends up empty is dropped.
  ASSERT_EQ(namespaced.resources.size(), 2u);
  EXPECT_EQ(namespaced.resources[0].resources[0].name, "pods");
  EXPECT_EQ(namespaced.resources[1].resources[0].name, "deployments");
}

TEST(DiscoveryTest, OpenAPIV3IndexAndDocuments) {
  auto server = DiscoveryServer();
  // The discovery client is a temporary that is gone after this statement, so the OpenAPI client
  // must itself keep the REST client alive.
  auto openapi = ClientFor(*server)->OpenAPIV3();
  const Context ctx = Context::Background();
  auto paths = openapi->Paths(ctx);
  ASSERT_TRUE(paths) << paths.error().message();
  EXPECT_EQ(*paths, (std::map<std::string, std::string>{
                        {"api/v1", "/openapi/v3/api/v1?hash=AB"},
                        {"apis/apps/v1", "/openapi/v3/apis/apps/v1?hash=CD"}}));
  auto doc = openapi->Schema(ctx, "apis/apps/v1");
  ASSERT_TRUE(doc) << doc.error().message();
  EXPECT_EQ((*doc)["openapi"], "3.0.0");
  // A path that would climb out of /openapi/v3 is refused before any request.
  for (std::string_view path : {"../../api/v1", "apis/%2e%2e/v1", "apis//v1"}) {
    // The three paths cover literal parent segments, the same dots percent-encoded, and an empty
    // segment between two slashes.
    auto refused = openapi->Schema(ctx, path);
    EXPECT_FALSE(refused) << path;
  }
}

TEST(DiscoveryTest, LegacyClientServesTheSameDocuments) {
  auto server = DiscoveryServer();
  auto legacy = ClientFor(*server)->WithLegacy();
  ASSERT_NE(legacy, nullptr);
  auto list = legacy->ServerResourcesForGroupVersion(Context::Background(), "apps/v1");
  ASSERT_TRUE(list) << list.error().message();
  EXPECT_EQ(list->resources.at(0).name, "deployments");
}

TEST(DiscoveryTest, MalformedDocumentsAreErrors) {
  // A field of the wrong type fails the whole parse instead of being skipped or converted: an
  // object where the array of groups belongs, then a string where a boolean belongs.
  EXPECT_FALSE(ParseAPIGroupList(nlohmann::json::parse(R"({"groups":{}})")));
  EXPECT_FALSE(ParseAPIResourceList(
      nlohmann::json::parse(R"({"resources":[{"name":"x","namespaced":"yes"}]})")));
  // Absent fields are accepted, here kind, verbs and namespaced; a wrong type is what makes a
  // document malformed.
  auto ok = ParseAPIResourceList(nlohmann::json::parse(
      R"({"groupVersion":"v1","resources":[{"name":"pods","shortNames":["po"]}]})"));
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->resources[0].short_names, std::vector<std::string>{"po"});
}

}  // namespace
}  // namespace velmora::pkg::clients
