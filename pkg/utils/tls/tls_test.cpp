/*
 * Stores Secrets in a local API server through the typed client and reads them back with
 * FetchCert. The failing names are checked first for their error texts, then a bundle of two
 * authorities is followed through parsing and back to PEM.
 */
#include "pkg/utils/tls/tls.h"

#include <gtest/gtest.h>

#include "pkg/clients/typed.h"
#include "pkg/clients/views.h"
#include "pkg/tls/certs.h"
#include "tools/local-apiserver/server.h"

namespace velmora::pkg::utils::tls {
namespace {

using tools::local_apiserver::Server;

TEST(FetchCertTest, ReadsTheCollectorAuthorities) {
  auto server = Server::Start({}).value();
  ASSERT_TRUE(
      server
          ->Create(
              {{"apiVersion", "v1"}, {"kind", "Namespace"}, {"metadata", {{"name", "velmora"}}}})
          .has_value());
  platform::kube::RestConfig config;
  config.host = server->url();
  config.qps = -1;
  auto client = clients::KubeClientset::NewForConfig(config).value();
  // Two authorities with different key types show that the whole bundle is read, not just its
  // first certificate or one kind of key.
  auto a = pkg::tls::generateCA({}, std::chrono::hours(1), "ECDSA").value();
  auto b = pkg::tls::generateCA({}, std::chrono::hours(1), "RSA").value();
  const std::string both = pkg::tls::certificateToPem({a.cert, b.cert});
  // ASSERT_TRUE leaves the enclosing function with a plain return, so this lambda must return
  // void.
  auto put = [&](std::string name, std::map<std::string, std::string> data) {
    clients::Secret s;
    s.metadata.name = name;
    s.metadata.namespace_ = "velmora";
    s.data = std::move(data);
    ASSERT_TRUE(
        client.CoreV1().Secrets("velmora")->Create(Context::Background(), clients::ToJSON(s), {}));
  };
  put("collector-ca", {{"ca.pem", both}});
  put("no-ca", {{"other", both}});
  put("bad-ca", {{"ca.pem", "not a certificate"}});

  struct Case {
    std::string secret;
    std::string error;
  };
  const Case cases[] = {
      {"missing", "error fetching certificate from secret"},
      {"no-ca", "credentials: failed to append certificates"},
      {"bad-ca", "credentials: failed to append certificates"},
  };
  for (const Case& c : cases) {
    auto creds = FetchCert(Context::Background(), c.secret, client);
    ASSERT_FALSE(creds.has_value()) << c.secret;
    EXPECT_EQ(creds.error().message(), c.error);
    // The underlying error goes to the log only, so callers can't inspect it through cause().
    EXPECT_FALSE(creds.error().cause()) << "the cause is not carried";
  }
  auto creds = FetchCert(Context::Background(), "collector-ca", client);
  ASSERT_TRUE(creds.has_value()) << creds.error().message();
  ASSERT_EQ(creds->roots.size(), 2u);
  // The PEM is written anew from the parsed certificates, so equality also shows that their order,
  // a before b, is kept.
  EXPECT_EQ(creds->RootsPEM(), both);
}

}  // namespace
}  // namespace velmora::pkg::utils::tls
