#include "sdk/extensions/imagedataloader/imagedataloader.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <mutex>
#include <nlohmann/json.hpp>
#include <thread>

#include "pkg/clients/views.h"
#include "pkg/registryclient/testing/testing.h"
#include "sdk/extensions/imagedataloader/provider_testing.h"
#include "sdk/extensions/imagedataloader/providers.h"

namespace velmora::sdk::extensions::imagedataloader {
namespace {

using nlohmann::json;
using pkg::registryclient::testing::ConnectProxy;
using pkg::registryclient::testing::LoopbackServer;
using std::chrono::milliseconds;
using testing::Env;
using testing::Through;

TEST(KeychainsForProvidersTest, FixedOrderAndKnownNamesOnly) {
  // DOCKER_CONFIG names a directory, and the file in it has to be called config.json to be found.
  const auto dir = pkg::registryclient::testing::TestPKI().dir / "providers-docker";
  std::filesystem::create_directories(dir);
  std::ofstream(dir / "config.json")
      << json{{"auths", {{"ghcr.io", {{"username", "from-file"}, {"password", "p"}}}}}}.dump();
  ::setenv("DOCKER_CONFIG", dir.c_str(), 1);
  ::setenv("GITHUB_TOKEN", "gh-token", 1);
  // "github" is given first and twice, yet comes back once and after "default": the names are
  // turned into a set, and the result follows the fixed order.
  auto keychains = KeychainsForProviders({"github", "default", "github"});
  ASSERT_EQ(keychains.size(), 2u);
  const Resource ghcr{"ghcr.io", "ghcr.io/team/app"};
  // Both keychains can serve ghcr.io, so the differing answers show which provider stands at which
  // index.
  EXPECT_EQ(keychains[0]->Resolve(ghcr)->username, "from-file");
  EXPECT_EQ(keychains[1]->Resolve(ghcr)->password, "gh-token");
  ::unsetenv("DOCKER_CONFIG");
  ::unsetenv("GITHUB_TOKEN");
  // Names are compared exactly, so "Azure" and "GOOGLE" are as unknown as "foo".
  EXPECT_TRUE(KeychainsForProviders({"foo", "Azure", "GOOGLE"}).empty());
  // GITHUB_TOKEN has just been unset, and the GitHub keychain is still made: a missing token shows
  // only at Resolve.
  EXPECT_EQ(KeychainsForProviders({"azure", "amazon", "google", "default", "github"}).size(), 5u);
}

TEST(IsACRRegistryTest, Hosts) {
  struct Case {
    std::string host;
    bool want;
  };
  // The port in "myreg.azurecr.io:5000" is dropped by HostName before the match. "azurecr.io"
  // fails because the pattern wants a dot in front of "azurecr", and a longer name that merely
  // contains the suffix fails because the whole name has to match. "bad host" fails earlier, as
  // HostName returns an error for it.
  const Case cases[] = {
      {"myreg.azurecr.io", true},
      {"myreg.azurecr.io:5000", true},
      {"myreg.azurecr.cn", true},
      {"myreg.azurecr.de", true},
      {"myreg.azurecr.us", true},
      {"azurecr.io", false},
      {"myreg.azurecr.io.evil.example", false},
      {"myreg.azurecr.com", false},
      {"ghcr.io", false},
      {"bad host", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(isACRRegistry(c.host), c.want) << c.host;
  }
}

TEST(GitHubKeychainTest, TokenForGitHubOnly) {
  auto keychain = NewGitHubKeychain(Env({{"GITHUB_TOKEN", "t"}, {"GITHUB_ACTOR", "octo"}}));
  AuthConfig auth = keychain->Resolve({"ghcr.io", "ghcr.io/a/b"}).value();
  EXPECT_EQ(auth.username, "octo");
  EXPECT_EQ(auth.password, "t");
  EXPECT_TRUE(keychain->Resolve({"docker.io", "docker.io/a"})->IsAnonymous());
  // The registry is served here, but without GITHUB_TOKEN the answer is the same empty AuthConfig
  // as for a foreign one.
  EXPECT_TRUE(NewGitHubKeychain(Env({}))->Resolve({"ghcr.io", "ghcr.io/a"})->IsAnonymous());
}

TEST(GoogleKeychainTest, MetadataServerToken) {
  LoopbackServer metadata(false);
  std::atomic<int> calls{0};
  std::atomic<bool> fail{false};
  metadata.server().Get("/computeMetadata/v1/instance/service-accounts/default/token",
                        [&](const httplib::Request& req, httplib::Response& res) {
                          ++calls;
                          // A request without the Metadata-Flavor header gets a 500, so the tokens
                          // seen below also prove that the keychain sends it.
                          if (fail || req.get_header_value("Metadata-Flavor") != "Google") {
                            res.status = 500;
                            return;
                          }
                          res.set_content(R"({"access_token":"gce-token","expires_in":3600})",
                                          "application/json");
                        });
  metadata.Start();
  // The time-out keeps its default of 30 s, and as `metadata` stays null, Metadata() falls back to
  // this transport.
  ProviderSettings settings{platform::kube::NewTransport({}).value(),
                            Env({{"GCE_METADATA_HOST", metadata.host()}})};
  auto keychain = NewGoogleKeychain(settings);
  EXPECT_TRUE(keychain->Resolve({"ghcr.io", "ghcr.io/a"})->IsAnonymous());
  EXPECT_EQ(calls, 0) << "hosts it does not serve cost no request";
  // One keychain serves all three hosts, which cover gcr.io itself, a subdomain of it and a
  // pkg.dev name.
  for (std::string host : {"gcr.io", "eu.gcr.io", "us-docker.pkg.dev"}) {
    AuthConfig auth = keychain->Resolve({host, host + "/p/i"}).value();
    EXPECT_EQ(auth.username, "oauth2accesstoken") << host;
    EXPECT_EQ(auth.password, "gce-token") << host;
  }
  EXPECT_EQ(calls, 1) << "the token is kept until it expires";
  fail = true;
  // This needs a new keychain: the first still holds its token and would answer without meeting
  // the failing server.
  EXPECT_TRUE(NewGoogleKeychain(settings)->Resolve({"gcr.io", "gcr.io/p/i"})->IsAnonymous());
}

TEST(AzureKeychainTest, DirectoryTokenExchangedAtTheRegistry) {
  std::mutex mu;
  std::vector<std::string> requests;
  // The two switches set the directory's behaviour between cases: a delay before its answer, and a
  // 401 whatever was sent.
  std::atomic<int> directory_delay_ms{0};
  std::atomic<bool> reject{false};
  LoopbackServer directory(true, true, {"login.microsoftonline.com"});
  directory.server().Post(
      "/tenant-1/oauth2/v2.0/token", [&](const httplib::Request& req, httplib::Response& res) {
        // The sleep comes before the lock, so a delayed handler does not hold the mutex while it
        // waits.
        std::this_thread::sleep_for(milliseconds(directory_delay_ms.load()));
        {
          std::lock_guard lock(mu);
          requests.push_back("aad " + req.body);
        }
        if (reject || req.get_param_value("client_secret") != "client-secret-value" ||
            req.get_param_value("client_id") != "client-1") {
          res.status = 401;
          return;
        }
        res.set_content(R"({"access_token":"aad-token"})", "application/json");
      });
  directory.Start();
  LoopbackServer registry(true, true, {"myreg.azurecr.io"});
  registry.server().Post(
      "/oauth2/exchange", [&](const httplib::Request& req, httplib::Response& res) {
        // The exchange accepts only the token the directory hands out, so "acr-refresh" can be the
        // result only if both steps ran, in that order.
        if (req.get_param_value("access_token") != "aad-token" ||
            req.get_param_value("service") != "myreg.azurecr.io" ||
            req.get_param_value("grant_type") != "access_token") {
          res.status = 401;
          return;
        }
        res.set_content(R"({"refresh_token":"acr-refresh"})", "application/json");
      });
  registry.Start();
  ConnectProxy proxy({{"login.microsoftonline.com:443", directory.port()},
                      {"myreg.azurecr.io:443", registry.port()}});
  // The bound of 300 ms replaces the default of 30 s, so the case with the slow directory ends
  // quickly.
  ProviderSettings settings{Through(proxy),
                            Env({{"AZURE_TENANT_ID", "tenant-1"},
                                 {"AZURE_CLIENT_ID", "client-1"},
                                 {"AZURE_CLIENT_SECRET", "client-secret-value"}}),
                            milliseconds(300)};

  AuthConfig auth =
      NewAzureKeychain(settings)->Resolve({"myreg.azurecr.io", "myreg.azurecr.io/app"}).value();
  EXPECT_EQ(auth.username, "00000000-0000-0000-0000-000000000000");
  EXPECT_EQ(auth.password, "acr-refresh");
  EXPECT_TRUE(NewAzureKeychain(settings)->Resolve({"ghcr.io", "ghcr.io/a"})->IsAnonymous());
  // Only the repository differs from the case that succeeded. Upper-case letters are not allowed
  // in a repository name, and the answer is anonymous although the credentials are good.
  EXPECT_TRUE(NewAzureKeychain(settings)
                  ->Resolve({"myreg.azurecr.io", "myreg.azurecr.io/UP"})
                  ->IsAnonymous());

  // The directory's 401 has to come out as an anonymous value, not as an error; the Amazon
  // keychain differs in this, as its test shows.
  reject = true;
  EXPECT_TRUE(NewAzureKeychain(settings)
                  ->Resolve({"myreg.azurecr.io", "myreg.azurecr.io/app"})
                  ->IsAnonymous());
  reject = false;
  // The directory now answers after 1500 ms, five times the request bound. The limit of 1200 ms
  // below leaves 900 ms of slack for a slow machine, yet a keychain that waited for the answer
  // would still exceed it.
  directory_delay_ms = 1500;
  const auto start = Clock::now();
  EXPECT_TRUE(NewAzureKeychain(settings)
                  ->Resolve({"myreg.azurecr.io", "myreg.azurecr.io/app"})
                  ->IsAnonymous());
  EXPECT_LT(Clock::now() - start, milliseconds(1200)) << "a hanging directory is cut off";
  EXPECT_TRUE(proxy.Refused().empty());
}

TEST(SignV4Test, PublishedExamples) {
  const AWSCredentials creds{"AKIDEXAMPLE", "wJalrXUtnFEMI/K7MDENG+bPxRfiCYEXAMPLEKEY", ""};
  // Header names are given in lower case and sorted, as SigV4Request requires; SignedHeaders
  // repeats them in that order.
  SigV4Request vanilla{
      "GET", "/", "", {{"host", "example.amazonaws.com"}, {"x-amz-date", "20150830T123600Z"}}, ""};
  // The time is an argument, so the signature is reproducible. Its first eight digits, 20150830,
  // open the credential scope, followed by region and service.
  EXPECT_EQ(SignV4(vanilla, creds, "us-east-1", "service", "20150830T123600Z"),
            "AWS4-HMAC-SHA256 Credential=AKIDEXAMPLE/20150830/us-east-1/service/aws4_request, "
            "SignedHeaders=host;x-amz-date, "
            "Signature=5fa00fa31553b73ebf1942676e86291e8372ff2a2260956d9b8aae1d763fbf31");
  // This one adds a query, already canonical with Action before Version, and a third signed
  // header.
  SigV4Request iam{"GET",
                   "/",
                   "Action=ListUsers&Version=2010-05-08",
                   {{"content-type", "application/x-www-form-urlencoded; charset=utf-8"},
                    {"host", "iam.amazonaws.com"},
                    {"x-amz-date", "20150830T123600Z"}},
                   ""};
  EXPECT_EQ(SignV4(iam, creds, "us-east-1", "iam", "20150830T123600Z"),
            "AWS4-HMAC-SHA256 Credential=AKIDEXAMPLE/20150830/us-east-1/iam/aws4_request, "
            "SignedHeaders=content-type;host;x-amz-date, "
            "Signature=5d672d79c15b13162d9279b0855cfba6789a8edb4c82c400e06b5924a6f2b5d7");
}

TEST(AmazonKeychainTest, RegistryTokenWithSignedRequest) {
  std::atomic<int> status{200};
  std::string seen_auth;
  std::mutex mu;
  LoopbackServer api(true, true, {"api.ecr.us-west-2.amazonaws.com"});
  api.server().Post("/", [&](const httplib::Request& req, httplib::Response& res) {
    {
      std::lock_guard lock(mu);
      seen_auth = req.get_header_value("Authorization");
    }
    // A wrong operation name or a missing session token gets a 400, so the success below shows
    // that both headers were sent.
    if (req.get_header_value("X-Amz-Target") !=
            "AmazonEC2ContainerRegistry_V20150921.GetAuthorizationToken" ||
        req.get_header_value("X-Amz-Security-Token") != "session-token-value") {
      res.status = 400;
      return;
    }
    // The body stays valid whatever the status, so the failure in the last case can come only from
    // the status code.
    res.status = status;
    // The token is the Base64 form of "user:password"; the keychain has to decode it and split it
    // into "AWS" and "ecr-password".
    res.set_content(
        json{{"authorizationData",
              {{{"authorizationToken", pkg::clients::Base64Encode("AWS:ecr-password")}}}}}
            .dump(),
        "application/x-amz-json-1.1");
  });
  api.Start();
  ConnectProxy proxy({{"api.ecr.us-west-2.amazonaws.com:443", api.port()}});
  ProviderSettings settings{Through(proxy),
                            Env({{"AWS_ACCESS_KEY_ID", "AKIDTEST"},
                                 {"AWS_SECRET_ACCESS_KEY", "secret-access-key-value"},
                                 {"AWS_SESSION_TOKEN", "session-token-value"}})};
  // The region in the registry's name selects the service endpoint: us-west-2 here leads to
  // api.ecr.us-west-2.amazonaws.com, the name the proxy maps.
  const std::string host = "123456789012.dkr.ecr.us-west-2.amazonaws.com";
  AuthConfig auth = NewAmazonKeychain(settings)->Resolve({host, host + "/app"}).value();
  EXPECT_EQ(auth.username, "AWS");
  EXPECT_EQ(auth.password, "ecr-password");
  {
    std::lock_guard lock(mu);
    EXPECT_TRUE(seen_auth.starts_with("AWS4-HMAC-SHA256 Credential=AKIDTEST/")) << seen_auth;
    // The signing date stands between the key id and the region and changes from day to day, so
    // the header is checked in two pieces around it. The session token has to be among the signed
    // headers.
    EXPECT_NE(seen_auth.find("/us-west-2/ecr/aws4_request, SignedHeaders=content-type;host;"
                             "x-amz-date;x-amz-security-token;x-amz-target, Signature="),
              std::string::npos)
        << seen_auth;
  }
  EXPECT_TRUE(NewAmazonKeychain(settings)->Resolve({"ghcr.io", "ghcr.io/a"})->IsAnonymous());
  // With no keys in the environment and the instance metadata service disabled, no source of
  // credentials is left, and even an Amazon registry resolves to anonymous.
  EXPECT_TRUE(NewAmazonKeychain({settings.transport, Env({{"AWS_EC2_METADATA_DISABLED", "true"}})})
                  ->Resolve({host, host})
                  ->IsAnonymous());

  status = 500;
  // A new keychain is used so that no token kept from the earlier success can hide the 500.
  Result<AuthConfig> failed = NewAmazonKeychain(settings)->Resolve({host, host + "/app"});
  ASSERT_FALSE(failed.has_value());
  // The text after the registry's host has the form Fetch gives its errors: method, endpoint, then
  // the status.
  EXPECT_EQ(failed.error().message(),
            "amazon: authorization token for " + host +
                ": POST https://api.ecr.us-west-2.amazonaws.com/: unexpected status code 500");
  EXPECT_TRUE(proxy.Refused().empty());
}

}  // namespace
}  // namespace velmora::sdk::extensions::imagedataloader
