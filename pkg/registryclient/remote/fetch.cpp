/*
 * Fetches a manifest or index from a registry over HTTP and describes it by type, size and digest.
 * A Session works in a fixed order: Ping learns the scheme and the challenge, Authorize turns the
 * challenge and the keychain's answer into a header value, and the manifest request carries that
 * value. The first two steps cache their results under mu_, which is not held during network
 * calls, so two threads may do the same work and the later result stays. Each request goes through
 * Send, which caps the body.
 */
#include "pkg/registryclient/remote/fetch.h"

#include <fmt/format.h>
#include <openssl/evp.h>

#include <nlohmann/json.hpp>

#include "pkg/clients/views.h"
#include "pkg/utils/image/reference.h"
#include "platform/base/json_reader.h"

namespace velmora::pkg::registryclient::remote {
namespace {

using platform::kube::HeaderValue;
using platform::kube::HttpRequest;
using platform::kube::HttpResponse;

// The commas inside the literals matter: the adjacent strings join into one header value as they
// stand.
constexpr std::string_view kManifestTypes =
    "application/vnd.oci.image.index.v1+json,"
    "application/vnd.oci.image.manifest.v1+json,"
    "application/vnd.docker.distribution.manifest.list.v2+json,"
    "application/vnd.docker.distribution.manifest.v2+json,"
    "application/vnd.docker.distribution.manifest.v1+prettyjws,"
    "application/vnd.docker.distribution.manifest.v1+json";
// How much of an error response goes into an error text.
constexpr size_t kMaxErrorText = 1024;

std::string StatusText(int status) {
  switch (status) {
    case 401:
      return "401 Unauthorized";
    case 403:
      return "403 Forbidden";
    case 404:
      return "404 Not Found";
    case 429:
      return "429 Too Many Requests";
    default:
      return std::to_string(status);
  }
}

// A string member, or empty: a member of another type is not worth failing an error text over.
std::string Text(const nlohmann::json& object, const char* key) {
  auto it = object.find(key);
  return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// "unexpected status code 404 Not Found: MANIFEST_UNKNOWN: manifest unknown" from the registry's
// error document, when it sent one.
Error StatusError(std::string_view method, std::string_view url, const HttpResponse& resp) {
  // Every entry is added with a leading "; " and substr(2) below drops the first one. A body that
  // is not an error document leaves only the status.
  std::string detail;
  Result<nlohmann::json> doc = ParseJSON(resp.body);
  if (doc && doc->is_object() && doc->contains("errors") && (*doc)["errors"].is_array()) {
    for (const auto& e : (*doc)["errors"]) {
      if (!e.is_object()) {
        continue;
      }
      detail += fmt::format("; {}: {}", Text(e, "code"), Text(e, "message"));
    }
  }
  std::string text =
      fmt::format("{} {}: unexpected status code {}{}", method, url, StatusText(resp.status),
                  detail.empty() ? "" : ": " + detail.substr(2));
  if (text.size() > kMaxErrorText) {
    text.resize(kMaxErrorText);
  }
  // The code travels with the error, so a caller can test it without parsing the text.
  return Error(std::move(text), APIStatus{.code = resp.status});
}

std::string BasicAuthorization(const AuthConfig& auth) {
  return "Basic " + clients::Base64Encode(auth.username + ":" + auth.password);
}

}  // namespace

// The result has two lower-case hex digits per byte, so "sha256:" is followed by 64 of them.
// Algorithm names are matched exactly.
Result<std::string> DigestOf(std::string_view bytes, std::string_view algorithm) {
  const EVP_MD* md = algorithm == "sha256"   ? EVP_sha256()
                     : algorithm == "sha384" ? EVP_sha384()
                     : algorithm == "sha512" ? EVP_sha512()
                                             : nullptr;
  if (md == nullptr) {
    return Fail(Error("unsupported digest algorithm"));
  }
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  if (EVP_Digest(bytes.data(), bytes.size(), out, &len, md, nullptr) != 1) {
    return Fail(Error("computing a digest failed"));
  }
  std::string hex = std::string(algorithm) + ":";
  for (unsigned int i = 0; i < len; ++i) {
    hex += fmt::format("{:02x}", out[i]);
  }
  return hex;
}

// An Option copies its captured value when it is applied, so the same Option can serve several
// operations. This holds for the ones below too.
Option WithAuthFromKeychain(std::shared_ptr<Keychain> keychain) {
  return [keychain = std::move(keychain)](RemoteOptions& o) { o.keychain = keychain; };
}
Option WithTransport(std::shared_ptr<platform::kube::Transport> transport) {
  return [transport = std::move(transport)](RemoteOptions& o) { o.transport = transport; };
}
Option WithContext(Context ctx) {
  return [ctx = std::move(ctx)](RemoteOptions& o) { o.context = ctx; };
}
Option WithUserAgent(std::string user_agent) {
  return [user_agent = std::move(user_agent)](RemoteOptions& o) { o.user_agent = user_agent; };
}
Option ReusePusher(std::shared_ptr<Session> pusher) {
  return [pusher = std::move(pusher)](RemoteOptions& o) { o.pusher = pusher; };
}
Option ReusePuller(std::shared_ptr<Session> puller) {
  return [puller = std::move(puller)](RemoteOptions& o) { o.puller = puller; };
}

namespace {

// Options run in list order, so a later one for the same field wins. The transport is required
// because Send uses it unchecked; a missing keychain just means no credentials.
Result<RemoteOptions> Apply(const std::vector<Option>& options) {
  RemoteOptions out;
  for (const Option& option : options) {
    option(out);
  }
  if (!out.transport) {
    return Fail(Error("registry options name no transport"));
  }
  return out;
}

}  // namespace

Result<std::shared_ptr<Session>> NewPusher(const std::vector<Option>& options) {
  Result<RemoteOptions> o = Apply(options);
  if (!o) {
    return Fail(o.error());
  }
  return std::make_shared<Session>(std::move(*o));
}

Result<std::shared_ptr<Session>> NewPuller(const std::vector<Option>& options) {
  // A session is built the same way for either role.
  return NewPusher(options);
}

Result<Descriptor> Get(const Reference& ref, const std::vector<Option>& options) {
  Result<RemoteOptions> o = Apply(options);
  if (!o) {
    return Fail(o.error());
  }
  // A reused puller keeps the transport, keychain and user agent it was made with; only the
  // context is taken from these options. Apply still demands a transport among them.
  std::shared_ptr<Session> session = o->puller;
  if (!session) {
    // Copied, not moved, because o->context is read afterwards.
    session = std::make_shared<Session>(*o);
  }
  return session->Get(o->context, ref);
}

Result<HttpResponse> Session::Send(const Context& ctx, HttpRequest request, size_t limit) {
  if (!options_.user_agent.empty()) {
    request.headers.emplace_back("User-Agent", options_.user_agent);
  }
  request.error_body_limit = kMaxErrorBodyBytes;
  request.stream_stall_window = options_.stall_window;
  std::string body;
  bool too_big = false;
  // Collects the body while the transfer runs. A body of exactly limit bytes passes; the chunk
  // that would exceed it is refused whole. The callback refers to locals of this call, so it must
  // not run after Send returns.
  request.on_body = [&](std::string_view chunk) {
    if (body.size() + chunk.size() > limit) {
      too_big = true;
      return false;
    }
    body.append(chunk);
    return true;
  };
  Result<HttpResponse> resp = options_.transport->RoundTrip(ctx, request);
  // Tested before resp: a transfer stopped by the callback may come back as an ordinary transport
  // error, which would hide the real reason.
  if (too_big) {
    return Fail(
        Error::Format("{} {}: response larger than {} bytes", request.method, request.url, limit));
  }
  if (!resp) {
    return Fail(resp.error());
  }
  // Other statuses keep the body the transport returned, which is what StatusError reads.
  if (resp->status >= 200 && resp->status < 300) {
    resp->body = std::move(body);
  }
  return resp;
}

Result<Session::Endpoint> Session::Ping(const Context& ctx, const Reference& ref) {
  {
    std::lock_guard lock(mu_);
    if (auto it = endpoints_.find(ref.registry); it != endpoints_.end()) {
      return it->second;
    }
  }
  Error last;
  // Plain HTTP is tried only for an insecure reference, and only when the HTTPS request got no
  // response. Any HTTPS response settles the scheme, even an error status. If both fail, the error
  // of the last attempt is returned.
  for (std::string_view scheme : ref.insecure ? std::vector<std::string_view>{"https", "http"}
                                              : std::vector<std::string_view>{"https"}) {
    HttpRequest req{.method = "GET", .url = fmt::format("{}://{}/v2/", scheme, ref.registry)};
    Result<HttpResponse> resp = Send(ctx, req, kMaxTokenBytes);
    if (!resp) {
      last = resp.error();
      continue;
    }
    Endpoint endpoint{std::string(scheme), {}};
    // Here 401 is a useful answer, since it brings the challenge that Authorize needs.
    if (resp->status == 401) {
      endpoint.challenge = ParseChallenge(HeaderValue(resp->headers, "WWW-Authenticate"));
    } else if (resp->status < 200 || resp->status >= 300) {
      return Fail(StatusError(req.method, req.url, *resp));
    }
    std::lock_guard lock(mu_);
    // Only successful pings are stored, so a failed one is tried again on the next call.
    endpoints_[ref.registry] = endpoint;
    return endpoint;
  }
  return Fail(last);
}

// Trades the keychain's credentials for a bearer token at the realm named by the challenge. An
// identity token is sent as a refresh token by POST; otherwise a GET carries the username and
// password, or nothing, which asks for an anonymous token.
Result<std::string> Session::FetchToken(const Context& ctx, const Reference& ref,
                                        const ParsedChallenge& challenge, const AuthConfig& auth) {
  auto realm = challenge.params.find("realm");
  if (realm == challenge.params.end() || realm->second.empty()) {
    return Fail(Error::Format("registry {} asks for a bearer token without a realm", ref.registry));
  }
  // Credentials go to the token service only over TLS, unless the registry is insecure anyway.
  if (!realm->second.starts_with("https://") &&
      !(ref.insecure && realm->second.starts_with("http://"))) {
    return Fail(Error::Format("registry {} names a token service that is not HTTPS: {}",
                              ref.registry, realm->second));
  }
  // For repository "team/app" this is "repository:team/app:pull", sent escaped as
  // "repository%3Ateam%2Fapp%3Apull".
  const std::string scope = fmt::format("repository:{}:pull", ref.repository);
  const std::string service =
      challenge.params.contains("service") ? challenge.params.at("service") : "";
  HttpRequest req;
  if (!auth.identity_token.empty()) {
    req.method = "POST";
    req.url = realm->second;
    req.headers.emplace_back("Content-Type", "application/x-www-form-urlencoded");
    // The values are escaped because a "&" or "=" within one would otherwise split the form.
    req.body = fmt::format(
        "grant_type=refresh_token&service={}&scope={}&client_id=velmora&"
        "refresh_token={}",
        QueryEscape(service), QueryEscape(scope), QueryEscape(auth.identity_token));
  } else {
    req.method = "GET";
    // A realm that already has a query is extended with "&"; a second "?" would not start a new
    // one.
    req.url = fmt::format("{}{}scope={}&service={}", realm->second,
                          realm->second.find('?') == std::string::npos ? "?" : "&",
                          QueryEscape(scope), QueryEscape(service));
    if (!auth.username.empty() || !auth.password.empty()) {
      req.headers.emplace_back("Authorization", BasicAuthorization(auth));
    }
  }
  Result<HttpResponse> resp = Send(ctx, req, kMaxTokenBytes);
  if (!resp) {
    return Fail(Wrap(resp.error(), "fetching a registry token"));
  }
  if (resp->status != 200) {
    // Names the realm rather than req.url, which keeps the added query out of the error.
    return Fail(Wrap(StatusError(req.method, realm->second, *resp), "fetching a registry token"));
  }
  Result<nlohmann::json> doc = ParseJSON(resp->body);
  std::string token;
  // "token" is preferred over "access_token". An unreadable answer leaves token empty and meets
  // the error below, which quotes none of the body, as that could hold a secret.
  if (doc && doc->is_object()) {
    token = Text(*doc, "token");
    if (token.empty()) {
      token = Text(*doc, "access_token");
    }
  }
  if (token.empty()) {
    return Fail(Error::Format("the token service of {} answered without a token", ref.registry));
  }
  return "Bearer " + token;
}

Result<std::string> Session::Authorize(const Context& ctx, const Reference& ref,
                                       const Endpoint& endpoint) {
  // Without a challenge the keychain is not asked, so its errors cannot fail an open registry.
  if (endpoint.challenge.scheme.empty()) {
    return std::string();
  }
  // Keyed by repository and not just by registry, because a fetched token's scope names one
  // repository.
  const std::string key = ref.Name();
  {
    std::lock_guard lock(mu_);
    if (auto it = authorized_.find(key); it != authorized_.end()) {
      return it->second;
    }
  }
  AuthConfig auth;
  if (options_.keychain) {
    Result<AuthConfig> resolved = options_.keychain->Resolve({ref.registry, ref.Name()});
    if (!resolved) {
      return Fail(resolved.error());
    }
    auth = std::move(*resolved);
  }
  std::string header;
  // A ready registry token wins whatever the challenge's scheme, and no token service is
  // contacted.
  if (!auth.registry_token.empty()) {
    header = "Bearer " + auth.registry_token;
  } else if (endpoint.challenge.scheme == "bearer") {
    Result<std::string> token = FetchToken(ctx, ref, endpoint.challenge, auth);
    if (!token) {
      return Fail(token.error());
    }
    header = std::move(*token);
  } else if (endpoint.challenge.scheme == "basic") {
    // Without a username or password the header stays empty and the request goes out
    // unauthenticated; the registry's refusal then surfaces in Get as a status error. The empty
    // header is cached like any other.
    if (!auth.username.empty() || !auth.password.empty()) {
      header = BasicAuthorization(auth);
    }
  } else {
    return Fail(Error::Format("registry {} asks for unsupported authentication {:?}", ref.registry,
                              endpoint.challenge.scheme));
  }
  std::lock_guard lock(mu_);
  authorized_[key] = header;
  return header;
}

Result<Descriptor> Session::Get(const Context& ctx, const Reference& ref) {
  Result<Endpoint> endpoint = Ping(ctx, ref);
  if (!endpoint) {
    return Fail(endpoint.error());
  }
  Result<std::string> authorization = Authorize(ctx, ref, *endpoint);
  if (!authorization) {
    return Fail(authorization.error());
  }
  HttpRequest req{.method = "GET",
                  .url = fmt::format("{}://{}/v2/{}/manifests/{}", endpoint->scheme, ref.registry,
                                     ref.repository, ref.Identifier())};
  req.headers.emplace_back("Accept", std::string(kManifestTypes));
  if (!authorization->empty()) {
    req.headers.emplace_back("Authorization", *authorization);
  }
  Result<HttpResponse> resp = Send(ctx, req, kMaxManifestBytes);
  if (!resp) {
    return Fail(resp.error());
  }
  if (resp->status != 200) {
    return Fail(StatusError(req.method, req.url, *resp));
  }
  // A reference with a "sha512:..." digest gets a sha512 digest in the descriptor; one without a
  // digest gets sha256.
  const std::string algorithm =
      ref.digest.empty() ? "sha256" : ref.digest.substr(0, ref.digest.find(':'));
  Result<std::string> digest = DigestOf(resp->body, algorithm);
  if (!digest) {
    return Fail(digest.error());
  }
  // The registry's announced digest must describe the bytes it sent.
  if (const std::string_view announced = HeaderValue(resp->headers, "Docker-Content-Digest");
      !announced.empty()) {
    // Checked for form first, so a malformed value gets its own error instead of being reported as
    // a mismatch.
    if (Error err = utils::image::ValidateDigest(announced)) {
      return Fail(
          Wrap(err, fmt::format("the digest {} announced for {}", announced, ref.String())));
    }
    // Computed again with the announced algorithm, which may differ from the one above: a sha256
    // digest could never equal an announced sha512 one. If DigestOf cannot compute it, the fetch
    // fails and the message shows the digest computed earlier.
    Result<std::string> actual = DigestOf(resp->body, announced.substr(0, announced.find(':')));
    if (!actual || *actual != announced) {
      return Fail(
          Error::Format("{}: the registry announced digest {} for a manifest whose digest is {}",
                        ref.String(), announced, actual ? *actual : *digest));
    }
  }
  Descriptor out;
  std::string_view media_type = HeaderValue(resp->headers, "Content-Type");
  // Drops parameters: "application/json; charset=utf-8" becomes "application/json".
  media_type = media_type.substr(0, media_type.find(';'));
  out.media_type = std::string(media_type);
  // A missing or generic type says nothing about the manifest, so the document's own "mediaType"
  // decides; an object without that member leaves the type empty.
  if (out.media_type.empty() || out.media_type == "application/json") {
    if (Result<nlohmann::json> doc = ParseJSON(resp->body); doc && doc->is_object()) {
      out.media_type = Text(*doc, "mediaType");
    }
  }
  // The size must be read before the body is moved out below.
  out.size = static_cast<int64_t>(resp->body.size());
  out.digest = std::move(*digest);
  out.manifest = std::move(resp->body);
  return out;
}

}  // namespace velmora::pkg::registryclient::remote
