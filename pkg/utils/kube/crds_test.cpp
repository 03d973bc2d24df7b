/*
 * Checks CRDsInstalled twice: against a fake clientset, where the lookups can be recorded and made
 * to fail, and against the local API server with one definition loaded. The fake answers from a
 * list of existing names; other names get a not-found error with a status attached, apart from one
 * reserved name that fails differently. The second test then uses the same server to check
 * HigherThanKubernetesVersion against a version it can change.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "pkg/clients/testing/fake.h"
#include "pkg/utils/kube/kube.h"
#include "platform/kube/errors.h"
#include "tools/local-apiserver/server.h"

namespace velmora::pkg::utils::kube {
namespace {

using clients::testing::FakeResourceClient;

Error NotFound(std::string_view name) {
  APIStatus status;
  status.code = 404;
  status.reason = "NotFound";
  status.message =
      fmt::format("customresourcedefinitions.apiextensions.k8s.io \"{}\" not found", name);
  // The text is copied out before status is moved into the error, which carries both the message
  // and the status that marks it as not found.
  std::string text = status.message;
  return Error(std::move(text), std::move(status));
}

// An API-extensions clientset whose CRD lookups answer from `existing`, recording each name.
clients::ApiserverClientset FakeApiserver(std::vector<std::string> existing,
                                          std::vector<std::string>& looked_up) {
  // The names are copied into the callbacks but looked_up is held by reference, so the vector must
  // outlive the clientset.
  return clients::ApiserverClientset(clients::testing::NewFakeClientset(
      clients::ApiserverTable(), nullptr,
      [existing, &looked_up](const clients::GroupRow& g, const clients::ResourceRow& r,
                             std::string_view ns) {
        auto client = std::make_shared<FakeResourceClient>(clients::DescriptorOf(g, r));
        // The version is copied into a string of its own because g is just a reference passed to
        // the outer callback.
        client->get = [existing, &looked_up, version = std::string(g.version)](
                          std::string_view name) -> Result<nlohmann::json> {
          // Recorded before the answer is chosen, so failed lookups count as well.
          looked_up.push_back(version + ":" + std::string(name));
          for (const std::string& e : existing) {
            if (e == name) {
              return nlohmann::json{{"metadata", {{"name", e}}}};
            }
          }
          // Stands for a failure that is not an absence, which must leave IsNotFound false on its
          // own.
          if (name == "broken.example.io") {
            return Fail(Error("connection reset by peer"));
          }
          return Fail(NotFound(name));
        };
        return client;
      }));
}

TEST(CRDsInstalledTest, Table) {
  const std::string cpr = "clusterpolicyreports.wgpolicyk8s.io";
  const std::string pr = "policyreports.wgpolicyk8s.io";
  struct Case {
    std::string name;
    std::vector<std::string> existing;
    std::vector<std::string> names;
    std::string want;  // empty: no error
    // True as soon as one of the joined failures is a not-found error, even beside another kind of
    // failure.
    bool not_found;
  };
  const Case cases[] = {
      {"no names", {}, {}, "", false},
      {"all present", {cpr, pr}, {cpr, pr}, "", false},
      {"one absent",
       {pr},
       {cpr, pr},
       "failed to check CRD clusterpolicyreports.wgpolicyk8s.io is installed: "
       "customresourcedefinitions.apiextensions.k8s.io \"clusterpolicyreports.wgpolicyk8s.io\" "
       "not found",
       true},
      {"both absent",
       {},
       {cpr, pr},
       "failed to check CRD clusterpolicyreports.wgpolicyk8s.io is installed: "
       "customresourcedefinitions.apiextensions.k8s.io \"clusterpolicyreports.wgpolicyk8s.io\" "
       "not found; failed to check CRD policyreports.wgpolicyk8s.io is installed: "
       "customresourcedefinitions.apiextensions.k8s.io \"policyreports.wgpolicyk8s.io\" not found",
       true},
      {"other failure",
       {pr},
       {"broken.example.io", pr},
       "failed to check CRD broken.example.io is installed: connection reset by peer",
       false},
      {"other failure and absence",
       {},
       {"broken.example.io", pr},
       "failed to check CRD broken.example.io is installed: connection reset by peer; failed to "
       "check CRD policyreports.wgpolicyk8s.io is installed: "
       "customresourcedefinitions.apiextensions.k8s.io \"policyreports.wgpolicyk8s.io\" not found",
       true},
  };
  for (const Case& c : cases) {
    // Fresh for each case, as the fake appends to it.
    std::vector<std::string> looked_up;
    const Error err =
        CRDsInstalled(Context::Background(), FakeApiserver(c.existing, looked_up), c.names);
    EXPECT_EQ(err.message(), c.want) << c.name;
    EXPECT_EQ(platform::kube::IsNotFound(err), c.not_found) << c.name;
    // Every name is looked up, in order, through the v1 group, also after a failure.
    std::vector<std::string> want_lookups;
    for (const std::string& n : c.names) {
      want_lookups.push_back("v1:" + n);
    }
    EXPECT_EQ(looked_up, want_lookups) << c.name;
  }
}

// Against the local API server: one report definition installed, the other not.
TEST(CRDsInstalledTest, AgainstLocalServer) {
  auto server = tools::local_apiserver::Server::Start({});
  ASSERT_TRUE(server) << server.error().message();
  // The clusterpolicyreports definition is not loaded, so the two names below give one absence and
  // one success.
  ASSERT_FALSE((*server)->Seed(LOCAL_APISERVER_TESTDATA "/crd-policyreports.yaml"));
  platform::kube::RestConfig config;
  config.host = (*server)->url();
  config.qps = -1;
  auto apiserver = clients::ApiserverClientset::NewForConfig(config);
  ASSERT_TRUE(apiserver);
  const Error err =
      CRDsInstalled(Context::Background(), *apiserver,
                    {"clusterpolicyreports.wgpolicyk8s.io", "policyreports.wgpolicyk8s.io"});
  ASSERT_TRUE(err);
  // Just the prefix is compared, since the cause after it is the server's own text.
  EXPECT_TRUE(err.message().starts_with(
      "failed to check CRD clusterpolicyreports.wgpolicyk8s.io is installed: "))
      << err.message();
  // The first name contains the second, so a search from the start would hit it at offset 27. The
  // prefix is 20 + 35 + 15 = 70 characters long, and the search begins right after it.
  EXPECT_EQ(err.message().find("policyreports.wgpolicyk8s.io is installed", 70), std::string::npos)
      << err.message();
  EXPECT_TRUE(platform::kube::IsNotFound(err));
  EXPECT_FALSE(CRDsInstalled(Context::Background(), *apiserver, {"policyreports.wgpolicyk8s.io"}));

  // The version gate reads the same server's /version.
  auto kube = clients::KubeClientset::NewForConfig(config);
  ASSERT_TRUE(kube);
  // The gate is strict: a server at exactly 1.16.0 is not higher.
  for (const auto& [version, want] : {std::pair{"v1.16.0", false}, std::pair{"v1.16.1", true}}) {
    (*server)->SetGitVersion(version);
    EXPECT_EQ(HigherThanKubernetesVersion(Context::Background(), *kube->Discovery(),
                                          logging::WithName("test"), 1, 16, 0),
              want)
        << version;
  }
}

}  // namespace
}  // namespace velmora::pkg::utils::kube
