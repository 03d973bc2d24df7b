/*
 * Runs the informers against a local API server, and against a client whose lists always fail. The
 * server tests create objects first, then start and wait, and read the caches only after the wait
 * has returned true. The failing test bounds its wait with a timeout and reads the captured log to
 * see which types were reported.
 */
#include "pkg/informers/informers.h"

#include <gtest/gtest.h>

#include "pkg/logging/testing.h"
#include "platform/kube/informer/testing.h"
#include "platform/kube/rest_client.h"
#include "tools/local-apiserver/server.h"

namespace velmora::pkg::informers {
namespace {

using std::chrono::milliseconds;
using tools::local_apiserver::Server;

// Each test gets a fresh server holding the namespace "ns", and a client factory that points at
// it.
class InformersTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto server = Server::Start({});
    ASSERT_TRUE(server.has_value()) << server.error().message();
    server_ = std::move(*server);
    ASSERT_TRUE(
        server_
            ->Create({{"apiVersion", "v1"}, {"kind", "Namespace"}, {"metadata", {{"name", "ns"}}}})
            .has_value());
    platform::kube::RestConfig config;
    config.host = server_->url();
    config.qps = -1;
    auto rest = platform::kube::RestClient::New(config);
    ASSERT_TRUE(rest.has_value()) << rest.error().message();
    // The lambda keeps its own copy of the client, because the local result ends with SetUp.
    clients_ = [rest = *rest](const platform::kube::ResourceDescriptor& d, const std::string& ns) {
      return platform::kube::NewResourceClient(rest, d, ns);
    };
  }
  // A failed assertion here returns from this helper only; the test goes on. The data value is
  // base64, as the Kubernetes API requires for Secrets.
  void CreateSecret(std::string_view name) {
    ASSERT_TRUE(server_
                    ->Create({{"apiVersion", "v1"},
                              {"kind", "Secret"},
                              {"metadata", {{"name", name}, {"namespace", "ns"}}},
                              {"data", {{"k", "dg=="}}}})
                    .has_value());
  }

  std::unique_ptr<Server> server_;
  ResourceClientFactory clients_;
};

// Two Secrets exist but the informer names one, which shows that the selection happens in the list
// and not merely in the lookup.
TEST_F(InformersTest, SecretInformerHoldsOnlyItsSecret) {
  CreateSecret("a");
  CreateSecret("b");
  auto a = NewSecretInformer(clients_, "ns", "a", Duration::zero());
  // No Secret "c" is created: an informer whose object is absent must still sync, or the wait
  // below would never return.
  auto missing = NewSecretInformer(clients_, "ns", "c", Duration::zero());
  auto map = NewConfigMapInformer(clients_, "ns", "a", Duration::zero());
  auto [ctx, cancel] = WithCancel(Context::Background());
  // The background context has no deadline, so this returns only through a completed sync.
  ASSERT_TRUE(StartInformersAndWaitForCacheSync(ctx, logging::WithName("test"), {a, missing, map}));

  EXPECT_EQ(a->Informer()->GetIndexer()->ListKeys(), std::vector<std::string>{"ns/a"});
  EXPECT_TRUE(a->Lister().ByNamespace("ns").Get("a").has_value());
  // "b" exists on the server, so not found here means that the lister answers from the cache
  // alone.
  auto b = a->Lister().ByNamespace("ns").Get("b");
  ASSERT_FALSE(b.has_value());
  EXPECT_TRUE(IsNotFound(b.error()));
  EXPECT_EQ(a->Informer()->GetIndexer()->ByIndex("namespace", "ns")->size(), 1u);
  // An absent object: synced, empty, not found.
  EXPECT_TRUE(missing->Informer()->GetIndexer()->List().empty());
  EXPECT_TRUE(IsNotFound(missing->Lister().ByNamespace("ns").Get("c").error()));
  // Same name, other kind.
  EXPECT_TRUE(map->Informer()->GetIndexer()->List().empty());
  cancel();
}

TEST_F(InformersTest, FactoryStartsAndWaits) {
  CreateSecret("a");
  auto factory = std::make_shared<SharedInformerFactory>(clients_, "ns", Duration::zero());
  // The informer must be requested before the start, since a factory starts what was requested
  // from it.
  auto secrets = factory->InformerFor({"", "v1", "secrets", "Secret", true});
  ASSERT_TRUE(StartInformersAndWaitForCacheSync(Context::Background(), logging::WithName("test"),
                                                Factories{factory}));
  EXPECT_EQ(secrets->GetIndexer()->ListKeys(), std::vector<std::string>{"ns/a"});
}

TEST(CacheSyncTest, EndedContextAndEmptyLists) {
  logging::testing::Capture capture;
  ASSERT_FALSE(logging::Setup("json", "", 0, true));
  // Nothing to wait for counts as synced. The type is spelled out because a bare {} would fit both
  // overloads.
  EXPECT_TRUE(StartInformersAndWaitForCacheSync(Context::Background(), logging::WithName("t"),
                                                Informers{}));
  EXPECT_TRUE(StartInformersAndWaitForCacheSync(Context::Background(), logging::WithName("t"),
                                                Factories{}));

  // Lists that always fail never sync.
  ResourceClientFactory failing = [](const platform::kube::ResourceDescriptor& d,
                                     const std::string& ns) {
    return std::make_shared<platform::kube::informer::testing::FakeResourceClient>(
        d, ns, [](const platform::kube::ListOptions&) -> Result<nlohmann::json> {
          return std::unexpected(
              platform::kube::informer::testing::StatusError(403, "Forbidden", "no"));
        });
  };
  // The lists never succeed, so only this timeout ends the wait.
  auto [ctx, cancel] = WithTimeout(Context::Background(), milliseconds(50));
  auto secret = NewSecretInformer(failing, "ns", "a", Duration::zero());
  // A lone informer makes its first list on this thread, so this also shows that a failing list
  // gives up when ctx ends.
  EXPECT_FALSE(StartInformersAndWaitForCacheSync(ctx, logging::WithName("t"), {secret}));

  auto factory = std::make_shared<SharedInformerFactory>(failing, "ns", Duration::zero());
  factory->InformerFor({"", "v1", "secrets", "Secret", true});
  factory->InformerFor({"", "v1", "configmaps", "ConfigMap", true});
  // The same ctx has already ended, so the factory must report both types without waiting for a
  // sync.
  EXPECT_FALSE(StartInformersAndWaitForCacheSync(ctx, logging::WithName("t"), Factories{factory}));
  cancel();
  // Log lines have to be written out before the capture is read.
  logging::Flush();
  std::vector<std::string> types;
  for (const std::string& line : capture.Lines()) {
    auto j = nlohmann::json::parse(line);
    if (j.value("message", "") == "failed to wait for cache sync") {
      EXPECT_EQ(j["level"], "error");
      // The message is logged with an empty Error, which must not appear as a field.
      EXPECT_FALSE(j.contains("error")) << line;
      types.push_back(j["type"]);
    }
  }
  // ConfigMap comes first although Secret was requested first. There are just two entries because
  // the informer overload logs no such line for its own failure.
  EXPECT_EQ(types, (std::vector<std::string>{"v1/ConfigMap", "v1/Secret"}));
}

}  // namespace
}  // namespace velmora::pkg::informers
