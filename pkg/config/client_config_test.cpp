/*
 * Tests how the client configuration is built from a kubeconfig file and from in-cluster sources,
 * using temporary directories in place of real ones. It covers the QPS limit, errors passed
 * through from the loaders, and the host and rates that result. The last test sends a request to a
 * local HTTPS server to see the user agent that really goes out.
 */
#include "pkg/config/client_config.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <map>

#include "platform/kube/rest_client.h"
#include "platform/kube/testing/temp_dir.h"
#include "platform/kube/testing/test_server.h"

namespace velmora::pkg::config {
namespace {

using platform::kube::InClusterOptions;
using platform::kube::testing::TempDir;
using ::testing::MatchesRegex;

// A kubeconfig in a temporary directory pointing at host with a token.
std::string WriteKubeconfig(const TempDir& dir, const std::string& host,
                            const std::string& ca_file = "") {
  // The context c joins cluster k and user u, so the three names must stay in step. The optional
  // certificate line needs its four spaces to fall under the same cluster as the server.
  return dir.Write("config",
                   "current-context: c\ncontexts:\n- name: c\n  context: {cluster: k, "
                   "user: u}\nclusters:\n- name: k\n  cluster:\n    server: " +
                       host + "\n" +
                       (ca_file.empty() ? "" : "    certificate-authority: " + ca_file + "\n") +
                       "users:\n- name: u\n  user: {token: abc}\n");
}

TEST(CreateClientConfigTest, RateLimitsAndTheirBound) {
  TempDir dir;
  // No server is needed at this address; the test only builds configurations and sends nothing.
  std::string path = WriteKubeconfig(dir, "https://127.0.0.1:1");
  const double max = std::numeric_limits<float>::max();
  EXPECT_EQ(max, 3.4028234663852886e38);

  // The limit itself is allowed, since only values strictly above it are refused.
  Result<platform::kube::RestConfig> at_max = CreateClientConfig(path, max, 7);
  ASSERT_TRUE(at_max) << at_max.error().message();
  EXPECT_EQ(at_max->qps, std::numeric_limits<float>::max());

  // The first value is the smallest double above the limit, so it shows that the comparison
  // happens before narrowing to float. The message is the same for all four because it prints the
  // limit, not the value passed.
  for (double above : {std::nextafter(max, double(INFINITY)), 1e39, double(INFINITY),
                       std::numeric_limits<double>::max()}) {
    Result<platform::kube::RestConfig> refused = CreateClientConfig(path, above, 7);
    ASSERT_FALSE(refused) << above;
    EXPECT_EQ(refused.error().message(),
              "client rate limit QPS must not be higher than 3.402823e+38");
  }
  EXPECT_FALSE(CreateClientConfig(path, std::nan(""), 7));

  Result<platform::kube::RestConfig> normal = CreateClientConfig(path, 100, 200);
  ASSERT_TRUE(normal);
  EXPECT_EQ(normal->qps, 100.0f);
  EXPECT_EQ(normal->burst, 200);
  EXPECT_EQ(normal->host, "https://127.0.0.1:1");
  // The version may be any text without spaces, but the platform part matches only on linux with
  // amd64.
  EXPECT_THAT(normal->user_agent, MatchesRegex(R"(Velmora/\S+ \(linux; amd64\))"));
}

TEST(CreateClientConfigTest, BuildErrorsComeBackUnchanged) {
  // Neither source has anything to offer: the directory does not exist and each environment lookup
  // returns an empty text.
  InClusterOptions outside{"/nonexistent", [](const char*) { return std::string(); }};
  Result<platform::kube::RestConfig> in_cluster = CreateClientConfig("", 100, 200, outside);
  ASSERT_FALSE(in_cluster);
  // The expected text comes from calling the loader directly, so the test does not depend on its
  // wording.
  EXPECT_EQ(in_cluster.error().message(),
            platform::kube::InClusterConfig(outside).error().message());

  Result<platform::kube::RestConfig> missing = CreateClientConfig("/nonexistent/config", 100, 200);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message(),
            platform::kube::LoadKubeconfig("/nonexistent/config").error().message());
}

TEST(CreateClientConfigTest, InClusterFromDirectoryAndEnvironment) {
  TempDir dir;
  dir.Write("token", "t");
  std::map<std::string, std::string> env = {{"KUBERNETES_SERVICE_HOST", "127.0.0.1"},
                                            {"KUBERNETES_SERVICE_PORT", "6443"}};
  // The lookup captures env by reference, so env has to outlive options. Checking count first
  // avoids inserting an empty entry for a name that is not set.
  InClusterOptions options{dir.path().string(),
                           [&](const char* name) { return env.count(name) ? env[name] : ""; }};
  Result<platform::kube::RestConfig> config = CreateClientConfig("", 5, 10, options);
  ASSERT_TRUE(config) << config.error().message();
  // The host is put together from the two environment variables, with https as the scheme.
  EXPECT_EQ(config->host, "https://127.0.0.1:6443");
  EXPECT_EQ(config->qps, 5.0f);
}

TEST(CreateClientConfigTest, ServerSeesTheUserAgent) {
  auto pki = platform::kube::testing::TestPKI::Generate();
  auto server = platform::kube::testing::TestServer::Https(pki);
  std::string seen;
  // The handler stores the header in seen, which is read only after the request below has
  // returned.
  server->server().Get("/version", [&](const httplib::Request& req, httplib::Response& res) {
    seen = req.get_header_value("User-Agent");
    res.set_content(R"({"gitVersion":"v1.30.0"})", "application/json");
  });
  server->Start();
  TempDir dir;
  // The generated certificate authority is written to a file and named in the kubeconfig so that
  // the client can verify the test server's certificate.
  std::string path = WriteKubeconfig(dir, server->url(), dir.Write("ca.crt", pki.ca.cert));
  Result<platform::kube::RestConfig> config = CreateClientConfig(path, 100, 200);
  ASSERT_TRUE(config) << config.error().message();
  auto client = *platform::kube::RestClient::New(*config);
  Result<nlohmann::json> version = client->Get().AbsPath("/version").DoJSON(Context::Background());
  ASSERT_TRUE(version) << version.error().message();
  EXPECT_EQ(seen, UserAgent());
  EXPECT_THAT(seen, MatchesRegex(R"(Velmora/\S+ \(linux; amd64\))"));
}

}  // namespace
}  // namespace velmora::pkg::config
