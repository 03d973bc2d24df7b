#include "sdk/extensions/imagedataloader/providers.h"

#include <curl/curl.h>
#include <fmt/chrono.h>
#include <fmt/format.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <re2/re2.h>

#include <cstdlib>
#include <fstream>
#include <mutex>
#include <nlohmann/json.hpp>
#include <sstream>

#include "ext/wildcard/wildcard.h"
#include "pkg/clients/views.h"
#include "pkg/registryclient/remote/challenge.h"
#include "pkg/registryclient/remote/name.h"
#include "sdk/extensions/imagedataloader/imagedataloader.h"

namespace velmora::sdk::extensions::imagedataloader {
namespace {

using nlohmann::json;
using pkg::registryclient::remote::AuthConfig;
using pkg::registryclient::remote::Keychain;
using pkg::registryclient::remote::QueryEscape;
using pkg::registryclient::remote::Resource;
using platform::kube::HttpRequest;

constexpr size_t kMaxResponseBytes = 1 << 20;

// One request of a provider, bounded in time and size. The error names the endpoint, never what
// was sent.
Result<json> Call(const ProviderSettings& settings, HttpRequest request) {
  auto [ctx, cancel] = WithTimeout(Context::Background(), settings.timeout);
  request.headers.emplace_back("User-Agent", UserAgent());
  std::string body;
  bool too_big = false;
  request.on_body = [&](std::string_view chunk) {
    if (body.size() + chunk.size() > kMaxResponseBytes) {
      too_big = true;
      return false;
    }
    body.append(chunk);
    return true;
  };
  const std::string endpoint = request.url.substr(0, request.url.find('?'));
  Result<platform::kube::HttpResponse> resp = settings.transport->RoundTrip(ctx, request);
  cancel();
  if (too_big) {
    return Fail(Error::Format("{} {}: response too large", request.method, endpoint));
  }
  if (!resp) {
    return Fail(Wrap(resp.error(), fmt::format("{} {}", request.method, endpoint)));
  }
  if (resp->status != 200) {
    return Fail(
        Error::Format("{} {}: unexpected status code {}", request.method, endpoint, resp->status));
  }
  json doc = json::parse(body, nullptr, false);
  if (doc.is_discarded() || !doc.is_object()) {
    return Fail(Error::Format("{} {}: the answer is not a JSON object", request.method, endpoint));
  }
  return doc;
}

std::string Field(const json& doc, const char* name) {
  auto it = doc.find(name);
  return it != doc.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// A token kept until shortly before it expires.
class TokenCache {
 public:
  std::optional<AuthConfig> Get(const std::string& key) {
    std::lock_guard lock(mu_);
    auto it = entries_.find(key);
    if (it == entries_.end() || Clock::now() >= it->second.second) {
      return std::nullopt;
    }
    return it->second.first;
  }
  void Put(const std::string& key, AuthConfig auth, std::chrono::seconds lifetime) {
    // A minute of margin, so a token is not presented just as it expires.
    const auto usable = lifetime - std::chrono::seconds(60);
    if (usable <= std::chrono::seconds::zero()) {
      return;
    }
    std::lock_guard lock(mu_);
    entries_[key] = {std::move(auth), Clock::now() + usable};
  }

 private:
  std::mutex mu_;
  std::map<std::string, std::pair<AuthConfig, Clock::time_point>> entries_;  // guarded by mu_
};

// ---- GitHub

class githubKeychain final : public Keychain {
 public:
  explicit githubKeychain(Getenv getenv) : getenv_(std::move(getenv)) {}
  Result<AuthConfig> Resolve(const Resource& resource) const override {
    if (resource.registry != "ghcr.io" && resource.registry != "docker.pkg.github.com") {
      return AuthConfig{};
    }
    const std::string token = getenv_("GITHUB_TOKEN");
    if (token.empty()) {
      return AuthConfig{};
    }
    std::string actor = getenv_("GITHUB_ACTOR");
    return AuthConfig{.username = actor.empty() ? "velmora" : actor, .password = token};
  }

 private:
  const Getenv getenv_;
};

// ---- Google

class googleKeychain final : public Keychain {
 public:
  explicit googleKeychain(ProviderSettings settings) : settings_(std::move(settings)) {}

  Result<AuthConfig> Resolve(const Resource& resource) const override {
    Result<std::string> host = HostName(resource.registry);
    if (!host || !(*host == "gcr.io" || ext::wildcard::Match("*.gcr.io", *host) ||
                   ext::wildcard::Match("*.pkg.dev", *host))) {
      return AuthConfig{};
    }
    if (auto cached = cache_.Get("token")) {
      return *cached;
    }
    std::string metadata = settings_.getenv("GCE_METADATA_HOST");
    if (metadata.empty()) {
      metadata = "metadata.google.internal";
    }
    HttpRequest req{
        .method = "GET",
        .url = fmt::format("http://{}/computeMetadata/v1/instance/service-accounts/default/token",
                           metadata)};
    req.headers.emplace_back("Metadata-Flavor", "Google");
    Result<json> doc = Call(settings_, std::move(req));
    // Outside Google's cloud there is no metadata server: public images still pull anonymously.
    if (!doc || Field(*doc, "access_token").empty()) {
      return AuthConfig{};
    }
    AuthConfig auth{.username = "oauth2accesstoken", .password = Field(*doc, "access_token")};
    cache_.Put("token", auth, std::chrono::seconds(doc->value("expires_in", 0)));
    return auth;
  }

 private:
  const ProviderSettings settings_;
  mutable TokenCache cache_;
};

// ---- Amazon

std::string Hex(const unsigned char* data, size_t len) {
  std::string out;
  for (size_t i = 0; i < len; ++i) {
    out += fmt::format("{:02x}", data[i]);
  }
  return out;
}

std::string SHA256Hex(std::string_view data) {
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_Digest(data.data(), data.size(), out, &len, EVP_sha256(), nullptr);
  return Hex(out, len);
}

std::string HMAC256(std::string_view key, std::string_view data) {
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()),
       reinterpret_cast<const unsigned char*>(data.data()), data.size(), out, &len);
  return std::string(reinterpret_cast<const char*>(out), len);
}

const RE2& ECRHostPattern() {
  static const RE2 pattern(
      R"(([0-9]{12})\.dkr\.ecr(-fips)?\.([a-zA-Z0-9][a-zA-Z0-9-_]*)\.(amazonaws\.com(?:\.cn)?))");
  return pattern;
}

class amazonKeychain final : public Keychain {
 public:
  explicit amazonKeychain(ProviderSettings settings) : settings_(std::move(settings)) {}

  Result<AuthConfig> Resolve(const Resource& resource) const override {
    std::string account;
    std::string fips;
    std::string region;
    std::string domain;
    Result<std::string> host = HostName(resource.registry);
    if (!host || !RE2::FullMatch(*host, ECRHostPattern(), &account, &fips, &region, &domain)) {
      return AuthConfig{};
    }
    const AWSCredentials creds{settings_.getenv("AWS_ACCESS_KEY_ID"),
                               settings_.getenv("AWS_SECRET_ACCESS_KEY"),
                               settings_.getenv("AWS_SESSION_TOKEN")};
    if (creds.access_key_id.empty() || creds.secret_access_key.empty()) {
      return AuthConfig{};
    }
    if (auto cached = cache_.Get(*host)) {
      return *cached;
    }
    const std::string api = fmt::format("api.ecr{}.{}.{}", fips, region, domain);
    SigV4Request sig{.method = "POST", .path = "/", .query = "", .headers = {}, .body = "{}"};
    const std::string amz_date =
        fmt::format("{:%Y%m%dT%H%M%SZ}",
                    std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now()));
    sig.headers = {
        {"content-type", "application/x-amz-json-1.1"}, {"host", api}, {"x-amz-date", amz_date}};
    if (!creds.session_token.empty()) {
      sig.headers.emplace_back("x-amz-security-token", creds.session_token);
    }
    sig.headers.emplace_back("x-amz-target",
                             "AmazonEC2ContainerRegistry_V20150921.GetAuthorizationToken");
    HttpRequest req{.method = "POST", .url = fmt::format("https://{}/", api), .body = sig.body};
    for (const auto& [name, value] : sig.headers) {
      if (name != "host") {
        req.headers.emplace_back(name, value);
      }
    }
    req.headers.emplace_back("Authorization", SignV4(sig, creds, region, "ecr", amz_date));
    Result<json> doc = Call(settings_, std::move(req));
    if (!doc) {
      return Fail(Wrap(doc.error(), fmt::format("amazon: authorization token for {}", *host)));
    }
    const json& data = doc->value("authorizationData", json::array());
    std::string token = data.is_array() && !data.empty() && data[0].is_object()
                            ? Field(data[0], "authorizationToken")
                            : "";
    Result<std::string> decoded = pkg::clients::Base64Decode(token);
    const size_t colon = decoded ? decoded->find(':') : std::string::npos;
    if (colon == std::string::npos) {
      return Fail(Error::Format("amazon: the authorization token for {} is malformed", *host));
    }
    AuthConfig auth{.username = decoded->substr(0, colon), .password = decoded->substr(colon + 1)};
    // Tokens live twelve hours; the answer's expiry time is not needed to stay well within it.
    cache_.Put(*host, auth, std::chrono::hours(6));
    return auth;
  }

 private:
  const ProviderSettings settings_;
  mutable TokenCache cache_;
};

// ---- Azure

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
    const std::string tenant = settings_.getenv("AZURE_TENANT_ID");
    HttpRequest req{.method = "POST",
                    .url = fmt::format("https://{}/oauth2/exchange", resource.registry)};
    req.headers.emplace_back("Content-Type", "application/x-www-form-urlencoded");
    req.body = fmt::format("grant_type=access_token&service={}&tenant={}&access_token={}",
                           QueryEscape(resource.registry), QueryEscape(tenant), QueryEscape(*aad));
    Result<json> doc = Call(settings_, std::move(req));
    if (!doc || Field(*doc, "refresh_token").empty()) {
      return AuthConfig{};
    }
    AuthConfig auth{.username = "00000000-0000-0000-0000-000000000000",
                    .password = Field(*doc, "refresh_token")};
    cache_.Put(resource.registry, auth, std::chrono::hours(1));
    return auth;
  }

 private:
  Result<std::string> DirectoryToken() const {
    const std::string tenant = settings_.getenv("AZURE_TENANT_ID");
    const std::string client = settings_.getenv("AZURE_CLIENT_ID");
    if (tenant.empty() || client.empty()) {
      return Fail(Error("azure: no client identity configured"));
    }
    std::string body =
        fmt::format("grant_type=client_credentials&client_id={}&scope={}", QueryEscape(client),
                    QueryEscape("https://management.azure.com/.default"));
    if (const std::string secret = settings_.getenv("AZURE_CLIENT_SECRET"); !secret.empty()) {
      body += "&client_secret=" + QueryEscape(secret);
    } else if (const std::string file = settings_.getenv("AZURE_FEDERATED_TOKEN_FILE");
               !file.empty()) {
      std::ifstream in(file);
      std::stringstream assertion;
      assertion << in.rdbuf();
      if (!in || assertion.str().empty()) {
        return Fail(Error("azure: the federated token file cannot be read"));
      }
      body += "&client_assertion_type=" +
              QueryEscape("urn:ietf:params:oauth:client-assertion-type:jwt-bearer") +
              "&client_assertion=" + QueryEscape(assertion.str());
    } else {
      return Fail(Error("azure: no client credential configured"));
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
                    .body = std::move(body)};
    req.headers.emplace_back("Content-Type", "application/x-www-form-urlencoded");
    Result<json> doc = Call(settings_, std::move(req));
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
  mutable TokenCache cache_;
};

}  // namespace

Getenv EnvironmentReader() {
  return [](const char* name) {
    const char* value = std::getenv(name);
    return std::string(value != nullptr ? value : "");
  };
}

Result<std::string> HostName(std::string_view host) {
  CURLU* url = curl_url();
  const std::string text = "https://" + std::string(host);
  char* name = nullptr;
  const bool ok = url != nullptr &&
                  curl_url_set(url, CURLUPART_URL, text.c_str(), 0) == CURLUE_OK &&
                  curl_url_get(url, CURLUPART_HOST, &name, 0) == CURLUE_OK;
  std::string out = ok && name != nullptr ? name : "";
  curl_free(name);
  curl_url_cleanup(url);
  if (!ok) {
    return Fail(Error::Format("not a host name: {:?}", host));
  }
  return out;
}

std::string SignV4(const SigV4Request& request, const AWSCredentials& credentials,
                   std::string_view region, std::string_view service, std::string_view amz_date) {
  std::string canonical_headers;
  std::string signed_headers;
  for (const auto& [name, value] : request.headers) {
    canonical_headers += fmt::format("{}:{}\n", name, value);
    signed_headers += (signed_headers.empty() ? "" : ";") + name;
  }
  const std::string canonical =
      fmt::format("{}\n{}\n{}\n{}\n{}\n{}", request.method, request.path, request.query,
                  canonical_headers, signed_headers, SHA256Hex(request.body));
  const std::string_view date = amz_date.substr(0, 8);
  const std::string scope = fmt::format("{}/{}/{}/aws4_request", date, region, service);
  const std::string to_sign =
      fmt::format("AWS4-HMAC-SHA256\n{}\n{}\n{}", amz_date, scope, SHA256Hex(canonical));
  std::string key = HMAC256("AWS4" + credentials.secret_access_key, date);
  key = HMAC256(key, region);
  key = HMAC256(key, service);
  key = HMAC256(key, "aws4_request");
  const std::string signature = HMAC256(key, to_sign);
  return fmt::format(
      "AWS4-HMAC-SHA256 Credential={}/{}, SignedHeaders={}, Signature={}",
      credentials.access_key_id, scope, signed_headers,
      Hex(reinterpret_cast<const unsigned char*>(signature.data()), signature.size()));
}

std::shared_ptr<Keychain> NewGitHubKeychain(Getenv getenv) {
  return std::make_shared<githubKeychain>(std::move(getenv));
}
std::shared_ptr<Keychain> NewGoogleKeychain(ProviderSettings settings) {
  return std::make_shared<googleKeychain>(std::move(settings));
}
std::shared_ptr<Keychain> NewAmazonKeychain(ProviderSettings settings) {
  return std::make_shared<amazonKeychain>(std::move(settings));
}
std::shared_ptr<Keychain> NewAzureKeychain(ProviderSettings settings) {
  return std::make_shared<azureKeyChain>(std::move(settings));
}

}  // namespace velmora::sdk::extensions::imagedataloader
