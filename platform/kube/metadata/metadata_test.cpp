/*
 * Runs the metadata client against a local API server to show that answers hold metadata and
 * nothing more. The fixture starts a server for each test, seeds it with a definition, a namespace
 * and a ConfigMap, and connects a client to its URL. The tests then list, get, patch, delete and
 * watch those objects, so changes made by one test do not reach another.
 */
#include "platform/kube/metadata/metadata.h"

#include <gtest/gtest.h>

#include "platform/kube/errors.h"
#include "tools/local-apiserver/server.h"

namespace velmora::platform::kube::metadata {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

// The definition has a spec and the ConfigMap has data, so a server that sent whole objects would
// be noticed.
constexpr std::string_view kSeed = R"(
apiVersion: apiextensions.k8s.io/v1
kind: CustomResourceDefinition
metadata: {name: widgets.example.com, labels: {team: a}}
spec:
  group: example.com
  scope: Namespaced
  names: {plural: widgets, singular: widget, kind: Widget, listKind: WidgetList}
  versions:
  - name: v1
    served: true
    storage: true
    schema:
      openAPIV3Schema: {type: object, x-kubernetes-preserve-unknown-fields: true}
---
apiVersion: v1
kind: Namespace
metadata: {name: a}
---
apiVersion: v1
kind: ConfigMap
metadata: {name: one, namespace: a}
data: {secret-ish: payload}
)";

class MetadataTest : public ::testing::Test {
 protected:
  // A failed ASSERT here ends the setup, and GoogleTest then skips the test body, so tests may use
  // client_ without checking it. SeedText reports success as an empty error, hence ASSERT_FALSE.
  void SetUp() override {
    auto server = tools::local_apiserver::Server::Start({});
    ASSERT_TRUE(server.has_value()) << server.error().message();
    server_ = std::move(*server);
    ASSERT_FALSE(server_->SeedText(kSeed));
    RestConfig config;
    config.host = server_->url();
    auto client = NewForConfig(config);
    ASSERT_TRUE(client.has_value()) << client.error().message();
    client_ = *client;
  }

  // Only the three fields of metadata-only objects, whatever the resource holds.
  static void ExpectMetadataOnly(const json& object, std::string_view name) {
    EXPECT_EQ(object["kind"], kObjectKind) << object;
    EXPECT_EQ(object["apiVersion"], kAPIVersion) << object;
    EXPECT_EQ(object["metadata"]["name"], name) << object;
    // The size check catches surplus fields: the whole ConfigMap would have data as a fourth.
    EXPECT_EQ(object.size(), 3u) << object;
  }

  // Members are destroyed in reverse order, so the fixture lets go of its client before the server
  // is destroyed.
  std::unique_ptr<tools::local_apiserver::Server> server_;
  std::shared_ptr<Interface> client_;
  const Context bg_ = Context::Background();
};

TEST_F(MetadataTest, ListsDefinitionsAsMetadataOnly) {
  auto crds = client_->Resource({"apiextensions.k8s.io", "v1", "customresourcedefinitions"});
  auto list = crds->Cluster()->List(bg_, {});
  ASSERT_TRUE(list.has_value()) << list.error().message();
  EXPECT_EQ((*list)["kind"], kListKind);
  EXPECT_EQ((*list)["apiVersion"], kAPIVersion);
  EXPECT_FALSE((*list)["metadata"]["resourceVersion"].get<std::string>().empty());
  bool found = false;
  for (const json& item : (*list)["items"]) {
    EXPECT_FALSE(item.contains("spec")) << item;
    EXPECT_FALSE(item.contains("status")) << item;
    if (item["metadata"]["name"] == "widgets.example.com") {
      found = true;
      ExpectMetadataOnly(item, "widgets.example.com");
      EXPECT_EQ(item["metadata"]["labels"]["team"], "a");
    }
  }
  // Without this flag, an empty list would pass, since the loop's checks would not run.
  EXPECT_TRUE(found) << *list;
}

// The steps build on one another: the ConfigMap is read and patched before it is deleted, and the
// final list depends on that deletion.
TEST_F(MetadataTest, ObjectOperationsAnswerWithMetadata) {
  auto maps = client_->Resource({"", "v1", "configmaps"});
  auto got = maps->Namespace("a")->Get(bg_, "one", {});
  ASSERT_TRUE(got.has_value()) << got.error().message();
  ExpectMetadataOnly(*got, "one");

  auto patched = maps->Namespace("a")->Patch(bg_, "one", PatchType::kMerge,
                                             R"({"metadata":{"labels":{"seen":"yes"}}})", {});
  ASSERT_TRUE(patched.has_value()) << patched.error().message();
  ExpectMetadataOnly(*patched, "one");
  EXPECT_EQ((*patched)["metadata"]["labels"]["seen"], "yes");

  auto missing = maps->Namespace("a")->Get(bg_, "absent", {});
  ASSERT_FALSE(missing.has_value());
  // The server's error must come through the metadata check intact for IsNotFound to recognise it.
  EXPECT_TRUE(IsNotFound(missing.error())) << missing.error().message();

  ASSERT_FALSE(maps->Namespace("a")->Delete(bg_, "one", {}));
  auto gone = maps->Cluster()->List(bg_, {});
  ASSERT_TRUE(gone.has_value()) << gone.error().message();
  EXPECT_TRUE((*gone)["items"].empty()) << *gone;
}

TEST_F(MetadataTest, WatchEventsCarryMetadataOnly) {
  auto maps = client_->Resource({"", "v1", "configmaps"})->Namespace("a");
  // The deadline bounds the wait in Recv, so a missing event fails the test instead of hanging it.
  auto [ctx, cancel] = WithTimeout(bg_, 10s);
  auto watch = maps->Watch(ctx, {});
  ASSERT_TRUE(watch.has_value()) << watch.error().message();
  auto event = (*watch)->ResultChan().Recv(ctx);
  (*watch)->Stop();
  cancel();
  // Checked after the watch is stopped and the context cancelled, because a failed ASSERT leaves
  // the test at once.
  ASSERT_TRUE(event.has_value());
  // Nothing is created during the watch; the seeded ConfigMap is itself reported as added when the
  // watch begins.
  EXPECT_EQ(event->type, watch_events::kAdded);
  ExpectMetadataOnly(event->object, "one");
}

}  // namespace
}  // namespace velmora::platform::kube::metadata
