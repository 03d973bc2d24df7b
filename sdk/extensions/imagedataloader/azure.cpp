#include <fmt/format.h>

#include <chrono>

#include "pkg/registryclient/remote/challenge.h"
#include "pkg/registryclient/remote/name.h"
#include "sdk/extensions/imagedataloader/imagedataloader.h"
#include "sdk/extensions/imagedataloader/provider_http.h"
#include "sdk/extensions/imagedataloader/providers.h"

namespace velmora::sdk::extensions::imagedataloader {
namespace {

using internal::FetchJSON;
using internal::Field;
using nlohmann::json;
using pkg::registryclient::remote::AuthConfig;
using pkg::registryclient::remote::Keychain;
using pkg::registryclient::remote::QueryEscape;
using pkg::registryclient::remote::Resource;
using platform::kube::HttpRequest;

constexpr char kResource[] = "https://management.azure.com/";

class azureKeyChain final : public Keychain {
 public:
  explicit azureKeyChain(ProviderSettings settings) : settings_(std::move(settings)) {}

  // Every failure is anonymous access: this keychain never fails a lookup.
  Result<AuthConfig> Resolve(const Resource& resource) const override {
    if (!isACRRegistry(resource.registry)) {
      return AuthConfig{};
    }
    if (!pkg::registryclient::remote::ParseReference(resource.full_name, false)) {
      return AuthConfig{};
    }
    if (auto cached = cache_.Get(resource.registry)) {
      return *cached;
    }
    Result<std::string> aad = DirectoryToken();
    if (!aad) {
      return AuthConfig{};
    }
    std::vector<std::pair<std::string, std::string>> form = {{"grant_type", "access_token"},
                                                             {"service", resource.registry}};
    if (const std::string tenant = settings_.getenv("AZURE_TENANT_ID"); !tenant.empty()) {
      form.emplace_back("tenant", tenant);
    }
    form.emplace_back("access_token", *aad);
    HttpRequest req{.method = "POST",
                    .url = fmt::format("https://{}/oauth2/exchange", resource.registry),
                    .body = internal::FormEncode(form)};
    req.headers.emplace_back("Content-Type", "application/x-www-form-urlencoded");
    Result<json> doc = FetchJSON(settings_, std::move(req));
    if (!doc || Field(*doc, "refresh_token").empty()) {
      return AuthConfig{};
    }
    AuthConfig auth{.username = "00000000-0000-0000-0000-000000000000",
                    .password = Field(*doc, "refresh_token")};
    cache_.Put(resource.registry, auth, std::chrono::hours(1));
    return auth;
  }

 private:
  // A directory access token: from the client's secret or federated token when the environment
  // names a client of a tenant with one of them, else from the managed identity of the machine.
  Result<std::string> DirectoryToken() const {
    const std::string tenant = settings_.getenv("AZURE_TENANT_ID");
    const std::string client = settings_.getenv("AZURE_CLIENT_ID");
    const std::string secret = settings_.getenv("AZURE_CLIENT_SECRET");
    const std::string file = settings_.getenv("AZURE_FEDERATED_TOKEN_FILE");
    if (tenant.empty() || client.empty() || (secret.empty() && file.empty())) {
      return ManagedIdentityToken(client);
    }
    std::vector<std::pair<std::string, std::string>> form = {
        {"grant_type", "client_credentials"},
        {"client_id", client},
        {"scope", std::string(kResource) + ".default"}};
    if (!secret.empty()) {
      form.emplace_back("client_secret", secret);
    } else {
      Result<std::string> assertion = internal::ReadCredentialFile(file, "a federated token");
      if (!assertion) {
        return Fail(assertion.error());
      }
      form.emplace_back("client_assertion_type",
                        "urn:ietf:params:oauth:client-assertion-type:jwt-bearer");
      form.emplace_back("client_assertion", *assertion);
    }
    std::string authority = settings_.getenv("AZURE_AUTHORITY_HOST");
    if (authority.empty()) {
      authority = "https://login.microsoftonline.com/";
    }
    if (!authority.ends_with('/')) {
      authority += '/';
    }
    if (!authority.starts_with("https://")) {
      return Fail(Error("azure: the authority host is not HTTPS"));
    }
    HttpRequest req{.method = "POST",
                    .url = fmt::format("{}{}/oauth2/v2.0/token", authority, QueryEscape(tenant)),
                    .body = internal::FormEncode(form)};
    req.headers.emplace_back("Content-Type", "application/x-www-form-urlencoded");
    return TokenOf(FetchJSON(settings_, std::move(req)));
  }

  // The token of the machine's managed identity (the one of the client id, when several are
  // assigned) from the instance metadata service.
  Result<std::string> ManagedIdentityToken(const std::string& client) const {
    std::string url = fmt::format(
        "http://169.254.169.254/metadata/identity/oauth2/token?api-version=2018-02-01&resource={}",
        QueryEscape(kResource));
    if (!client.empty()) {
      url += "&client_id=" + QueryEscape(client);
    }
    HttpRequest req{.method = "GET", .url = std::move(url)};
    req.headers.emplace_back("Metadata", "true");
    return TokenOf(FetchJSON(settings_, settings_.Metadata(), std::move(req)));
  }

  static Result<std::string> TokenOf(Result<json> doc) {
    if (!doc) {
      return Fail(doc.error());
    }
    std::string token = Field(*doc, "access_token");
    if (token.empty()) {
      return Fail(Error("azure: the directory answered without a token"));
    }
    return token;
  }

  const ProviderSettings settings_;
  mutable internal::TokenCache<AuthConfig> cache_;
};

}  // namespace

std::shared_ptr<Keychain> NewAzureKeychain(ProviderSettings settings) {
  return std::make_shared<azureKeyChain>(std::move(settings));
}

}  // namespace velmora::sdk::extensions::imagedataloader
