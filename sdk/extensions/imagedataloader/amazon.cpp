/*
 * Turns a registry host name of Amazon's container registry into a user name and password. The
 * keychain matches the host, takes AWS keys from the credential chain, signs a token request with
 * SignV4 and splits the decoded token. Hosts that don't match, and a chain without credentials,
 * give an empty AuthConfig instead of an error. Two caches save requests: one in the chain for AWS
 * keys, one in the keychain for finished registry logins by host. Both live in the keychain
 * object, so it has to be kept and shared to be of use.
 */
#include <fmt/chrono.h>
#include <fmt/format.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <re2/re2.h>

#include <chrono>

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

// Two lower-case digits per byte, padded with zero: the bytes 0a ff become "0aff". Signature
// Version 4 expects its hashes in this form.
std::string Hex(const unsigned char* data, size_t len) {
  std::string out;
  for (size_t i = 0; i < len; ++i) {
    out += fmt::format("{:02x}", data[i]);
  }
  return out;
}

// Gives 64 hex characters for a 32-byte digest. Empty input is valid and has a digest of its own,
// which signing needs for a request without a body.
std::string SHA256Hex(std::string_view data) {
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_Digest(data.data(), data.size(), out, &len, EVP_sha256(), nullptr);
  return Hex(out, len);
}

// Returns the raw 32 bytes and not hex, because SignV4 feeds one result in as the key of the next
// call. The bytes may include zeros, so the string is built with an explicit length.
std::string HMAC256(std::string_view key, std::string_view data) {
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()),
       reinterpret_cast<const unsigned char*>(data.data()), data.size(), out, &len);
  return std::string(reinterpret_cast<const char*>(out), len);
}

// Captures the account, the optional "-fips", the region and the domain.
// 123456789012.dkr.ecr-fips.us-east-1.amazonaws.com yields "-fips", "us-east-1" and
// "amazonaws.com" after the account. The pattern has no anchors of its own, so callers must use
// FullMatch; a partial match would accept a host that merely contains such a name. It is compiled
// once, on first use.
const RE2& ECRHostPattern() {
  static const RE2 pattern(
      R"(([0-9]{12})\.dkr\.ecr(-fips)?\.([a-zA-Z0-9][a-zA-Z0-9-_]*)\.(amazonaws\.com(?:\.cn)?))");
  return pattern;
}

// The text of the first <name> element of an XML answer, its five predefined entities decoded.
std::string XMLElement(std::string_view doc, std::string_view name) {
  // The tag must appear exactly so; an element written with attributes is not found and gives an
  // empty string.
  const std::string open = fmt::format("<{}>", name);
  const size_t start = doc.find(open);
  const size_t end = doc.find(fmt::format("</{}>", name));
  // A closing tag ahead of the opening one would make the length below wrap around, as the sizes
  // are unsigned.
  if (start == std::string_view::npos || end == std::string_view::npos ||
      end < start + open.size()) {
    return {};
  }
  std::string_view raw = doc.substr(start + open.size(), end - start - open.size());
  static constexpr std::pair<std::string_view, char> kEntities[] = {
      {"&amp;", '&'}, {"&lt;", '<'}, {"&gt;", '>'}, {"&quot;", '"'}, {"&apos;", '\''}};
  std::string out;
  // Decodes in one pass and never looks again at what it has written, so "&amp;lt;" becomes the
  // text "&lt;" and not "<". An ampersand that starts none of the five entities is copied as it
  // stands.
  while (!raw.empty()) {
    bool decoded = false;
    for (const auto& [entity, c] : kEntities) {
      if (raw.starts_with(entity)) {
        out += c;
        raw.remove_prefix(entity.size());
        decoded = true;
        break;
      }
    }
    if (!decoded) {
      out += raw.front();
      raw.remove_prefix(1);
    }
  }
  return out;
}

// Temporary (or long-term) credentials and how long they stay valid; zero for unknown.
struct Credentials {
  AWSCredentials keys;
  std::chrono::seconds lifetime{0};
};

// Shared by the container endpoint and the metadata service, which use the same field names. A
// missing session token is accepted, as long-term keys have none, and an expiry that can't be read
// gives a lifetime of zero. Without both the id and the secret the answer is an error that names
// the source.
Result<Credentials> FromJSONAnswer(const json& doc, std::string_view source) {
  Credentials out{{Field(doc, "AccessKeyId"), Field(doc, "SecretAccessKey"), Field(doc, "Token")},
                  internal::TimeUntil(Field(doc, "Expiration")).value_or(std::chrono::seconds(0))};
  if (out.keys.access_key_id.empty() || out.keys.secret_access_key.empty()) {
    return Fail(Error::Format("the {} answered without credentials", source));
  }
  return out;
}

// Where the credentials for the registry requests come from, in the usual order of precedence:
// the environment's keys, a web identity token exchanged at the security token service, the
// container credentials endpoint, the instance metadata service. A source that is configured
// and fails is an error; nothing at all is anonymous access.
class CredentialChain {
 public:
  explicit CredentialChain(const ProviderSettings& settings) : settings_(settings) {}

  // Nothing when no source has credentials.
  Result<std::optional<Credentials>> Get(std::string_view registry_region) {
    // The environment is read anew on each call, and keys found there are returned without being
    // cached, so a change to them is seen the next time.
    const auto env = [&](const char* name) { return settings_.getenv(name); };
    // Both parts are needed; with just one set, the chain moves on to the other sources. The
    // session token may be empty.
    if (!env("AWS_ACCESS_KEY_ID").empty() && !env("AWS_SECRET_ACCESS_KEY").empty()) {
      return Credentials{
          {env("AWS_ACCESS_KEY_ID"), env("AWS_SECRET_ACCESS_KEY"), env("AWS_SESSION_TOKEN")}};
    }
    // One entry serves every registry region, since the region does no more than help choose the
    // token service's address in WebIdentity.
    if (auto cached = cache_.Get("credentials")) {
      return *cached;
    }
    // Starts as a success without credentials, which is what remains if no branch below applies,
    // for example with the metadata service disabled. The branches exclude each other: once a
    // source is configured, its failure is returned and the next one is not tried.
    Result<std::optional<Credentials>> found = std::optional<Credentials>();
    if (!env("AWS_ROLE_ARN").empty() && !env("AWS_WEB_IDENTITY_TOKEN_FILE").empty()) {
      found = Wrapped(WebIdentity(registry_region));
    } else if (!env("AWS_CONTAINER_CREDENTIALS_RELATIVE_URI").empty() ||
               !env("AWS_CONTAINER_CREDENTIALS_FULL_URI").empty()) {
      found = Wrapped(Container());
    } else if (env("AWS_EC2_METADATA_DISABLED") != "true") {
      found = InstanceMetadata();
    }
    // Errors and empty results are not stored, so the next call asks the source again.
    if (found && *found) {
      cache_.Put("credentials", **found, (*found)->lifetime);
    }
    return found;
  }

 private:
  // Lifts a plain result into the optional form of Get and keeps the error. Sources passed through
  // here thus end in credentials or an error, never in "nothing".
  static Result<std::optional<Credentials>> Wrapped(Result<Credentials> credentials) {
    if (!credentials) {
      return Fail(credentials.error());
    }
    return std::optional<Credentials>(*std::move(credentials));
  }

  // The request carries no signature: the identity token in the body is the proof, so no AWS keys
  // are needed to get the first ones. The token file is read on each exchange, which picks up a
  // token that was replaced on disk.
  Result<Credentials> WebIdentity(std::string_view registry_region) {
    Result<std::string> token = internal::ReadCredentialFile(
        settings_.getenv("AWS_WEB_IDENTITY_TOKEN_FILE"), "a web identity token");
    if (!token) {
      return Fail(token.error());
    }
    std::string region = settings_.getenv("AWS_REGION");
    if (region.empty()) {
      region = settings_.getenv("AWS_DEFAULT_REGION");
    }
    if (region.empty()) {
      region = registry_region;
    }
    // The service requires a session name; without a configured one, the current Unix time in
    // seconds makes it, as in velmora-1700000000.
    std::string session = settings_.getenv("AWS_ROLE_SESSION_NAME");
    if (session.empty()) {
      session = fmt::format("velmora-{}", std::chrono::duration_cast<std::chrono::seconds>(
                                              std::chrono::system_clock::now().time_since_epoch())
                                              .count());
    }
    HttpRequest req{
        .method = "POST",
        .url = fmt::format("https://sts.{}.{}/", region,
                           region.starts_with("cn-") ? "amazonaws.com.cn" : "amazonaws.com"),
        .body = internal::FormEncode({{"Action", "AssumeRoleWithWebIdentity"},
                                      {"Version", "2011-06-15"},
                                      {"RoleArn", settings_.getenv("AWS_ROLE_ARN")},
                                      {"RoleSessionName", session},
                                      {"WebIdentityToken", *token}})};
    req.headers.emplace_back("Content-Type", "application/x-www-form-urlencoded");
    Result<std::string> answer = internal::Fetch(settings_, *settings_.transport, std::move(req));
    if (!answer) {
      return Fail(Wrap(answer.error(), "web identity"));
    }
    // This service answers in XML, so the fields are picked out here and not by FromJSONAnswer.
    // The session token is called SessionToken here, where the JSON sources say Token.
    Credentials out{
        {XMLElement(*answer, "AccessKeyId"), XMLElement(*answer, "SecretAccessKey"),
         XMLElement(*answer, "SessionToken")},
        internal::TimeUntil(XMLElement(*answer, "Expiration")).value_or(std::chrono::seconds(0))};
    if (out.keys.access_key_id.empty() || out.keys.secret_access_key.empty()) {
      return Fail(Error("web identity: the security token service answered without credentials"));
    }
    return out;
  }

  Result<Credentials> Container() {
    std::string url;
    if (const std::string relative = settings_.getenv("AWS_CONTAINER_CREDENTIALS_RELATIVE_URI");
        !relative.empty()) {
      url = "http://169.254.170.2" + (relative.starts_with('/') ? relative : "/" + relative);
    } else {
      url = settings_.getenv("AWS_CONTAINER_CREDENTIALS_FULL_URI");
      Result<std::string> host = HostName(url.substr(url.find("://") + 3));
      // Credentials travel in the clear only to the task's own agent.
      if (!url.starts_with("https://") &&
          !(url.starts_with("http://") && host &&
            (host->starts_with("127.") || *host == "localhost" || *host == "[::1]" ||
             *host == "169.254.170.2" || *host == "169.254.170.23" || *host == "[fd00:ec2::23]"))) {
        return Fail(Error::Format(
            "container credentials: the endpoint {:?} is neither HTTPS nor the local agent", url));
      }
    }
    HttpRequest req{.method = "GET", .url = url};
    std::string authorization = settings_.getenv("AWS_CONTAINER_AUTHORIZATION_TOKEN");
    // A token file takes precedence over the token given directly, and failing to read it is an
    // error even if the direct one is set.
    if (const std::string file = settings_.getenv("AWS_CONTAINER_AUTHORIZATION_TOKEN_FILE");
        !file.empty()) {
      Result<std::string> token =
          internal::ReadCredentialFile(file, "the container authorization token");
      if (!token) {
        return Fail(Wrap(token.error(), "container credentials"));
      }
      authorization = *token;
    }
    if (!authorization.empty()) {
      req.headers.emplace_back("Authorization", authorization);
    }
    // Plain HTTP is left just for the local addresses accepted above, so it takes the same
    // transport as the instance metadata service; HTTPS takes the general one.
    platform::kube::Transport& transport =
        url.starts_with("http://") ? settings_.Metadata() : *settings_.transport;
    Result<json> doc = FetchJSON(settings_, transport, std::move(req));
    if (!doc) {
      return Fail(Wrap(doc.error(), "container credentials"));
    }
    return FromJSONAnswer(*doc, "container credentials endpoint");
  }

  // Version 2 of the instance metadata service: a session token first, then the role's
  // credentials. Outside Amazon's cloud there is no such service: nothing, not an error.
  Result<std::optional<Credentials>> InstanceMetadata() {
    std::string endpoint = settings_.getenv("AWS_EC2_METADATA_SERVICE_ENDPOINT");
    if (endpoint.empty()) {
      endpoint = "http://169.254.169.254";
    }
    // The paths below begin with a slash, so trailing ones are dropped to avoid "//latest".
    while (endpoint.ends_with('/')) {
      endpoint.pop_back();
    }
    HttpRequest token_req{.method = "PUT", .url = endpoint + "/latest/api/token"};
    token_req.headers.emplace_back("X-aws-ec2-metadata-token-ttl-seconds", "21600");
    Result<std::string> token =
        internal::Fetch(settings_, settings_.Metadata(), std::move(token_req));
    // A failure here is read as not running on an instance, and the chain ends in anonymous
    // access. From the point where a role has been named, a failure is an error instead.
    if (!token) {
      return std::optional<Credentials>();
    }
    const std::string base = endpoint + "/latest/meta-data/iam/security-credentials/";
    HttpRequest role_req{.method = "GET", .url = base};
    role_req.headers.emplace_back("X-aws-ec2-metadata-token", *token);
    Result<std::string> roles = internal::Fetch(settings_, settings_.Metadata(), role_req);
    if (!roles) {
      // An instance without a role has no credentials to offer.
      return std::optional<Credentials>();
    }
    // The answer lists role names by line and the first is taken: "web\nother" gives "web". With
    // no line break, find_first_of returns npos and substr keeps the whole text.
    const std::string role = roles->substr(0, roles->find_first_of("\r\n"));
    // The name becomes the last segment of the next URL. An empty one would ask for the list
    // again, and one with a slash would lead to another path.
    if (role.empty() || role.find('/') != std::string::npos) {
      return std::optional<Credentials>();
    }
    HttpRequest creds_req{.method = "GET", .url = base + role};
    creds_req.headers.emplace_back("X-aws-ec2-metadata-token", *token);
    Result<json> doc = FetchJSON(settings_, settings_.Metadata(), std::move(creds_req));
    if (!doc) {
      return Fail(Wrap(doc.error(), "instance metadata"));
    }
    Result<Credentials> credentials = FromJSONAnswer(*doc, "instance metadata service");
    if (!credentials) {
      return Fail(credentials.error());
    }
    return std::optional<Credentials>(*std::move(credentials));
  }

  // A reference, so the settings must outlive the chain. amazonKeychain sees to that by owning
  // both.
  const ProviderSettings& settings_;
  internal::TokenCache<Credentials> cache_;
};

class amazonKeychain final : public Keychain {
 public:
  explicit amazonKeychain(ProviderSettings settings)
      : settings_(std::move(settings)), chain_(settings_) {}

  Result<AuthConfig> Resolve(const Resource& resource) const override {
    std::string account;
    std::string fips;
    std::string region;
    std::string domain;
    // The bare host name is matched and later used as the cache key, so resources in different
    // repositories of one registry share a login.
    Result<std::string> host = HostName(resource.registry);
    if (!host || !RE2::FullMatch(*host, ECRHostPattern(), &account, &fips, &region, &domain)) {
      return AuthConfig{};
    }
    // Looked up before the credential chain, so while an entry is held, a change of AWS keys has
    // no effect on that host.
    if (auto cached = cache_.Get(*host)) {
      return *cached;
    }
    Result<std::optional<Credentials>> found = chain_.Get(region);
    if (!found) {
      return Fail(Wrap(found.error(), fmt::format("amazon: credentials for {}", *host)));
    }
    if (!*found) {
      return AuthConfig{};
    }
    const AWSCredentials& creds = (*found)->keys;
    // The captured "-fips" brings its own dash or is empty: api.ecr-fips.us-east-1.amazonaws.com
    // or api.ecr.us-east-1.amazonaws.com.
    const std::string api = fmt::format("api.ecr{}.{}.{}", fips, region, domain);
    SigV4Request sig{.method = "POST", .path = "/", .query = "", .headers = {}, .body = "{}"};
    // Whole seconds are needed, as the signature's time format has no fraction. The same string
    // goes into the x-amz-date header and into SignV4; two separate readings of the clock could
    // differ and break the signature.
    const std::string amz_date =
        fmt::format("{:%Y%m%dT%H%M%SZ}",
                    std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now()));
    // Names must be in lower case and sorted, since SignV4 uses them in the order given. That is
    // why the optional security token is added after x-amz-date and before x-amz-target.
    sig.headers = {
        {"content-type", "application/x-amz-json-1.1"}, {"host", api}, {"x-amz-date", amz_date}};
    if (!creds.session_token.empty()) {
      sig.headers.emplace_back("x-amz-security-token", creds.session_token);
    }
    sig.headers.emplace_back("x-amz-target",
                             "AmazonEC2ContainerRegistry_V20150921.GetAuthorizationToken");
    // The body sent has to be byte for byte the signed one, as its hash is part of the signature.
    HttpRequest req{.method = "POST", .url = fmt::format("https://{}/", api), .body = sig.body};
    for (const auto& [name, value] : sig.headers) {
      // The host is signed but not passed on as a header; it reaches the service through the URL,
      // which is built from the same api string.
      if (name != "host") {
        req.headers.emplace_back(name, value);
      }
    }
    req.headers.emplace_back("Authorization", SignV4(sig, creds, region, "ecr", amz_date));
    Result<json> doc = FetchJSON(settings_, std::move(req));
    if (!doc) {
      return Fail(Wrap(doc.error(), fmt::format("amazon: authorization token for {}", *host)));
    }
    const json& data = doc->value("authorizationData", json::array());
    // An answer of another shape gives an empty token. That has no colon after decoding and so
    // ends in the "malformed" error below.
    std::string token = data.is_array() && !data.empty() && data[0].is_object()
                            ? Field(data[0], "authorizationToken")
                            : "";
    Result<std::string> decoded = pkg::clients::Base64Decode(token);
    const size_t colon = decoded ? decoded->find(':') : std::string::npos;
    if (colon == std::string::npos) {
      return Fail(Error::Format("amazon: the authorization token for {} is malformed", *host));
    }
    // The split is at the first colon, so a password may itself contain colons: "AWS:a:b" gives
    // "AWS" and "a:b".
    AuthConfig auth{.username = decoded->substr(0, colon), .password = decoded->substr(colon + 1)};
    // Tokens live twelve hours; the answer's expiry time is not needed to stay well within it.
    cache_.Put(*host, auth, std::chrono::hours(6));
    return auth;
  }

 private:
  // Must stay declared before chain_: members are initialised in this order, and the chain keeps a
  // reference to these settings.
  const ProviderSettings settings_;
  // Mutable, like the cache below, because Resolve is const and yet fills both.
  mutable CredentialChain chain_;
  mutable internal::TokenCache<AuthConfig> cache_;
};

}  // namespace

// Computes the Authorization header of AWS Signature Version 4. Path, query and headers are used
// exactly as given, with no encoding, sorting or lower-casing, so the caller must pass them in
// canonical form and send the same values.
std::string SignV4(const SigV4Request& request, const AWSCredentials& credentials,
                   std::string_view region, std::string_view service, std::string_view amz_date) {
  std::string canonical_headers;
  std::string signed_headers;
  for (const auto& [name, value] : request.headers) {
    canonical_headers += fmt::format("{}:{}\n", name, value);
    signed_headers += (signed_headers.empty() ? "" : ";") + name;
  }
  // The header block already ends in a newline, and the one in the format adds the blank line that
  // the scheme demands before the list of signed names. For two headers that list reads
  // "content-type;host".
  const std::string canonical =
      fmt::format("{}\n{}\n{}\n{}\n{}\n{}", request.method, request.path, request.query,
                  canonical_headers, signed_headers, SHA256Hex(request.body));
  // The first eight characters are year, month and day. The scope and the first key step must use
  // the same day as the full timestamp.
  const std::string_view date = amz_date.substr(0, 8);
  const std::string scope = fmt::format("{}/{}/{}/aws4_request", date, region, service);
  const std::string to_sign =
      fmt::format("AWS4-HMAC-SHA256\n{}\n{}\n{}", amz_date, scope, SHA256Hex(canonical));
  // Each step keys the next with its raw result, in the order day, region, service, terminator.
  // The scope above names the same four in the same order, and the service repeats the derivation
  // from it, so neither can change alone.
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

// Hands out the base type, as the class is local to this source. The settings are moved in and
// owned by the keychain.
std::shared_ptr<Keychain> NewAmazonKeychain(ProviderSettings settings) {
  return std::make_shared<amazonKeychain>(std::move(settings));
}

}  // namespace velmora::sdk::extensions::imagedataloader
