// The optional services of the start-up frame against the local API server.
#include <gtest/gtest.h>

#include "cmd/internal/flag.h"
#include "cmd/internal/setup.h"
#include "pkg/config/environment.h"
#include "pkg/registryclient/registryclient.h"
#include "platform/kube/informer/store.h"
#include "tools/local-apiserver/server.h"

namespace velmora::cmd::internal {
namespace {

TEST(SetupRegistryClientTest, PullSecretListerAndInsecureSwitch) {
  auto server = tools::local_apiserver::Server::Start({}).value();
  const std::string ns = pkg::config::VelmoraNamespace();
  ASSERT_TRUE(
      server->Create({{"apiVersion", "v1"}, {"kind", "Namespace"}, {"metadata", {{"name", ns}}}}));
  ASSERT_TRUE(server->Create({{"apiVersion", "v1"},
                              {"kind", "Secret"},
                              {"metadata", {{"name", "pull"}, {"namespace", ns}}},
                              {"type", "kubernetes.io/dockerconfigjson"},
                              {"data", {{".dockerconfigjson", "e30="}}}}));
  platform::kube::RestConfig config;
  config.host = server->url();
  config.qps = -1;
  auto client = pkg::clients::KubeClientset::NewForConfig(config).value();
  auto [ctx, cancel] = WithCancel(Context::Background());

  FlagSettings& s = Settings();
  const FlagSettings saved = s;
  s.imagePullSecrets = "pull,missing";
  s.allowInsecureRegistry = true;
  s.registryCredentialHelpers = "amazon,google";
  auto [registry, lister] = setupRegistryClient(ctx, pkg::logging::WithName("setup"), client);
  ASSERT_TRUE(registry);
  ASSERT_TRUE(lister);
  EXPECT_TRUE(lister->ByNamespace(ns).Get("pull"));
  EXPECT_EQ(registry->NameOptions(), std::vector<pkg::registryclient::NameOption>{
                                         pkg::registryclient::NameOption::kInsecure});

  s.imagePullSecrets = "";
  s.allowInsecureRegistry = false;
  s.registryCredentialHelpers = "";
  auto [plain, plain_lister] = setupRegistryClient(ctx, pkg::logging::WithName("setup"), client);
  ASSERT_TRUE(plain);
  EXPECT_TRUE(plain->NameOptions().empty());
  s = saved;
  cancel();
}

}  // namespace
}  // namespace velmora::cmd::internal
