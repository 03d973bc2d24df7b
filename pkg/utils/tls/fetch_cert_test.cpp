/*
 * Runs FetchCert against a local API server holding one usable Secret, one without the "ca.pem"
 * key and one whose entry is no certificate. A name that was never created covers the failed read.
 */
#include "pkg/utils/tls/fetch_cert.h"

#include <gtest/gtest.h>

#include "platform/kube/testing/test_certs.h"
#include "tools/local-apiserver/api.h"
#include "tools/local-apiserver/server.h"

namespace velmora::pkg::utils::tls {
namespace {

TEST(FetchCertTest, ReadsTheAuthoritiesOfTheSecret) {
  auto server = tools::local_apiserver::Server::Start({});
  ASSERT_TRUE(server) << server.error().message();
  // FetchCert takes no namespace from its caller, so the one created here has to be the one the
  // engine's configuration names.
  ASSERT_TRUE((*server)->Create(
      {{"apiVersion", "v1"}, {"kind", "Namespace"}, {"metadata", {{"name", "velmora"}}}}));
  const std::string ca = platform::kube::testing::TestPKI::Generate().ca.cert;
  auto secret = [](std::string name, nlohmann::json data) {
    return nlohmann::json{{"apiVersion", "v1"},
                          {"kind", "Secret"},
                          {"metadata", {{"name", name}, {"namespace", "velmora"}}},
                          {"data", data}};
  };
  using tools::local_apiserver::EncodeBase64;
  // Secret data travels as base64 in the API's JSON. It is encoded here and decoded on reading,
  // which is why the result below is compared with the plain ca text.
  ASSERT_TRUE((*server)->Create(secret("good", {{"ca.pem", EncodeBase64(ca)}})));
  ASSERT_TRUE((*server)->Create(secret("no-key", {{"other", EncodeBase64(ca)}})));
  // The value is valid base64, so the Secret itself can be read and the failure comes from the
  // certificate check.
  ASSERT_TRUE((*server)->Create(secret("garbage", {{"ca.pem", EncodeBase64("not a cert")}})));
  platform::kube::RestConfig config;
  config.host = (*server)->url();
  config.qps = -1;
  auto client = clients::KubeClientset::NewForConfig(config);
  ASSERT_TRUE(client);

  auto good = FetchCert(Context::Background(), "good", *client);
  ASSERT_TRUE(good) << good.error().message();
  EXPECT_EQ(good->root_certs_pem, ca);
  const std::pair<const char*, const char*> failures[] = {
      {"absent", "error fetching certificate from secret"},
      {"no-key", "credentials: failed to append certificates"},
      {"garbage", "credentials: failed to append certificates"},
  };
  for (const auto& [name, want] : failures) {
    auto got = FetchCert(Context::Background(), name, *client);
    ASSERT_FALSE(got) << name;
    EXPECT_EQ(got.error().message(), want) << name;
  }
}

}  // namespace
}  // namespace velmora::pkg::utils::tls
