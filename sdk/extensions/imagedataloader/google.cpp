#include <fmt/format.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

#include <chrono>
#include <memory>

#include "ext/wildcard/wildcard.h"
#include "pkg/clients/views.h"
#include "sdk/extensions/imagedataloader/provider_http.h"
#include "sdk/extensions/imagedataloader/providers.h"

namespace velmora::sdk::extensions::imagedataloader {
namespace {

using internal::FetchJSON;
using internal::Field;
using nlohmann::json;
using pkg::registryclient::remote::AuthConfig;
using pkg::registryclient::remote::Keychain;
using pkg::registryclient::remote::Resource;
using platform::kube::HttpRequest;

constexpr char kScope[] = "https://www.googleapis.com/auth/cloud-platform";
constexpr char kDefaultTokenURI[] = "https://oauth2.googleapis.com/token";

struct AccessToken {
  std::string value;
  std::chrono::seconds lifetime{0};
};

std::string Base64URL(std::string_view bytes) {
  std::string out = pkg::clients::Base64Encode(bytes);
  for (char& c : out) {
    c = c == '+' ? '-' : c == '/' ? '_' : c;
  }
  while (!out.empty() && out.back() == '=') {
    out.pop_back();
  }
  return out;
}

// The RS256 signature of the text with the PEM key. Errors never quote the key.
Result<std::string> SignRS256(const std::string& pem, std::string_view text) {
  std::unique_ptr<BIO, decltype(&BIO_free)> bio(
      BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())), &BIO_free);
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(
      bio ? PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr) : nullptr,
      &EVP_PKEY_free);
  ERR_clear_error();
  if (!key || EVP_PKEY_get_base_id(key.get()) != EVP_PKEY_RSA) {
    return Fail(Error("the private key is not a PEM RSA key"));
  }
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> md(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
  size_t len = 0;
  const auto* data = reinterpret_cast<const unsigned char*>(text.data());
  if (!md || EVP_DigestSignInit(md.get(), nullptr, EVP_sha256(), nullptr, key.get()) != 1 ||
      EVP_DigestSign(md.get(), nullptr, &len, data, text.size()) != 1) {
    ERR_clear_error();
    return Fail(Error("cannot sign with the private key"));
  }
  std::string signature(len, '\0');
  if (EVP_DigestSign(md.get(), reinterpret_cast<unsigned char*>(signature.data()), &len, data,
                     text.size()) != 1) {
    ERR_clear_error();
    return Fail(Error("cannot sign with the private key"));
  }
  signature.resize(len);
  return signature;
}

// An access token for a service account key file: a signed assertion exchanged at the key's
// token endpoint.
Result<AccessToken> KeyFileToken(const ProviderSettings& settings, const std::string& path) {
  Result<std::string> text = internal::ReadCredentialFile(path, "a service account key");
  if (!text) {
    return Fail(text.error());
  }
  const json key = json::parse(*text, nullptr, false);
  if (key.is_discarded() || !key.is_object()) {
    return Fail(Error::Format("the credentials file {:?} is not a JSON object", path));
  }
  if (Field(key, "type") != "service_account") {
    return Fail(
        Error::Format("the credentials file {:?} is of type {:?}; only service account "
                      "keys are supported",
                      path, Field(key, "type")));
  }
  const std::string email = Field(key, "client_email");
  const std::string pem = Field(key, "private_key");
  if (email.empty() || pem.empty()) {
    return Fail(
        Error::Format("the service account key {:?} lacks its client_email or private_key", path));
  }
  std::string token_uri = Field(key, "token_uri");
  if (token_uri.empty()) {
    token_uri = kDefaultTokenURI;
  }
  // The signed assertion is a credential for an hour: it goes to no endpoint in the clear.
  if (!token_uri.starts_with("https://")) {
    return Fail(Error::Format("the token endpoint of {:?} is not HTTPS", path));
  }
  const auto now = std::chrono::duration_cast<std::chrono::seconds>(
                       std::chrono::system_clock::now().time_since_epoch())
                       .count();
  json header = {{"alg", "RS256"}, {"typ", "JWT"}};
  if (std::string kid = Field(key, "private_key_id"); !kid.empty()) {
    header["kid"] = kid;
  }
  const json claims = {
      {"iss", email}, {"scope", kScope}, {"aud", token_uri}, {"iat", now}, {"exp", now + 3600}};
  const std::string unsigned_jwt = Base64URL(header.dump()) + "." + Base64URL(claims.dump());
  Result<std::string> signature = SignRS256(pem, unsigned_jwt);
  if (!signature) {
    return Fail(Wrap(signature.error(), fmt::format("service account key {:?}", path)));
  }
  HttpRequest req{
      .method = "POST",
      .url = token_uri,
      .body = internal::FormEncode({{"grant_type", "urn:ietf:params:oauth:grant-type:jwt-bearer"},
                                    {"assertion", unsigned_jwt + "." + Base64URL(*signature)}})};
  req.headers.emplace_back("Content-Type", "application/x-www-form-urlencoded");
  Result<json> doc = FetchJSON(settings, std::move(req));
  if (!doc) {
    return Fail(doc.error());
  }
  AccessToken token{Field(*doc, "access_token"), internal::Seconds(*doc, "expires_in")};
  if (token.value.empty()) {
    return Fail(Error::Format("the token endpoint of {:?} answered without a token", path));
  }
  return token;
}

// The access token of the instance's service account from the metadata server; nothing outside
// Google's cloud, where there is no such server.
std::optional<AccessToken> MetadataToken(const ProviderSettings& settings) {
  std::string metadata = settings.getenv("GCE_METADATA_HOST");
  if (metadata.empty()) {
    metadata = "metadata.google.internal";
  }
  HttpRequest req{
      .method = "GET",
      .url = fmt::format("http://{}/computeMetadata/v1/instance/service-accounts/default/token",
                         metadata)};
  req.headers.emplace_back("Metadata-Flavor", "Google");
  Result<json> doc = FetchJSON(settings, settings.Metadata(), std::move(req));
  if (!doc || Field(*doc, "access_token").empty()) {
    return std::nullopt;
  }
  return AccessToken{Field(*doc, "access_token"), internal::Seconds(*doc, "expires_in")};
}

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
    std::optional<AccessToken> token;
    // A key file named by the environment is meant to be used: its failure is an error.
    if (const std::string path = settings_.getenv("GOOGLE_APPLICATION_CREDENTIALS");
        !path.empty()) {
      Result<AccessToken> from_key = KeyFileToken(settings_, path);
      if (!from_key) {
        return Fail(Wrap(from_key.error(), fmt::format("google: access token for {}", *host)));
      }
      token = *std::move(from_key);
    } else {
      token = MetadataToken(settings_);
    }
    if (!token) {
      return AuthConfig{};
    }
    AuthConfig auth{.username = "oauth2accesstoken", .password = token->value};
    cache_.Put("token", auth, token->lifetime);
    return auth;
  }

 private:
  const ProviderSettings settings_;
  mutable internal::TokenCache<AuthConfig> cache_;
};

}  // namespace

std::shared_ptr<Keychain> NewGoogleKeychain(ProviderSettings settings) {
  return std::make_shared<googleKeychain>(std::move(settings));
}

}  // namespace velmora::sdk::extensions::imagedataloader
