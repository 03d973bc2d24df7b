/*
 * Drives the resource client against an HTTP server inside the test process and checks the
 * requests it builds and the values or errors it hands back. An unscripted request is echoed as
 * JSON, so a test can read the method, path and parameters out of the client's own result, while
 * scripted replies bring about the error cases. The server's handler and the test body run on
 * different threads and share the scripts and the request log under one mutex. Routes have to be
 * registered before the server starts, but replies can be scripted at any later point before the
 * request they answer.
 */
#include "platform/kube/resource_client.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>
#include <mutex>

#include "platform/kube/errors.h"
#include "platform/kube/rest_client.h"
#include "platform/kube/testing/test_server.h"
#include "platform/kube/version.h"

namespace velmora::platform::kube {
namespace {

using nlohmann::json;
using ::testing::HasSubstr;
using testing::TestServer;

// Builds the JSON failure body that goes with a scripted error reply. The code is stored in the
// body only, so a caller also sets the HTTP status in the Reply. The reason is what tells two
// replies with the same code apart.
json Status(int code, std::string_view reason, std::string_view message) {
  return {{"kind", "Status"}, {"apiVersion", "v1"}, {"status", "Failure"},
          {"reason", reason}, {"code", code},       {"message", message}};
}

// One request as the handler received it. The query is held in params and is not part of path, and
// a multimap keeps a key that is sent more than once.
struct Seen {
  std::string method;
  std::string path;
  std::multimap<std::string, std::string> params;
  std::string content_type;
  std::string body;
};

// What a script sends back. An empty body is sent without a content type, which lets a test
// imitate an error that carries no Status object.
struct Reply {
  int status = 200;
  std::string body;
  httplib::Headers headers;
};

// A scripted API server: replies by "METHOD path", records every request. Unscripted paths get
// an echo of the request.
class FakeAPI {
 public:
  // The handler is built here but not yet registered; Start does that, so a test can put its own
  // routes first. It captures this, so the object must stay where it is while the server runs.
  FakeAPI() : server_(TestServer::Http()) {
    auto handler = [this](const httplib::Request& req, httplib::Response& res) {
      Seen seen{req.method, req.path, {}, req.get_header_value("Content-Type"), req.body};
      for (const auto& [k, v] : req.params) {
        seen.params.emplace(k, v);
      }
      // The reply is copied out under the lock and sent after the lock is released, so a later
      // Script call for the same key can't change a response being built.
      std::optional<Reply> reply;
      {
        std::lock_guard lock(mu_);
        // Logged before the script look-up, so echoed and scripted requests both count. A route
        // that a test registers itself bypasses this handler and leaves no entry.
        seen_.push_back(seen);
        // The key holds no query string, so one script such as "GET /version" answers that path
        // whatever parameters come with it.
        auto it = replies_.find(req.method + " " + req.path);
        if (it != replies_.end()) {
          reply = it->second;
        }
      }
      if (!reply) {
        json echo = {{"method", seen.method},
                     {"path", seen.path},
                     {"contentType", seen.content_type},
                     {"params", json::object()}};
        // push_back turns the missing entry into an array, so a parameter sent once is echoed as a
        // one-element array. That is why tests compare with json({"5"}) and not with "5".
        for (const auto& [k, v] : seen.params) {
          echo["params"][k].push_back(v);
        }
        // The body is echoed as a string, not as nested JSON, so a test has to parse it before
        // comparing. A request without a body has no "body" key in the echo.
        if (!seen.body.empty()) {
          echo["body"] = seen.body;
        }
        res.set_content(echo.dump(), "application/json");
        return;
      }
      res.status = reply->status;
      for (const auto& [k, v] : reply->headers) {
        res.set_header(k, v);
      }
      if (!reply->body.empty()) {
        res.set_content(reply->body, "application/json");
      }
    };
    catch_all_ = handler;
  }

  // Scripting the same key again replaces the earlier reply. The look-up happens when a request
  // arrives, so this also works after Start.
  void Script(const std::string& key, Reply reply) {
    std::lock_guard lock(mu_);
    replies_[key] = std::move(reply);
  }
  size_t Requests() {
    std::lock_guard lock(mu_);
    return seen_.size();
  }
  // Returns a copy taken under the lock, so a test can index into it while later requests are
  // added to the log.
  std::vector<Seen> Received() {
    std::lock_guard lock(mu_);
    return seen_;
  }
  // For routes of a test's own. They have to be added before Start, or the catch-all would match
  // first.
  httplib::Server& server() { return server_->server(); }
  // Routes match in registration order, so the scripted catch-all comes after a test's own.
  void Start() {
    auto& s = server_->server();
    s.Get(".*", catch_all_);
    s.Post(".*", catch_all_);
    s.Put(".*", catch_all_);
    s.Patch(".*", catch_all_);
    s.Delete(".*", catch_all_);
    server_->Start();
  }

  // Host and qps are overwritten whatever the caller passes; the other settings in config are
  // kept. Each call makes a new client for the same server.
  std::shared_ptr<RestClient> Client(RestConfig config = {}) {
    config.host = server_->url();
    config.qps = -1;
    return *RestClient::New(config);
  }

 private:
  std::unique_ptr<TestServer> server_;
  // Holds the handler between the constructor and Start, which registers it for five HTTP methods.
  httplib::Server::Handler catch_all_;
  std::mutex mu_;
  std::map<std::string, Reply> replies_;  // guarded by mu_
  std::vector<Seen> seen_;                // guarded by mu_
};

// The fields are group, version, plural resource, kind and whether the resource is namespaced. An
// empty group leads to /api/v1/..., a named one to /apis/apps/v1/....
const ResourceDescriptor kConfigMaps{"", "v1", "configmaps", "ConfigMap", true};
const ResourceDescriptor kDeployments{"apps", "v1", "deployments", "Deployment", true};
const ResourceDescriptor kCRDs{"apiextensions.k8s.io", "v1", "customresourcedefinitions",
                               "CustomResourceDefinition", false};

class ResourceClientTest : public ::testing::Test {
 protected:
  // gtest builds a new fixture for each test, so the scripts and the request log start out empty
  // and counts such as zero requests hold.
  void SetUp() override { api_.Start(); }
  FakeAPI api_;
  Context ctx_ = Context::Background();
};

TEST_F(ResourceClientTest, PathsAndParameters) {
  auto rest = api_.Client();
  auto cms = NewResourceClient(rest, kConfigMaps, "default");
  auto deps = NewResourceClient(rest, kDeployments, "prod");
  // The resource is not namespaced, so the namespace given here must be dropped: it may appear
  // neither in the path nor in Namespace().
  auto crds = NewResourceClient(rest, kCRDs, "ignored");

  EXPECT_EQ((*cms->Get(ctx_, "cm", {"5"}))["path"], "/api/v1/namespaces/default/configmaps/cm");
  EXPECT_EQ((*cms->Get(ctx_, "cm", {"5"}))["params"]["resourceVersion"], json({"5"}));
  EXPECT_EQ((*crds->Get(ctx_, "x.example.io", {}))["path"],
            "/apis/apiextensions.k8s.io/v1/customresourcedefinitions/x.example.io");
  EXPECT_EQ(crds->Namespace(), "");

  ListOptions list;
  list.label_selector = "app in (a,b),tier!=db";
  // Commas, equals signs and backslashes separate or escape terms in a field selector, so the
  // value needs a backslash before each. Here a,b=c\d becomes a\,b\=c\\d; unescaped, the comma
  // would start a second term.
  list.field_selector = FieldSelectorEquals("metadata.name", "a,b=c\\d");
  list.limit = 50;
  // The token holds query syntax on purpose. Without percent-encoding the server would read
  // continue=tok and a separate parameter x=1.
  list.continue_token = "tok&x=1";
  json listed = *deps->List(ctx_, list);
  EXPECT_EQ(listed["path"], "/apis/apps/v1/namespaces/prod/deployments");
  EXPECT_EQ(listed["params"]["labelSelector"], json({"app in (a,b),tier!=db"}));
  EXPECT_EQ(listed["params"]["fieldSelector"], json({"metadata.name=a\\,b\\=c\\\\d"}));
  EXPECT_EQ(listed["params"]["limit"], json({"50"}));
  EXPECT_EQ(listed["params"]["continue"], json({"tok&x=1"}));
  // An empty namespace on a namespaced resource drops the namespaces segment, which lists across
  // the whole cluster.
  EXPECT_EQ((*NewResourceClient(rest, kConfigMaps, "")->List(ctx_, {}))["path"],
            "/api/v1/configmaps");

  json deployment = {{"metadata", {{"name", "web"}, {"namespace", "prod"}}}, {"spec", {}}};
  CreateOptions write;
  write.dry_run = {"All"};
  write.field_manager = "velmora-init";
  json created = *deps->Create(ctx_, deployment, write);
  EXPECT_EQ(created["method"], "POST");
  EXPECT_EQ(created["params"]["dryRun"], json({"All"}));
  // Parsing the echoed string back shows that the object was sent unchanged, with no field added
  // or lost.
  EXPECT_EQ(json::parse(created["body"].get<std::string>()), deployment);
  // Update is given no name, so the last path segment has to come from metadata.name in the
  // object.
  EXPECT_EQ((*deps->Update(ctx_, deployment, {}))["path"],
            "/apis/apps/v1/namespaces/prod/deployments/web");
  json status = *deps->UpdateStatus(ctx_, deployment, {});
  EXPECT_EQ(status["method"], "PUT");
  EXPECT_EQ(status["path"], "/apis/apps/v1/namespaces/prod/deployments/web/status");
}

TEST_F(ResourceClientTest, PatchesDeletesAndApply) {
  auto cms = NewResourceClient(api_.Client(), kConfigMaps, "default");
  struct Case {
    PatchType type;
    const char* content_type;
  };
  // The patch type shows up in the Content-Type header; the method and the body passed in are the
  // same for the three cases.
  for (const Case& c :
       {Case{PatchType::kJSON, "application/json-patch+json"},
        Case{PatchType::kMerge, "application/merge-patch+json"},
        Case{PatchType::kStrategicMerge, "application/strategic-merge-patch+json"}}) {
    json patched = *cms->Patch(ctx_, "cm", c.type, "{}", {});
    EXPECT_EQ(patched["method"], "PATCH");
    EXPECT_EQ(patched["contentType"], c.content_type);
  }
  // The trailing argument names a subresource, which is appended after the object's name in the
  // path.
  json sub = *cms->Patch(ctx_, "cm", PatchType::kMerge, "{}", {}, "status");
  EXPECT_EQ(sub["path"], "/api/v1/namespaces/default/configmaps/cm/status");

  // Apply reads the name from the object's metadata. The options give the field manager and force,
  // and both must arrive as query parameters.
  json applied = *cms->Apply(ctx_, {{"metadata", {{"name", "cm"}}}, {"data", {{"k", "v"}}}},
                             {"velmora-init", true, {}});
  EXPECT_EQ(applied["contentType"], "application/apply-patch+yaml");
  EXPECT_EQ(applied["params"]["fieldManager"], json({"velmora-init"}));
  EXPECT_EQ(applied["params"]["force"], json({"true"}));
  EXPECT_THAT(cms->Apply(ctx_, {{"metadata", {{"name", "cm"}}}}, {}).error().message(),
              HasSubstr("fieldManager is required"));
  PatchOptions forced;
  // Force is accepted with Apply above but refused with a merge patch. The server would echo this
  // request with success, so the failure has to come from the client.
  forced.force = true;
  EXPECT_FALSE(cms->Patch(ctx_, "cm", PatchType::kMerge, "{}", forced));

  DeleteOptions del;
  del.grace_period_seconds = 0;
  del.propagation_policy = "Foreground";
  del.preconditions = Preconditions{std::nullopt, std::string("7")};
  // Delete returns an Error, which converts to true on failure, whereas a Result converts to true
  // on success. EXPECT_FALSE therefore means the delete worked here, but that the patch failed
  // just above.
  EXPECT_FALSE(cms->Delete(ctx_, "cm", del));
  // The path ends at the resource with no object name, so the delete of cm above doesn't match it
  // and the collection delete does.
  api_.Script("DELETE /api/v1/namespaces/default/configmaps",
              {404, Status(404, "NotFound", "nothing").dump(), {}});
  ListOptions sel;
  sel.label_selector = "a=b";
  EXPECT_TRUE(IsNotFound(cms->DeleteCollection(ctx_, del, sel)));
}

// Each verb beyond the common ones reaches its own subresource with its own HTTP method.
TEST_F(ResourceClientTest, VerbsReachTheirSubresources) {
  auto rest = api_.Client();
  const ResourceDescriptor pods_d{"", "v1", "pods", "Pod", true};
  auto pods = NewResourceClient(rest, pods_d, "team");
  auto deps = NewResourceClient(rest, kDeployments, "prod");
  // Rollback is tested through the extensions/v1beta1 group, so this client differs from deps in
  // group and version but shares its resource and namespace.
  auto legacy =
      NewResourceClient(rest, {"extensions", "v1beta1", "deployments", "Deployment", true}, "prod");
  auto accounts =
      NewResourceClient(rest, {"", "v1", "serviceaccounts", "ServiceAccount", true}, "team");
  auto namespaces = NewResourceClient(rest, {"", "v1", "namespaces", "Namespace", false});
  auto nodes = NewResourceClient(rest, {"", "v1", "nodes", "Node", false});
  auto csrs = NewResourceClient(rest, {"certificates.k8s.io", "v1", "certificatesigningrequests",
                                       "CertificateSigningRequest", false});
  const json pod = {{"metadata", {{"name", "web"}}}};
  const json eviction = {{"metadata", {{"name", "web"}, {"namespace", "team"}}}};

  // One verb and the request it must produce. The call is stored as a function so that requests go
  // out in table order, when the loop runs, and not while the table is built.
  struct Case {
    std::string name;
    std::function<Result<json>()> call;
    std::string method;
    std::string path;
    std::string content_type;
    std::string api_version;  // of the body sent, where the verb sets one
  };
  // Lets verbs that return just an Error fit the table's common return type. Success becomes an
  // empty object with no echo in it, so these cases are checked through the request log.
  auto error_only = [](Error err) -> Result<json> {
    return err ? Result<json>(Fail(err)) : Result<json>(json::object());
  };
  // Order matters: the request log is compared with this table index by index, so each entry must
  // send exactly one request. The lambdas hold the clients by reference and must run while those
  // are in scope.
  const std::vector<Case> cases = {
      {"Bind",
       [&] {
         return error_only(pods->Bind(
             ctx_, {{"metadata", {{"name", "web"}}}, {"target", {{"name", "node-1"}}}}, {}));
       },
       "POST", "/api/v1/namespaces/team/pods/web/binding", "application/json", ""},
      {"Evict", [&] { return error_only(pods->Evict(ctx_, eviction)); }, "POST",
       "/api/v1/namespaces/team/pods/web/eviction", "application/json", "policy/v1beta1"},
      {"EvictV1", [&] { return error_only(pods->EvictV1(ctx_, eviction)); }, "POST",
       "/api/v1/namespaces/team/pods/web/eviction", "application/json", "policy/v1"},
      {"EvictV1beta1", [&] { return error_only(pods->EvictV1beta1(ctx_, eviction)); }, "POST",
       "/api/v1/namespaces/team/pods/web/eviction", "application/json", "policy/v1beta1"},
      {"UpdateEphemeralContainers",
       [&] { return pods->UpdateEphemeralContainers(ctx_, "web", pod, {}); }, "PUT",
       "/api/v1/namespaces/team/pods/web/ephemeralcontainers", "application/json", ""},
      {"UpdateResize", [&] { return pods->UpdateResize(ctx_, "web", pod, {}); }, "PUT",
       "/api/v1/namespaces/team/pods/web/resize", "application/json", ""},
      {"ApplyStatus",
       [&] {
         return pods->ApplyStatus(ctx_, pod, {"velmora", true, {}});
       },
       "PATCH", "/api/v1/namespaces/team/pods/web/status", "application/apply-patch+yaml", ""},
      {"GetScale", [&] { return deps->GetScale(ctx_, "web", {}); }, "GET",
       "/apis/apps/v1/namespaces/prod/deployments/web/scale", "", ""},
      {"UpdateScale",
       [&] {
         return deps->UpdateScale(ctx_, "web", {{"spec", {{"replicas", 2}}}}, {});
       },
       "PUT", "/apis/apps/v1/namespaces/prod/deployments/web/scale", "application/json", ""},
      {"ApplyScale",
       [&] {
         return deps->ApplyScale(ctx_, "web", {{"spec", {{"replicas", 2}}}},
                                 {"velmora", false, {}});
       },
       "PATCH", "/apis/apps/v1/namespaces/prod/deployments/web/scale",
       "application/apply-patch+yaml", ""},
      {"Rollback",
       [&] {
         // The rollback object carries its name at the top level, not under metadata, and the path
         // must still end in deployments/web/rollback.
         return error_only(legacy->Rollback(ctx_, {{"name", "web"}}, {}));
       },
       "POST", "/apis/extensions/v1beta1/namespaces/prod/deployments/web/rollback",
       "application/json", ""},
      {"CreateToken",
       [&] {
         return accounts->CreateToken(ctx_, "builder", {{"spec", json::object()}}, {});
       },
       "POST", "/api/v1/namespaces/team/serviceaccounts/builder/token", "application/json", ""},
      {"Finalize",
       [&] {
         // The namespace to finalize is the object itself, so its name follows the resource in the
         // path and no further namespace segment is added.
         return namespaces->Finalize(ctx_, {{"metadata", {{"name", "old"}}}}, {});
       },
       "PUT", "/api/v1/namespaces/old/finalize", "application/json", ""},
      {"PatchStatus", [&] { return nodes->PatchStatus(ctx_, "node-1", R"({"status":{}})"); },
       "PATCH", "/api/v1/nodes/node-1/status", "application/strategic-merge-patch+json", ""},
      {"UpdateApproval",
       [&] {
         return csrs->UpdateApproval(ctx_, "csr-1", {{"metadata", {{"name", "csr-1"}}}}, {});
       },
       "PUT", "/apis/certificates.k8s.io/v1/certificatesigningrequests/csr-1/approval",
       "application/json", ""},
  };
  for (const Case& c : cases) {
    Result<json> got = c.call();
    ASSERT_TRUE(got) << c.name << ": " << got.error().message();
    if (c.name == "Bind" || c.name == "Rollback" || c.name.starts_with("Evict")) {
      continue;  // these give back only an error; their requests are checked below
    }
    EXPECT_EQ((*got)["method"], c.method) << c.name;
    EXPECT_EQ((*got)["path"], c.path) << c.name;
    EXPECT_EQ((*got)["contentType"], c.content_type) << c.name;
  }
  const std::vector<Seen> seen = api_.Received();
  // Must be an ASSERT, since the loop below indexes both lists. It also catches a verb that sends
  // an extra request or none.
  ASSERT_EQ(seen.size(), cases.size());
  for (size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    EXPECT_EQ(seen[i].method, c.method) << c.name;
    EXPECT_EQ(seen[i].path, c.path) << c.name;
    EXPECT_EQ(seen[i].content_type, c.content_type) << c.name;
    // The eviction passed in has neither apiVersion nor kind, so the client has to fill them in.
    // Evict and EvictV1beta1 send policy/v1beta1, EvictV1 sends policy/v1.
    if (!c.api_version.empty()) {
      auto body = json::parse(seen[i].body);
      EXPECT_EQ(body["apiVersion"], c.api_version) << c.name;
      EXPECT_EQ(body["kind"], "Eviction") << c.name;
    }
  }
}

TEST_F(ResourceClientTest, EventVerbsUseTheEventsNamespace) {
  auto rest = api_.Client();
  const ResourceDescriptor events_d{"", "v1", "events", "Event", true};
  // With no namespace of its own, this client takes the one in the event's metadata, so the paths
  // below contain "other".
  auto everywhere = NewResourceClient(rest, events_d, "");
  auto bound = NewResourceClient(rest, events_d, "team");
  const json event = {{"metadata", {{"name", "e1"}, {"namespace", "other"}}}, {"reason", "Tested"}};

  json created = *everywhere->CreateWithEventNamespace(event);
  EXPECT_EQ(created["method"], "POST");
  EXPECT_EQ(created["path"], "/api/v1/namespaces/other/events");
  json updated = *everywhere->UpdateWithEventNamespaceWithContext(ctx_, event, {});
  EXPECT_EQ(updated["method"], "PUT");
  EXPECT_EQ(updated["path"], "/api/v1/namespaces/other/events/e1");
  json patched = *everywhere->PatchWithEventNamespace(event, R"({"count":2})");
  EXPECT_EQ(patched["path"], "/api/v1/namespaces/other/events/e1");
  EXPECT_EQ(patched["contentType"], "application/strategic-merge-patch+json");
  // A client bound to one namespace never writes an event into another.
  const size_t before = api_.Received().size();
  auto refused = bound->CreateWithEventNamespaceWithContext(ctx_, event, {});
  ASSERT_FALSE(refused);
  EXPECT_THAT(refused.error().message(), HasSubstr("\"other\""));
  // The object searched for lives in "other" while the client is bound to "team". The unchanged
  // request count below shows that the refusal comes before anything is sent.
  EXPECT_FALSE(bound->Search({{"kind", "Pod"}, {"name", "web"}, {"namespace", "other"}}));
  EXPECT_EQ(api_.Received().size(), before);

  // The selector joins kind, name, namespace and uid with commas, and the request goes to the
  // events of the client's own namespace.
  json found = *bound->SearchWithContext(
      ctx_,
      {{"kind", "Pod"}, {"metadata", {{"name", "web"}, {"namespace", "team"}, {"uid", "u-1"}}}});
  EXPECT_EQ(found["path"], "/api/v1/namespaces/team/events");
  EXPECT_EQ(found["params"]["fieldSelector"],
            json({"involvedObject.kind=Pod,involvedObject.name=web,involvedObject.namespace=team,"
                  "involvedObject.uid=u-1"}));
  // The name is passed before the kind, but the selector lists the kind first. Unset fields are
  // left out, and the comma in a,b is escaped so that it doesn't start a new term.
  EXPECT_EQ(
      bound->GetFieldSelector(std::string("a,b"), std::nullopt, std::string("Pod"), std::nullopt),
      "involvedObject.kind=Pod,involvedObject.name=a\\,b");
  EXPECT_EQ(bound->GetFieldSelector(std::nullopt, std::nullopt, std::nullopt, std::nullopt), "");
}

TEST_F(ResourceClientTest, LogsAndProxyRequestsAreBuiltNotSent) {
  auto rest = api_.Client();
  auto pods = NewResourceClient(rest, {"", "v1", "pods", "Pod", true}, "team");
  auto services = NewResourceClient(rest, {"", "v1", "services", "Service", true}, "team");
  LogOptions options;
  options.container = "app";
  options.follow = true;
  options.tail_lines = 10;
  // Gives back a request that has not been sent. Its URL can be inspected first, and Stream below
  // sends it.
  auto logs = pods->GetLogs("web", options);
  ASSERT_TRUE(logs) << logs.error().message();
  // Scheme, name and port form a single path segment, https:api:8443, whose colons are escaped as
  // %3A. The space in the parameter becomes %20.
  auto proxy = services->ProxyGet("https", "api", "8443", "/metrics/raw", {{"q", "a b"}});
  ASSERT_TRUE(proxy) << proxy.error().message();
  EXPECT_EQ(api_.Received().size(), 0u);

  EXPECT_EQ(*logs->URL(), rest->base_url() +
                              "/api/v1/namespaces/team/pods/web/log?container=app&follow=true&"
                              "tailLines=10");
  EXPECT_EQ(*proxy->URL(),
            rest->base_url() +
                "/api/v1/namespaces/team/services/https%3Aapi%3A8443/proxy/metrics/raw?q=a%20b");
  // The dots would lead out of the proxy path and reach another resource. The refusal shows when
  // the URL is asked for.
  EXPECT_FALSE(services->ProxyGet("", "api", "", "../../secrets", {})->URL());

  api_.Script("GET /api/v1/namespaces/team/pods/web/log", {200, "line 1\nline 2\n", {}});
  std::string text;
  // The text may arrive in several chunks, so it is collected before it is compared. Stream
  // returns an Error, so false means success.
  ASSERT_FALSE(logs->Stream(ctx_, [&](std::string_view chunk) {
    text += chunk;
    return true;
  }));
  EXPECT_EQ(text, "line 1\nline 2\n");
}

TEST_F(ResourceClientTest, ErrorsKeepTheirKinds) {
  auto cms = NewResourceClient(api_.Client(), kConfigMaps, "default");
  api_.Script("GET /api/v1/namespaces/default/configmaps/missing",
              {404, Status(404, "NotFound", "configmaps \"missing\" not found").dump(), {}});
  // With no body there is no message to pass on, so the client has to build one from the HTTP
  // status, the verb, the resource and the name, as checked below.
  api_.Script("GET /api/v1/namespaces/default/configmaps/bare", {404, "", {}});
  // This reply and the next both have status 409, so the status alone can't tell them apart. The
  // reason must decide between IsAlreadyExists and IsConflict, and each check below also makes
  // sure that the other doesn't match.
  api_.Script("POST /api/v1/namespaces/default/configmaps",
              {409, Status(409, "AlreadyExists", "configmaps \"cm\" already exists").dump(), {}});
  api_.Script("PUT /api/v1/namespaces/default/configmaps/cm",
              {409, Status(409, "Conflict", "the object has been modified").dump(), {}});

  Result<json> missing = cms->Get(ctx_, "missing", {});
  ASSERT_FALSE(missing);
  EXPECT_TRUE(IsNotFound(missing.error()));
  EXPECT_EQ(missing.error().message(), "configmaps \"missing\" not found");
  Result<json> bare = cms->Get(ctx_, "bare", {});
  ASSERT_FALSE(bare);
  EXPECT_TRUE(IsNotFound(bare.error()));
  EXPECT_EQ(bare.error().message(),
            "the server could not find the requested resource (get configmaps bare)");

  json cm = {{"metadata", {{"name", "cm"}}}};
  Result<json> exists = cms->Create(ctx_, cm, {});
  ASSERT_FALSE(exists);
  EXPECT_TRUE(IsAlreadyExists(exists.error()));
  EXPECT_FALSE(IsConflict(exists.error()));
  Result<json> conflict = cms->Update(ctx_, cm, {});
  ASSERT_FALSE(conflict);
  EXPECT_TRUE(IsConflict(conflict.error()));
  EXPECT_FALSE(IsAlreadyExists(conflict.error()));
}

// A look-up sends what Get sends and fails where Get fails, with the same error.
TEST_F(ResourceClientTest, LookupFailsAsGetDoes) {
  const std::string base = "/apis/apiextensions.k8s.io/v1/customresourcedefinitions/";
  struct Case {
    std::string name;
    Reply reply;  // status 0: not scripted, the server echoes the request (an object)
  };
  // Besides plain successes and errors, the table has replies with status 200 whose body is empty,
  // cut short, not an object, or hard to decode: 1e999 is beyond the range of a double, and the
  // last case nests 1000 arrays inside an object. The test fixes no outcome for a case; it
  // requires Lookup and Get to agree.
  const Case cases[] = {
      {"echoed", {0, "", {}}},
      {"object", {200, R"({"kind":"CustomResourceDefinition","spec":{"a":[1,2,{}]}})", {}}},
      {"empty", {200, "", {}}},
      {"missing", {404, Status(404, "NotFound", "not there").dump(), {}}},
      {"bare-missing", {404, "", {}}},
      {"forbidden", {403, Status(403, "Forbidden", "no").dump(), {}}},
      {"array", {200, "[{}]", {}}},
      {"text", {200, R"("object")", {}}},
      {"broken", {200, R"({"kind":)", {}}},
      {"infinite", {200, R"({"a":1e999})", {}}},
      {"too-deep", {200, "{\"a\":" + std::string(1000, '[') + std::string(1000, ']') + "}", {}}},
  };
  for (const Case& c : cases) {
    // A case with status 0 gets no script, so the server's echo answers it.
    if (c.reply.status != 0) {
      api_.Script("GET " + base + c.name, c.reply);
    }
  }
  auto crds = NewResourceClient(api_.Client(), kCRDs);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const size_t before = api_.Requests();
    Result<json> got = crds->Get(ctx_, c.name, {});
    const Error looked_up = crds->Lookup(ctx_, c.name, {});
    // The negation is needed because a set Error means failure while has_value means success.
    EXPECT_EQ(static_cast<bool>(looked_up), !got.has_value());
    if (!got) {
      EXPECT_EQ(looked_up.message(), got.error().message());
      EXPECT_EQ(IsNotFound(looked_up), IsNotFound(got.error()));
      EXPECT_EQ(IsForbidden(looked_up), IsForbidden(got.error()));
    }
    const std::vector<Seen> seen = api_.Received();
    // Get and Lookup must send one request each, so entry before belongs to Get and before + 1 to
    // Lookup. The ASSERT also guards the indexing below.
    ASSERT_EQ(seen.size(), before + 2);
    for (const Seen& s : {seen[before], seen[before + 1]}) {
      EXPECT_EQ(s.method, "GET");
      EXPECT_EQ(s.path, base + c.name);
    }
  }
  // The resource version is asked for as by Get, and a bad name never reaches the server.
  const size_t before = api_.Requests();
  EXPECT_FALSE(crds->Lookup(ctx_, "echoed", {.resource_version = "7"}));
  const std::vector<Seen> seen = api_.Received();
  ASSERT_EQ(seen.size(), before + 1);
  // Comparing the whole map shows that the resource version is the one parameter sent.
  EXPECT_EQ(seen.back().params, (std::multimap<std::string, std::string>{{"resourceVersion", "7"}}));
  EXPECT_THAT(crds->Lookup(ctx_, "a/b", {}).message(), HasSubstr("resource name"));
  EXPECT_EQ(api_.Requests(), before + 1);
}

TEST_F(ResourceClientTest, BadNamesNeverReachTheServer) {
  auto rest = api_.Client();
  auto cms = NewResourceClient(rest, kConfigMaps, "default");
  // Put into a path as they are, these would name the collection, a parent directory or a deeper
  // path, and a%2Fb would turn into a/b once decoded. The echo would answer with success, so the
  // errors have to come from the client.
  for (std::string_view name : {"", ".", "..", "a/b", "a%2Fb"}) {
    Result<json> got = cms->Get(ctx_, name, {});
    ASSERT_FALSE(got) << name;
    EXPECT_THAT(got.error().message(), HasSubstr("resource name")) << name;
  }
  // Creating a client with a bad namespace gives no error by itself; the first call made through
  // it does.
  Result<json> ns = NewResourceClient(rest, kConfigMaps, "../kube-system")->List(ctx_, {});
  ASSERT_FALSE(ns);
  EXPECT_THAT(ns.error().message(), HasSubstr("namespace"));
  // Two objects Update must refuse: one whose namespace differs from the client's "default", and
  // one with no name to build a path from.
  EXPECT_FALSE(cms->Update(ctx_, {{"metadata", {{"name", "x"}, {"namespace", "other"}}}}, {}));
  EXPECT_FALSE(cms->Update(ctx_, {{"metadata", json::object()}}, {}));
  EXPECT_EQ(api_.Requests(), 0u);
  // Characters allowed in names are escaped, not refused.
  EXPECT_EQ((*cms->Get(ctx_, "system:node a", {}))["path"],
            "/api/v1/namespaces/default/configmaps/system:node a");
}

TEST_F(ResourceClientTest, ServerVersion) {
  api_.Script(
      "GET /version",
      {200,
       json{{"major", "1"}, {"minor", "30"}, {"gitVersion", "v1.30.2"}, {"platform", "linux/amd64"}}
           .dump(),
       {}});
  // The version is read through the REST client directly, since /version belongs to no resource or
  // namespace.
  Result<VersionInfo> version = ServerVersion(ctx_, *api_.Client());
  ASSERT_TRUE(version) << version.error().message();
  EXPECT_EQ(version->git_version, "v1.30.2");
  EXPECT_EQ(version->minor, "30");
}

// Needs its own route for the configmaps list, and that must be added before the server starts.
// This is why it has a separate fixture and doesn't reuse ResourceClientTest, whose SetUp starts
// the server at once.
class WatchTest : public ::testing::Test {
 protected:
  void SetUp() override {
    api_.server().Get("/api/v1/namespaces/default/configmaps", [this](const httplib::Request& req,
                                                                      httplib::Response& res) {
      // A request without the watch parameter gets an empty object, so a client that forgot the
      // parameter would see no events and fail the test.
      if (!req.has_param("watch")) {
        res.set_content("{}", "application/json");
        return;
      }
      // The refusal is sent in place of the stream, so the client can report it from Watch itself.
      if (req.get_param_value("labelSelector") == "denied=true") {
        res.status = 403;
        res.set_content(Status(403, "Forbidden", "no watching").dump(), "application/json");
        return;
      }
      // Set on the server's thread before the first chunk is written. The test reads it after it
      // has received the events.
      bookmarks_ = req.get_param_value("allowWatchBookmarks");
      res.set_chunked_content_provider("application/json", [this](size_t, httplib::DataSink& sink) {
        // Events split across writes, the last one without a newline.
        std::string all = Events();
        // Cuts by length, not at a newline. The text is 230 bytes long, so the first write ends at
        // byte 115, six bytes into the DELETED line, and the client has to join the pieces before
        // parsing.
        size_t mid = all.size() / 2;
        sink.write(all.data(), mid);
        sink.write(all.data() + mid, all.size() - mid);
        sink.done();
        return true;
      });
    });
    api_.Start();
  }

  // One JSON object per line. The bookmark comes last, carries a resource version but no name, and
  // has no newline, so the client must still deliver what it holds when the stream ends.
  static std::string Events() {
    std::string out;
    for (const char* type : {"ADDED", "MODIFIED", "DELETED"}) {
      out += json{{"type", type}, {"object", {{"metadata", {{"name", "cm"}}}}}}.dump() + "\n";
    }
    out +=
        json{{"type", "BOOKMARK"}, {"object", {{"metadata", {{"resourceVersion", "12"}}}}}}.dump();
    return out;
  }

  FakeAPI api_;
  std::string bookmarks_;
};

TEST_F(WatchTest, StreamsEventsUntilTheServerCloses) {
  auto cms = NewResourceClient(api_.Client(), kConfigMaps, "default");
  ListOptions options;
  options.allow_watch_bookmarks = true;
  Result<std::shared_ptr<WatchStream>> watch = cms->Watch(Context::Background(), options);
  ASSERT_TRUE(watch) << watch.error().message();
  std::vector<std::string> types;
  Chan<WatchEvent> events = (*watch)->ResultChan();
  // Recv gives an empty optional once the channel is closed, so the loop ends when the server
  // finishes the stream.
  while (std::optional<WatchEvent> event = events.Recv()) {
    types.push_back(event->type);
    if (event->type == "BOOKMARK") {
      EXPECT_EQ(event->object["metadata"]["resourceVersion"], "12");
    } else {
      EXPECT_EQ(event->object["metadata"]["name"], "cm");
    }
  }
  // The exact order matters, and BOOKMARK at the end proves that the line without a newline was
  // not dropped.
  EXPECT_EQ(types, (std::vector<std::string>{"ADDED", "MODIFIED", "DELETED", "BOOKMARK"}));
  EXPECT_EQ(bookmarks_, "true");
  (*watch)->Stop();
}

TEST_F(WatchTest, StopEndsAnUnreadStreamAndErrorsComeBack) {
  auto cms = NewResourceClient(api_.Client(), kConfigMaps, "default");
  Result<std::shared_ptr<WatchStream>> watch = cms->Watch(Context::Background(), {});
  ASSERT_TRUE(watch);
  (*watch)->Stop();
  // Events were on offer but nobody read them. After Stop, Recv must return empty and neither
  // block nor hand out an event.
  EXPECT_FALSE((*watch)->ResultChan().Recv().has_value());

  ListOptions denied;
  denied.label_selector = "denied=true";
  Result<std::shared_ptr<WatchStream>> refused = cms->Watch(Context::Background(), denied);
  // The 403 must come back from Watch as an error, not as a stream that closes early.
  ASSERT_FALSE(refused);
  EXPECT_TRUE(IsForbidden(refused.error()));
}

}  // namespace
}  // namespace velmora::platform::kube
