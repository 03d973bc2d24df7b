#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>

#include <filesystem>
#include <fstream>
#include <mutex>
#include <nlohmann/json.hpp>

#include "pkg/clients/views.h"
#include "pkg/logging/logging.h"
#include "pkg/logging/testing.h"
#include "pkg/registryclient/testing/testing.h"
#include "sdk/extensions/imagedataloader/provider_testing.h"
#include "sdk/extensions/imagedataloader/providers.h"

namespace velmora::sdk::extensions::imagedataloader {
namespace {

using nlohmann::json;
using pkg::registryclient::remote::AuthConfig;
using pkg::registryclient::testing::ConnectProxy;
using pkg::registryclient::testing::LoopbackServer;
using testing::Env;
using testing::Through;

// What a resolve gave: the password of its credentials, "anonymous", or "error: <text>".
std::string Outcome(const Result<AuthConfig>& auth) {
  if (!auth) {
    return "error: " + auth.error().message();
  }
  return auth->IsAnonymous() ? "anonymous" : auth->password;
}

std::filesystem::path WriteFile(const std::string& name, const std::string& content) {
  const auto path = pkg::registryclient::testing::TestPKI().dir / name;
  std::ofstream(path) << content;
  return path;
}

// Every secret a test handed to a provider or a fake: none may show in an error or a log line.
void ExpectNoSecret(const std::vector<std::string>& secrets, const std::string& text) {
  for (const std::string& secret : secrets) {
    EXPECT_EQ(text.find(secret), std::string::npos) << "\"" << secret << "\" in: " << text;
  }
}

// The fakes of Amazon's services. The registry service hands out "ecr-<access key id>" as the
// password, so that a test sees which credentials signed the request.
class AmazonFakes {
 public:
  AmazonFakes() {
    ecr_.server().Post("/", [this](const httplib::Request& req, httplib::Response& res) {
      const std::string auth = req.get_header_value("Authorization");
      const size_t at = auth.find("Credential=");
      const std::string key = auth.substr(at + 11, auth.find('/', at) - at - 11);
      std::lock_guard lock(mu_);
      session_token_ = req.get_header_value("X-Amz-Security-Token");
      res.set_content(
          json{{"authorizationData",
                {{{"authorizationToken", pkg::clients::Base64Encode("AWS:ecr-" + key)}}}}}
              .dump(),
          "application/x-amz-json-1.1");
    });
    sts_.server().Post("/", [this](const httplib::Request& req, httplib::Response& res) {
      if (sts_status_ != 200 || req.get_param_value("Action") != "AssumeRoleWithWebIdentity" ||
          req.get_param_value("RoleArn") != "arn:aws:iam::123456789012:role/puller" ||
          req.get_param_value("WebIdentityToken") != "web-identity-jwt") {
        res.status = sts_status_ != 200 ? sts_status_.load() : 400;
        res.set_content("<Error><Message>token web-identity-jwt refused</Message></Error>",
                        "text/xml");
        return;
      }
      res.set_content(
          "<AssumeRoleWithWebIdentityResponse><AssumeRoleWithWebIdentityResult><Credentials>"
          "<AccessKeyId>ASIAWEB</AccessKeyId><SecretAccessKey>web&amp;secret</SecretAccessKey>"
          "<SessionToken>web-session-token</SessionToken>"
          "<Expiration>2999-01-01T00:00:00Z</Expiration></Credentials>"
          "</AssumeRoleWithWebIdentityResult></AssumeRoleWithWebIdentityResponse>",
          "text/xml");
    });
    container_.server().Get(
        "/v2/credentials/task", [](const httplib::Request& req, httplib::Response& res) {
          if (req.get_header_value("Authorization") != "container-auth-token") {
            res.status = 401;
            return;
          }
          res.set_content(R"({"AccessKeyId":"ASIATASK","SecretAccessKey":"task-secret",)"
                          R"("Token":"task-session-token","Expiration":"2999-01-01T00:00:00Z"})",
                          "application/json");
        });
    imds_.server().Put(
        "/latest/api/token", [this](const httplib::Request& req, httplib::Response& res) {
          if (!imds_up_ || req.get_header_value("X-aws-ec2-metadata-token-ttl-seconds").empty()) {
            res.status = 404;
            return;
          }
          res.set_content("imds-session-token", "text/plain");
        });
    imds_.server().Get(
        R"(/latest/meta-data/iam/security-credentials/(.*))",
        [](const httplib::Request& req, httplib::Response& res) {
          if (req.get_header_value("X-aws-ec2-metadata-token") != "imds-session-token") {
            res.status = 401;
          } else if (req.matches[1] == "") {
            res.set_content("node-role\n", "text/plain");
          } else if (req.matches[1] == "node-role") {
            res.set_content(R"({"Code":"Success","AccessKeyId":"ASIANODE",)"
                            R"("SecretAccessKey":"node-secret","Token":"node-session-token",)"
                            R"("Expiration":"2999-01-01T00:00:00Z"})",
                            "application/json");
          } else {
            res.status = 404;
          }
        });
    for (LoopbackServer* server : {&ecr_, &sts_, &container_, &imds_}) {
      server->Start();
    }
    proxy_ = std::make_unique<ConnectProxy>(
        std::map<std::string, int>{{"api.ecr.us-west-2.amazonaws.com:443", ecr_.port()},
                                   {"sts.us-west-2.amazonaws.com:443", sts_.port()},
                                   {"169.254.170.2:80", container_.port()},
                                   {"169.254.170.23:80", container_.port()},
                                   {"169.254.169.254:80", imds_.port()}});
  }

  ConnectProxy& proxy() { return *proxy_; }
  std::string session_token() {
    std::lock_guard lock(mu_);
    return session_token_;
  }
  std::atomic<int> sts_status_{200};
  std::atomic<bool> imds_up_{true};

 private:
  LoopbackServer ecr_{true, true, {"api.ecr.us-west-2.amazonaws.com"}};
  LoopbackServer sts_{true, true, {"sts.us-west-2.amazonaws.com"}};
  LoopbackServer container_{false};
  LoopbackServer imds_{false};
  std::unique_ptr<ConnectProxy> proxy_;
  std::mutex mu_;
  std::string session_token_;  // guarded by mu_
};

TEST(AmazonCredentialSourcesTest, EachSourceSignsTheRegistryRequest) {
  pkg::logging::testing::Capture capture;
  ASSERT_FALSE(pkg::logging::Setup("json", "", 10, true));
  AmazonFakes fakes;
  const std::string web_token = WriteFile("web-identity", "web-identity-jwt\n");
  const std::string auth_file = WriteFile("container-auth", "container-auth-token");
  const std::map<std::string, std::string> web = {
      {"AWS_ROLE_ARN", "arn:aws:iam::123456789012:role/puller"},
      {"AWS_WEB_IDENTITY_TOKEN_FILE", web_token}};
  struct Case {
    std::string name;
    std::map<std::string, std::string> env;
    std::string want;           // Outcome, or the beginning of the error's text
    std::string session_token;  // sent to the registry service, when it was asked
    int sts_status = 200;
    bool imds_up = true;
  };
  const std::string ecr_error = "error: amazon: credentials for " + std::string("123456789012") +
                                ".dkr.ecr.us-west-2.amazonaws.com: ";
  const Case cases[] = {
      {"keys in the environment win",
       {{"AWS_ACCESS_KEY_ID", "AKIAENV"}, {"AWS_SECRET_ACCESS_KEY", "env-secret"}},
       "ecr-AKIAENV",
       ""},
      {"web identity", web, "ecr-ASIAWEB", "web-session-token"},
      {"web identity refused", web,
       ecr_error + "web identity: POST https://sts.us-west-2.amazonaws.com/: unexpected status "
                   "code 403",
       "", 403},
      {"web identity token file missing",
       {{"AWS_ROLE_ARN", "arn:aws:iam::123456789012:role/puller"},
        {"AWS_WEB_IDENTITY_TOKEN_FILE", "/nonexistent/token"}},
       ecr_error + "cannot read a web identity token from \"/nonexistent/token\"",
       ""},
      {"container agent",
       {{"AWS_CONTAINER_CREDENTIALS_RELATIVE_URI", "/v2/credentials/task"},
        {"AWS_CONTAINER_AUTHORIZATION_TOKEN", "container-auth-token"}},
       "ecr-ASIATASK",
       "task-session-token"},
      {"container agent by full address, token from a file",
       {{"AWS_CONTAINER_CREDENTIALS_FULL_URI", "http://169.254.170.23/v2/credentials/task"},
        {"AWS_CONTAINER_AUTHORIZATION_TOKEN_FILE", auth_file}},
       "ecr-ASIATASK",
       "task-session-token"},
      {"container agent refuses",
       {{"AWS_CONTAINER_CREDENTIALS_RELATIVE_URI", "/v2/credentials/task"},
        {"AWS_CONTAINER_AUTHORIZATION_TOKEN", "wrong-auth-token"}},
       ecr_error + "container credentials: GET http://169.254.170.2/v2/credentials/task: "
                   "unexpected status code 401",
       ""},
      {"credentials in the clear to a stranger",
       {{"AWS_CONTAINER_CREDENTIALS_FULL_URI", "http://example.com/creds"}},
       ecr_error + "container credentials: the endpoint \"http://example.com/creds\" is neither "
                   "HTTPS nor the local agent",
       ""},
      {"instance metadata", {}, "ecr-ASIANODE", "node-session-token"},
      {"no instance metadata service", {}, "anonymous", "", 200, false},
      {"instance metadata switched off", {{"AWS_EC2_METADATA_DISABLED", "true"}}, "anonymous", ""},
  };
  std::vector<std::string> errors;
  for (const Case& c : cases) {
    fakes.sts_status_ = c.sts_status;
    fakes.imds_up_ = c.imds_up;
    ProviderSettings settings{Through(fakes.proxy()), Env(c.env)};
    const std::string host = "123456789012.dkr.ecr.us-west-2.amazonaws.com";
    const std::string got = Outcome(NewAmazonKeychain(settings)->Resolve({host, host + "/app"}));
    if (c.want.starts_with("error: ")) {
      EXPECT_TRUE(got.starts_with(c.want)) << c.name << ": " << got;
      errors.push_back(got);
      continue;
    }
    EXPECT_EQ(got, c.want) << c.name;
    if (!c.session_token.empty()) {
      EXPECT_EQ(fakes.session_token(), c.session_token) << c.name;
    }
  }
  EXPECT_TRUE(fakes.proxy().Refused().empty());
  const std::vector<std::string> secrets = {
      "env-secret",           "web-identity-jwt",  "web&secret",         "web-session-token",
      "container-auth-token", "task-secret",       "task-session-token", "node-secret",
      "node-session-token",   "imds-session-token"};
  for (const std::string& err : errors) {
    ExpectNoSecret(secrets, err);
  }
  ExpectNoSecret(secrets, capture.Output());
}

// An RSA key of a service account, and the public half to check its signatures.
struct ServiceAccountKey {
  std::string private_pem;
  std::shared_ptr<EVP_PKEY> key;

  static const ServiceAccountKey& Get() {
    static const ServiceAccountKey k = [] {
      ServiceAccountKey out;
      out.key.reset(EVP_RSA_gen(2048), &EVP_PKEY_free);
      BIO* bio = BIO_new(BIO_s_mem());
      PEM_write_bio_PrivateKey(bio, out.key.get(), nullptr, nullptr, 0, nullptr, nullptr);
      char* data = nullptr;
      const long len = BIO_get_mem_data(bio, &data);
      out.private_pem.assign(data, static_cast<size_t>(len));
      BIO_free(bio);
      return out;
    }();
    return k;
  }
};

std::string FromBase64URL(std::string text) {
  for (char& c : text) {
    c = c == '-' ? '+' : c == '_' ? '/' : c;
  }
  text.append((4 - text.size() % 4) % 4, '=');
  return pkg::clients::Base64Decode(text).value_or("");
}

// Whether the assertion is a JWT signed by the key, and its claims.
std::optional<json> VerifiedClaims(const std::string& jwt) {
  const size_t first = jwt.find('.');
  const size_t second = jwt.find('.', first + 1);
  if (first == std::string::npos || second == std::string::npos) {
    return std::nullopt;
  }
  const std::string signed_part = jwt.substr(0, second);
  const std::string signature = FromBase64URL(jwt.substr(second + 1));
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> md(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
  if (EVP_DigestVerifyInit(md.get(), nullptr, EVP_sha256(), nullptr,
                           ServiceAccountKey::Get().key.get()) != 1 ||
      EVP_DigestVerify(md.get(), reinterpret_cast<const unsigned char*>(signature.data()),
                       signature.size(), reinterpret_cast<const unsigned char*>(signed_part.data()),
                       signed_part.size()) != 1) {
    return std::nullopt;
  }
  const json header = json::parse(FromBase64URL(jwt.substr(0, first)), nullptr, false);
  if (header.value("alg", "") != "RS256") {
    return std::nullopt;
  }
  return json::parse(FromBase64URL(jwt.substr(first + 1, second - first - 1)), nullptr, false);
}

TEST(GoogleServiceAccountKeyTest, SignedAssertionExchangedForAToken) {
  pkg::logging::testing::Capture capture;
  ASSERT_FALSE(pkg::logging::Setup("json", "", 10, true));
  std::mutex mu;
  std::vector<std::string> assertions;
  LoopbackServer oauth(true, true, {"oauth2.googleapis.com"});
  oauth.server().Post("/token", [&](const httplib::Request& req, httplib::Response& res) {
    const std::string assertion = req.get_param_value("assertion");
    {
      std::lock_guard lock(mu);
      assertions.push_back(assertion);
    }
    std::optional<json> claims = VerifiedClaims(assertion);
    if (req.get_param_value("grant_type") != "urn:ietf:params:oauth:grant-type:jwt-bearer" ||
        !claims || claims->value("iss", "") != "puller@project.iam.gserviceaccount.com" ||
        claims->value("aud", "") != "https://oauth2.googleapis.com/token" ||
        claims->value("scope", "") != "https://www.googleapis.com/auth/cloud-platform" ||
        claims->value("exp", 0) <= claims->value("iat", 0)) {
      res.status = 400;
      res.set_content(R"({"error":"invalid_grant","assertion":")" + assertion + "\"}",
                      "application/json");
      return;
    }
    res.set_content(R"({"access_token":"sa-access-token","expires_in":3600})", "application/json");
  });
  oauth.Start();
  ConnectProxy proxy({{"oauth2.googleapis.com:443", oauth.port()}});

  const std::string pem = ServiceAccountKey::Get().private_pem;
  const json good = {{"type", "service_account"},
                     {"client_email", "puller@project.iam.gserviceaccount.com"},
                     {"private_key_id", "key-1"},
                     {"private_key", pem},
                     {"token_uri", "https://oauth2.googleapis.com/token"}};
  json other_account = good;
  other_account["client_email"] = "someone-else@project.iam.gserviceaccount.com";
  json clear_text = good;
  clear_text["token_uri"] = "http://oauth2.googleapis.com/token";
  json user = good;
  user["type"] = "authorized_user";
  json not_rsa = good;
  not_rsa["private_key"] = "-----BEGIN PRIVATE KEY-----\nbm90IGEga2V5\n-----END PRIVATE KEY-----\n";
  json no_uri = good;
  no_uri.erase("token_uri");

  struct Case {
    std::string name;
    std::string file;  // content of the key file; empty: no file
    std::string want;  // Outcome, or the beginning of the error's text
    int requests;      // reaching the token endpoint
  };
  const std::string prefix = "error: google: access token for gcr.io: ";
  const Case cases[] = {
      {"key file", good.dump(), "sa-access-token", 1},
      {"default token endpoint", no_uri.dump(), "sa-access-token", 1},
      {"refused by the token endpoint", other_account.dump(),
       prefix + "POST https://oauth2.googleapis.com/token: unexpected status code 400", 1},
      {"token endpoint in the clear", clear_text.dump(), prefix + "the token endpoint of \"", 0},
      {"not a service account key", user.dump(), prefix + "the credentials file \"", 0},
      {"key that is not RSA", not_rsa.dump(), prefix + "service account key \"", 0},
      {"no file", "", prefix + "cannot read a service account key from \"", 0},
  };
  std::vector<std::string> errors;
  for (const Case& c : cases) {
    std::string path = "/nonexistent/key.json";
    if (!c.file.empty()) {
      path = WriteFile("sa-key.json", c.file);
    }
    const size_t before = [&] {
      std::lock_guard lock(mu);
      return assertions.size();
    }();
    ProviderSettings settings{Through(proxy), Env({{"GOOGLE_APPLICATION_CREDENTIALS", path}})};
    auto keychain = NewGoogleKeychain(settings);
    const std::string got = Outcome(keychain->Resolve({"gcr.io", "gcr.io/project/app"}));
    if (c.want.starts_with("error: ")) {
      EXPECT_TRUE(got.starts_with(c.want)) << c.name << ": " << got;
      errors.push_back(got);
    } else {
      EXPECT_EQ(got, c.want) << c.name;
      EXPECT_EQ(Outcome(keychain->Resolve({"eu.gcr.io", "eu.gcr.io/project/app"})), c.want)
          << c.name << ": the token is kept";
      EXPECT_TRUE(keychain->Resolve({"ghcr.io", "ghcr.io/a"})->IsAnonymous()) << c.name;
    }
    std::lock_guard lock(mu);
    EXPECT_EQ(assertions.size() - before, static_cast<size_t>(c.requests)) << c.name;
  }
  EXPECT_TRUE(proxy.Refused().empty());
  std::vector<std::string> secrets = {"sa-access-token", pem.substr(40, 40)};
  {
    std::lock_guard lock(mu);
    for (const std::string& assertion : assertions) {
      secrets.push_back(assertion.substr(assertion.rfind('.') + 1));
    }
  }
  for (const std::string& err : errors) {
    ExpectNoSecret(secrets, err);
  }
  ExpectNoSecret(secrets, capture.Output());
}

TEST(AzureManagedIdentityTest, MetadataServiceTokenExchangedAtTheRegistry) {
  std::atomic<bool> imds_up{true};
  std::mutex mu;
  std::string seen_client;
  LoopbackServer imds(false);
  imds.server().Get(
      "/metadata/identity/oauth2/token", [&](const httplib::Request& req, httplib::Response& res) {
        {
          std::lock_guard lock(mu);
          seen_client = req.get_param_value("client_id");
        }
        if (!imds_up || req.get_header_value("Metadata") != "true" ||
            req.get_param_value("resource") != "https://management.azure.com/") {
          res.status = 400;
          return;
        }
        // The service writes its numbers as strings.
        res.set_content(R"({"access_token":"mi-token","expires_in":"3599"})", "application/json");
      });
  imds.Start();
  LoopbackServer registry(true, true, {"myreg.azurecr.io"});
  registry.server().Post(
      "/oauth2/exchange", [&](const httplib::Request& req, httplib::Response& res) {
        if (req.get_param_value("access_token") != "mi-token") {
          res.status = 401;
          return;
        }
        res.set_content(R"({"refresh_token":"acr-refresh-from-mi"})", "application/json");
      });
  registry.Start();
  ConnectProxy proxy(
      {{"169.254.169.254:80", imds.port()}, {"myreg.azurecr.io:443", registry.port()}});
  struct Case {
    std::string name;
    std::map<std::string, std::string> env;
    bool imds_up;
    std::string want;
    std::string client;  // the identity asked for
  };
  const Case cases[] = {
      {"the machine's identity", {}, true, "acr-refresh-from-mi", ""},
      {"one of several identities",
       {{"AZURE_CLIENT_ID", "client-7"}},
       true,
       "acr-refresh-from-mi",
       "client-7"},
      {"a client id without its secret",
       {{"AZURE_CLIENT_ID", "client-7"}, {"AZURE_TENANT_ID", "tenant-1"}},
       true,
       "acr-refresh-from-mi",
       "client-7"},
      {"no identity", {}, false, "anonymous", ""},
  };
  for (const Case& c : cases) {
    imds_up = c.imds_up;
    ProviderSettings settings{Through(proxy), Env(c.env)};
    EXPECT_EQ(
        Outcome(NewAzureKeychain(settings)->Resolve({"myreg.azurecr.io", "myreg.azurecr.io/app"})),
        c.want)
        << c.name;
    std::lock_guard lock(mu);
    EXPECT_EQ(seen_client, c.client) << c.name;
  }
  EXPECT_TRUE(proxy.Refused().empty());
}

}  // namespace
}  // namespace velmora::sdk::extensions::imagedataloader
