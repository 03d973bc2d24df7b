// Informers against the project's local API server over a real REST client.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/kube/informer/informer.h"
#include "platform/kube/informer/testing.h"
#include "platform/kube/rest_client.h"
#include "tools/local-apiserver/server.h"

namespace velmora::platform::kube::informer {
namespace {

using ::testing::ElementsAre;
using tools::local_apiserver::FaultRule;
using tools::local_apiserver::Server;

const ResourceDescriptor kConfigMaps{"", "v1", "configmaps", "ConfigMap", true};

// Both keys must be present: operator[] on a const JSON object does not handle a missing key.
std::string RV(const Object& obj) { return obj["metadata"]["resourceVersion"]; }

// What the handlers saw: changes only, as a controller acts on them (updates with an unchanged
// resource version are relists and resyncs).
class Recorder {
 public:
  // Each handler holds its own shared reference to the line store, so a handler called after the
  // Recorder is gone still has somewhere to write. A line reads like: add a {"v":"1"}.
  ResourceEventHandlerFuncs Funcs() {
    return {
        .on_add = [l = lines_](const Object& o) { l->Push("add " + Describe(o)); },
        .on_update =
            [l = lines_](const Object& o, const Object& n) {
              if (RV(o) != RV(n)) {
                l->Push("update " + Describe(n));
              }
            },
        .on_delete =
            [l = lines_](const DeletedObject& d) {
              // A deletion arrives either as the object or as a DeletedFinalStateUnknown with the
              // object inside. Both give the same line, so the expected lines hold for either.
              if (const auto* t = std::get_if<DeletedFinalStateUnknown>(&d)) {
                l->Push("delete " + Describe(t->obj));
              } else {
                l->Push("delete " + Describe(std::get<Object>(d)));
              }
            },
    };
  }
  // Lines are not used up by waiting: after Wait(1), Wait(2) returns the first line again along
  // with the second.
  std::vector<std::string> Wait(size_t n) { return lines_->Wait(n, std::chrono::seconds(8)); }

 private:
  // An object without data is shown with {} instead of failing on the missing key.
  static std::string Describe(const Object& o) {
    return o["metadata"]["name"].get<std::string>() + " " +
           o.value("data", Object::object()).dump();
  }
  std::shared_ptr<testing::HandlerLines> lines_ = std::make_shared<testing::HandlerLines>();
};

class ApiServerInformerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto server = Server::Start({});
    ASSERT_TRUE(server.has_value()) << server.error().message();
    server_ = std::move(*server);
    ASSERT_TRUE(
        server_
            ->Create({{"apiVersion", "v1"}, {"kind", "Namespace"}, {"metadata", {{"name", "ns"}}}})
            .has_value());
    RestConfig config;
    config.host = server_->url();
    config.qps = -1;
    auto rest = RestClient::New(config);
    ASSERT_TRUE(rest.has_value()) << rest.error().message();
    // The client covers all of ns; narrowing to one object is left to the informer.
    client_ = NewResourceClient(*rest, kConfigMaps, "ns");
  }
  void TearDown() override {
    cancel_();
    // The informer is released before the server it sends its requests to.
    informer_.reset();
    server_.reset();
  }

  // Returns once the cache has synced, so tests may read the indexer right away. A failed ASSERT
  // in here ends only this helper, not the test that called it.
  void StartInformer(std::string_view name, std::chrono::seconds watch_timeout) {
    InformerOptions options;
    options.min_watch_timeout = watch_timeout;
    options.backoff_initial = std::chrono::milliseconds(10);
    informer_ = NewSingleObjectInformer(client_, name, options);
    // Registered before Start, so the handlers are in place when the first list delivers its
    // objects.
    ASSERT_TRUE(informer_->AddEventHandler(recorder_.Funcs()).has_value());
    informer_->Start(ctx_);
    ASSERT_TRUE(WaitForCacheSync(ctx_, {[this] { return informer_->HasSynced(); }}));
  }

  // Creates or replaces, depending on whether the GET finds the object; a Put after Remove
  // therefore creates a new one and shows up as an add. The calls go straight to the server and
  // not through the informer's client.
  void Put(std::string_view name, std::string_view value) {
    const std::string path = fmt::format("/api/v1/namespaces/ns/configmaps/{}", name);
    nlohmann::json body = {{"apiVersion", "v1"},
                           {"kind", "ConfigMap"},
                           {"metadata", {{"name", name}, {"namespace", "ns"}}},
                           {"data", {{"v", value}}}};
    auto got = server_->Call("GET", path);
    auto put = got.status == 200
                   ? server_->Call("PUT", path, body.dump())
                   : server_->Call("POST", "/api/v1/namespaces/ns/configmaps", body.dump());
    ASSERT_LT(put.status, 300) << put.body.dump();
  }
  void Remove(std::string_view name) {
    auto res = server_->Call("DELETE", fmt::format("/api/v1/namespaces/ns/configmaps/{}", name));
    ASSERT_EQ(res.status, 200) << res.body.dump();
  }
  // Journal entries of configmap lists and watches with their status.
  std::vector<std::string> Requests() const {
    std::vector<std::string> out;
    for (const auto& entry : server_->Journal()) {
      // Only the collection path counts. The GET made by Put has the object's name in its path and
      // is left out, so the result shows the informer's requests alone, as in "list 200" or "watch
      // 410".
      if (entry.method == "GET" && entry.path == "/api/v1/namespaces/ns/configmaps") {
        out.push_back(fmt::format(
            "{} {}", entry.query.find("watch=true") != std::string::npos ? "watch" : "list",
            entry.status));
      }
    }
    return out;
  }

  std::unique_ptr<Server> server_;
  std::shared_ptr<ResourceClient> client_;
  Context ctx_ = WithCancel(Context::Background()).first;
  CancelFunc cancel_ = [] {};
  Recorder recorder_;
  std::shared_ptr<SharedIndexInformer> informer_;
};

TEST_F(ApiServerInformerTest, AbsentObjectSyncsWithAnEmptyCache) {
  // With another object in the namespace, an empty cache proves that the informer filters by name.
  Put("b", "other");
  StartInformer("a", std::chrono::seconds(300));
  EXPECT_TRUE(informer_->GetIndexer()->List().empty());
  // The lister is given only the indexer, so its NotFound comes from the cache and not from a
  // request.
  Lister lister(informer_->GetIndexer(), kConfigMaps);
  auto got = lister.ByNamespace("ns").Get("a");
  ASSERT_FALSE(got.has_value());
  EXPECT_TRUE(IsNotFound(got.error()));
}

TEST_F(ApiServerInformerTest, SeesOnlyItsObjectWithChangesInOrder) {
  Put("b", "0");
  StartInformer("a", std::chrono::seconds(300));
  // Six writes, of which four concern "a"; those to "b" are mixed in and must leave no line. The
  // delete shows the last value, 2, and the final Put is an add again because the object was gone.
  Put("a", "1");
  Put("b", "1");
  Put("a", "2");
  Remove("b");
  Remove("a");
  Put("a", "3");
  EXPECT_THAT(recorder_.Wait(4), ElementsAre("add a {\"v\":\"1\"}", "update a {\"v\":\"2\"}",
                                             "delete a {\"v\":\"2\"}", "add a {\"v\":\"3\"}"));
  for (const Object& obj : informer_->GetIndexer()->List()) {
    EXPECT_EQ(obj["metadata"]["name"], "a");
  }
  // Cache keys have the form namespace/name.
  EXPECT_EQ(informer_->GetIndexer()->ListKeys(), std::vector<std::string>{"ns/a"});
}

TEST_F(ApiServerInformerTest, ServerClosingTheWatchLeadsToAWatchFromTheLastVersion) {
  Put("a", "1");
  // The short timeout gets the watch closed during the test; the 300 seconds used above keep one
  // watch open throughout.
  StartInformer("a", std::chrono::seconds(1));
  EXPECT_THAT(recorder_.Wait(1), ElementsAre("add a {\"v\":\"1\"}"));
  // Each watch lasts one to two seconds; wait for the second one.
  for (int i = 0; i < 400 && Requests().size() < 3; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // A single list proves that the second watch carried on from the last version seen instead of
  // starting over.
  ASSERT_THAT(Requests(), ElementsAre("list 200", "watch 200", "watch 200"));
  Put("a", "2");
  // The change arrives through the second watch, and the add is not repeated.
  EXPECT_THAT(recorder_.Wait(2), ElementsAre("add a {\"v\":\"1\"}", "update a {\"v\":\"2\"}"));
}

TEST_F(ApiServerInformerTest, ExpiredWatchRelistsWithoutLosingOrRepeatingChanges) {
  Put("a", "1");
  StartInformer("a", std::chrono::seconds(1));
  // Only once the first watch is open is the next one refused as too old; the changes made around
  // it must each be seen once, whether the old watch or the new list brings them.
  for (int i = 0; i < 400 && Requests().size() < 2; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_THAT(Requests(), ElementsAre("list 200", "watch 200"));
  // The rule applies once and only to watches: the watch already open was answered before it, the
  // next gets the 410, and the relist and the watch after it go through.
  server_->AddFault(FaultRule{.method = "GET",
                              .path = "/api/v1/namespaces/ns/configmaps",
                              .query = "watch=true",
                              .status = 410,
                              .reason = "Expired",
                              .message = "too old resource version",
                              .times = 1});
  Put("a", "2");
  for (int i = 0; i < 400 && Requests().size() < 5; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // A 410 must be followed by a new list, as a watch from the same old version could only be
  // refused again.
  ASSERT_THAT(Requests(),
              ElementsAre("list 200", "watch 200", "watch 410", "list 200", "watch 200"));
  Put("a", "3");
  Remove("a");
  // The value 2 must appear exactly once. If the relist brings it again with the same resource
  // version, the Recorder drops that update, so only a real change would add a line.
  EXPECT_THAT(recorder_.Wait(4), ElementsAre("add a {\"v\":\"1\"}", "update a {\"v\":\"2\"}",
                                             "update a {\"v\":\"3\"}", "delete a {\"v\":\"3\"}"));
}

}  // namespace
}  // namespace velmora::platform::kube::informer
