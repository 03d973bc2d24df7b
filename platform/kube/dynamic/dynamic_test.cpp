/*
 * Exercises the dynamic client against a local API server that the fixture starts anew for each
 * test. SetUp points a RestConfig at the server's URL and builds the client from it; the test then
 * seeds objects as YAML and reads them back through a namespaced and a cluster-wide handle of the
 * same resource.
 */
#include "platform/kube/dynamic/dynamic.h"

#include <gtest/gtest.h>

#include "platform/kube/errors.h"
#include "tools/local-apiserver/server.h"

namespace velmora::platform::kube::dynamic {
namespace {

class DynamicTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto server = tools::local_apiserver::Server::Start({});
    // A fatal failure in SetUp makes gtest skip the test body, so the body may use server_ and
    // client_ without checking them.
    ASSERT_TRUE(server.has_value()) << server.error().message();
    server_ = std::move(*server);
    RestConfig config;
    config.host = server_->url();
    auto client = NewForConfig(config);
    ASSERT_TRUE(client.has_value()) << client.error().message();
    client_ = *client;
  }

  // Declared before client_ and so destroyed after it: the fixture lets go of the client while its
  // server still exists.
  std::unique_ptr<tools::local_apiserver::Server> server_;
  std::shared_ptr<Interface> client_;
};

TEST_F(DynamicTest, NamespacedAndClusterPaths) {
  ASSERT_TRUE(server_
                  ->SeedText(R"(
apiVersion: v1
kind: Namespace
metadata: {name: a}
---
apiVersion: v1
kind: ConfigMap
metadata: {name: one, namespace: a}
---
apiVersion: v1
kind: ConfigMap
metadata: {name: two, namespace: default}
)")
                  .ok());
  auto maps = client_->Resource({"", "v1", "configmaps"});
  auto in_a = maps->Namespace("a")->List(Context::Background(), {});
  ASSERT_TRUE(in_a.has_value()) << in_a.error().message();
  EXPECT_EQ((*in_a)["items"].size(), 1u);
  auto everywhere = maps->Cluster()->List(Context::Background(), {});
  ASSERT_TRUE(everywhere.has_value()) << everywhere.error().message();
  EXPECT_EQ((*everywhere)["items"].size(), 2u);
  // "two" exists, but in default, so finding it here would mean the namespace was dropped from the
  // request.
  auto missing = maps->Namespace("a")->Get(Context::Background(), "two", {});
  ASSERT_FALSE(missing.has_value());
  EXPECT_TRUE(IsNotFound(missing.error()));
  auto lease = client_->Resource({"coordination.k8s.io", "v1", "leases"})
                   ->Namespace("a")
                   ->Create(Context::Background(),
                            {{"apiVersion", "coordination.k8s.io/v1"},
                             {"kind", "Lease"},
                             {"metadata", {{"name", "l"}}}},
                            {});
  ASSERT_TRUE(lease.has_value()) << lease.error().message();
  // The body sent names no namespace, so "a" can only come from the handle it was created through.
  EXPECT_EQ((*lease)["metadata"]["namespace"], "a");
}

}  // namespace
}  // namespace velmora::platform::kube::dynamic
