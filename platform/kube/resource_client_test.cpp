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

json Status(int code, std::string_view reason, std::string_view message) {
  return {{"kind", "Status"}, {"apiVersion", "v1"}, {"status", "Failure"},
          {"reason", reason}, {"code", code},       {"message", message}};
}

struct Seen {
  std::string method;
  std::string path;
  std::multimap<std::string, std::string> params;
  std::string content_type;
  std::string body;
};

struct Reply {
  int status = 200;
  std::string body;
  httplib::Headers headers;
};

// A scripted API server: replies by "METHOD path", records every request. Unscripted paths get
// an echo of the request.
class FakeAPI {
 public:
  FakeAPI() : server_(TestServer::Http()) {
    auto handler = [this](const httplib::Request& req, httplib::Response& res) {
      Seen seen{req.method, req.path, {}, req.get_header_value("Content-Type"), req.body};
      for (const auto& [k, v] : req.params) {
        seen.params.emplace(k, v);
      }
      std::optional<Reply> reply;
      {
        std::lock_guard lock(mu_);
        seen_.push_back(seen);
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
        for (const auto& [k, v] : seen.params) {
          echo["params"][k].push_back(v);
        }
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

  void Script(const std::string& key, Reply reply) {
    std::lock_guard lock(mu_);
    replies_[key] = std::move(reply);
  }
  size_t Requests() {
    std::lock_guard lock(mu_);
    return seen_.size();
  }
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

  std::shared_ptr<RestClient> Client(RestConfig config = {}) {
    config.host = server_->url();
    config.qps = -1;
    return *RestClient::New(config);
  }

 private:
  std::unique_ptr<TestServer> server_;
  httplib::Server::Handler catch_all_;
  std::mutex mu_;
  std::map<std::string, Reply> replies_;  // guarded by mu_
  std::vector<Seen> seen_;                // guarded by mu_
};

const ResourceDescriptor kConfigMaps{"", "v1", "configmaps", "ConfigMap", true};
const ResourceDescriptor kDeployments{"apps", "v1", "deployments", "Deployment", true};
const ResourceDescriptor kCRDs{"apiextensions.k8s.io", "v1", "customresourcedefinitions",
                               "CustomResourceDefinition", false};

class ResourceClientTest : public ::testing::Test {
 protected:
  void SetUp() override { api_.Start(); }
  FakeAPI api_;
  Context ctx_ = Context::Background();
};

TEST_F(ResourceClientTest, PathsAndParameters) {
  auto rest = api_.Client();
  auto cms = NewResourceClient(rest, kConfigMaps, "default");
  auto deps = NewResourceClient(rest, kDeployments, "prod");
  auto crds = NewResourceClient(rest, kCRDs, "ignored");

  EXPECT_EQ((*cms->Get(ctx_, "cm", {"5"}))["path"], "/api/v1/namespaces/default/configmaps/cm");
  EXPECT_EQ((*cms->Get(ctx_, "cm", {"5"}))["params"]["resourceVersion"], json({"5"}));
  EXPECT_EQ((*crds->Get(ctx_, "x.example.io", {}))["path"],
            "/apis/apiextensions.k8s.io/v1/customresourcedefinitions/x.example.io");
  EXPECT_EQ(crds->Namespace(), "");

  ListOptions list;
  list.label_selector = "app in (a,b),tier!=db";
  list.field_selector = FieldSelectorEquals("metadata.name", "a,b=c\\d");
  list.limit = 50;
  list.continue_token = "tok&x=1";
  json listed = *deps->List(ctx_, list);
  EXPECT_EQ(listed["path"], "/apis/apps/v1/namespaces/prod/deployments");
  EXPECT_EQ(listed["params"]["labelSelector"], json({"app in (a,b),tier!=db"}));
  EXPECT_EQ(listed["params"]["fieldSelector"], json({"metadata.name=a\\,b\\=c\\\\d"}));
  EXPECT_EQ(listed["params"]["limit"], json({"50"}));
  EXPECT_EQ(listed["params"]["continue"], json({"tok&x=1"}));
  EXPECT_EQ((*NewResourceClient(rest, kConfigMaps, "")->List(ctx_, {}))["path"],
            "/api/v1/configmaps");

  json deployment = {{"metadata", {{"name", "web"}, {"namespace", "prod"}}}, {"spec", {}}};
  CreateOptions write;
  write.dry_run = {"All"};
  write.field_manager = "velmora-init";
  json created = *deps->Create(ctx_, deployment, write);
  EXPECT_EQ(created["method"], "POST");
  EXPECT_EQ(created["params"]["dryRun"], json({"All"}));
  EXPECT_EQ(json::parse(created["body"].get<std::string>()), deployment);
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
  for (const Case& c :
       {Case{PatchType::kJSON, "application/json-patch+json"},
        Case{PatchType::kMerge, "application/merge-patch+json"},
        Case{PatchType::kStrategicMerge, "application/strategic-merge-patch+json"}}) {
    json patched = *cms->Patch(ctx_, "cm", c.type, "{}", {});
    EXPECT_EQ(patched["method"], "PATCH");
    EXPECT_EQ(patched["contentType"], c.content_type);
  }
  json sub = *cms->Patch(ctx_, "cm", PatchType::kMerge, "{}", {}, "status");
  EXPECT_EQ(sub["path"], "/api/v1/namespaces/default/configmaps/cm/status");

  json applied = *cms->Apply(ctx_, {{"metadata", {{"name", "cm"}}}, {"data", {{"k", "v"}}}},
                             {"velmora-init", true, {}});
  EXPECT_EQ(applied["contentType"], "application/apply-patch+yaml");
  EXPECT_EQ(applied["params"]["fieldManager"], json({"velmora-init"}));
  EXPECT_EQ(applied["params"]["force"], json({"true"}));
  EXPECT_THAT(cms->Apply(ctx_, {{"metadata", {{"name", "cm"}}}}, {}).error().message(),
              HasSubstr("fieldManager is required"));
  PatchOptions forced;
  forced.force = true;
  EXPECT_FALSE(cms->Patch(ctx_, "cm", PatchType::kMerge, "{}", forced));

  DeleteOptions del;
  del.grace_period_seconds = 0;
  del.propagation_policy = "Foreground";
  del.preconditions = Preconditions{std::nullopt, std::string("7")};
  EXPECT_FALSE(cms->Delete(ctx_, "cm", del));
  api_.Script("DELETE /api/v1/namespaces/default/configmaps",
              {404, Status(404, "NotFound", "nothing").dump(), {}});
  ListOptions sel;
  sel.label_selector = "a=b";
  EXPECT_TRUE(IsNotFound(cms->DeleteCollection(ctx_, del, sel)));
}

TEST_F(ResourceClientTest, ErrorsKeepTheirKinds) {
  auto cms = NewResourceClient(api_.Client(), kConfigMaps, "default");
  api_.Script("GET /api/v1/namespaces/default/configmaps/missing",
              {404, Status(404, "NotFound", "configmaps \"missing\" not found").dump(), {}});
  api_.Script("GET /api/v1/namespaces/default/configmaps/bare", {404, "", {}});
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

TEST_F(ResourceClientTest, BadNamesNeverReachTheServer) {
  auto rest = api_.Client();
  auto cms = NewResourceClient(rest, kConfigMaps, "default");
  for (std::string_view name : {"", ".", "..", "a/b", "a%2Fb"}) {
    Result<json> got = cms->Get(ctx_, name, {});
    ASSERT_FALSE(got) << name;
    EXPECT_THAT(got.error().message(), HasSubstr("resource name")) << name;
  }
  Result<json> ns = NewResourceClient(rest, kConfigMaps, "../kube-system")->List(ctx_, {});
  ASSERT_FALSE(ns);
  EXPECT_THAT(ns.error().message(), HasSubstr("namespace"));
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
  Result<VersionInfo> version = ServerVersion(ctx_, *api_.Client());
  ASSERT_TRUE(version) << version.error().message();
  EXPECT_EQ(version->git_version, "v1.30.2");
  EXPECT_EQ(version->minor, "30");
}

class WatchTest : public ::testing::Test {
 protected:
  void SetUp() override {
    api_.server().Get("/api/v1/namespaces/default/configmaps", [this](const httplib::Request& req,
                                                                      httplib::Response& res) {
      if (!req.has_param("watch")) {
        res.set_content("{}", "application/json");
        return;
      }
      if (req.get_param_value("labelSelector") == "denied=true") {
        res.status = 403;
        res.set_content(Status(403, "Forbidden", "no watching").dump(), "application/json");
        return;
      }
      bookmarks_ = req.get_param_value("allowWatchBookmarks");
      res.set_chunked_content_provider("application/json", [this](size_t, httplib::DataSink& sink) {
        // Events split across writes, the last one without a newline.
        std::string all = Events();
        size_t mid = all.size() / 2;
        sink.write(all.data(), mid);
        sink.write(all.data() + mid, all.size() - mid);
        sink.done();
        return true;
      });
    });
    api_.Start();
  }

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
  while (std::optional<WatchEvent> event = events.Recv()) {
    types.push_back(event->type);
    if (event->type == "BOOKMARK") {
      EXPECT_EQ(event->object["metadata"]["resourceVersion"], "12");
    } else {
      EXPECT_EQ(event->object["metadata"]["name"], "cm");
    }
  }
  EXPECT_EQ(types, (std::vector<std::string>{"ADDED", "MODIFIED", "DELETED", "BOOKMARK"}));
  EXPECT_EQ(bookmarks_, "true");
  (*watch)->Stop();
}

TEST_F(WatchTest, StopEndsAnUnreadStreamAndErrorsComeBack) {
  auto cms = NewResourceClient(api_.Client(), kConfigMaps, "default");
  Result<std::shared_ptr<WatchStream>> watch = cms->Watch(Context::Background(), {});
  ASSERT_TRUE(watch);
  (*watch)->Stop();
  EXPECT_FALSE((*watch)->ResultChan().Recv().has_value());

  ListOptions denied;
  denied.label_selector = "denied=true";
  Result<std::shared_ptr<WatchStream>> refused = cms->Watch(Context::Background(), denied);
  ASSERT_FALSE(refused);
  EXPECT_TRUE(IsForbidden(refused.error()));
}

}  // namespace
}  // namespace velmora::platform::kube
