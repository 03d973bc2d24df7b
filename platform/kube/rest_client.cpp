/*
 * Builds Kubernetes API requests piece by piece and sends them through the transport and rate
 * limiter of a shared RestClient. The chained setters store path parts, parameters and headers,
 * and keep the first error instead of returning it. URL() then yields either that error or the
 * finished address, so a badly built request fails before anything is sent. Send, Stream and Watch
 * each call URL(), wait for the rate limiter and pass an HttpRequest on; Send also repeats
 * throttled or unavailable calls. RestClient::New sets the defaults that every Request reads.
 */
#include "platform/kube/rest_client.h"

#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <charconv>

#include "pkg/logging/logging.h"
#include "platform/base/duration.h"
#include "platform/base/json_reader.h"
#include "platform/kube/watch_stream.h"

namespace velmora::platform::kube {
namespace {

pkg::logging::Logger Log() { return pkg::logging::WithName("klog"); }

// The verb of error texts: what the request did to the resource.
std::string_view ErrorVerb(std::string_view method) {
  if (method == "POST") {
    return "create";
  }
  if (method == "PUT") {
    return "update";
  }
  if (method == "GET") {
    return "get";
  }
  if (method == "DELETE") {
    return "delete";
  }
  if (method == "PATCH") {
    return "patch";
  }
  return method;
}

// A request reports the first thing wrong with how it was built.
void KeepFirst(Error& first, Error err) {
  if (err && !first) {
    first = std::move(err);
  }
}

}  // namespace

// Keeps one value to exactly one path segment: "a/b" would name two, "." and ".." can be resolved
// away as relative segments, and "%" could be read as the start of an escape. An empty Error means
// the segment is fine.
Error ValidatePathSegment(std::string_view what, std::string_view segment) {
  if (segment.empty()) {
    return Error::Format("{} must not be empty", what);
  }
  if (segment == "." || segment == "..") {
    return Error::Format("{} may not be '{}'", what, segment);
  }
  for (char bad : {'/', '%'}) {
    if (segment.find(bad) != std::string_view::npos) {
      return Error::Format("{} may not contain '{}'", what, bad);
    }
  }
  return {};
}

// In a field selector a comma separates terms and an equals sign separates key from value, so both
// get a backslash, as does the backslash itself. The value a,b=c becomes a\,b\=c. This does not
// replace URL escaping, which URL() applies to parameters later.
std::string EscapeFieldSelectorValue(std::string_view value) {
  std::string out;
  out.reserve(value.size());
  for (char c : value) {
    if (c == '\\' || c == ',' || c == '=') {
      out.push_back('\\');
    }
    out.push_back(c);
  }
  return out;
}

// The key is written as given; only the value is escaped.
std::string FieldSelectorEquals(std::string_view key, std::string_view value) {
  return fmt::format("{}={}", key, EscapeFieldSelectorValue(value));
}

std::string URLEscape(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  // The loop variable must be unsigned: with a signed char, a byte above 0x7F would be negative,
  // which isalnum does not accept and which would index before the start of kHex. Each such byte
  // of a UTF-8 character gets its own escape. A space, 0x20, becomes %20 and not a plus sign.
  for (unsigned char c : text) {
    if (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~') {
      out.push_back(static_cast<char>(c));
    } else {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 0xF]);
    }
  }
  return out;
}

Request::Request(std::shared_ptr<RestClient> client, std::string verb)
    : client_(std::move(client)), verb_(std::move(verb)) {
  // Reads client_ because the client parameter has already been moved from. Without a configured
  // version, prefix_ stays empty until GroupVersion is called.
  if (!client_->version_.empty()) {
    GroupVersion(client_->group_, client_->version_);
  }
}

// With the default API path, an empty group and "v1" give /api/v1, while "apps" and "v1" give
// /apis/apps/v1. An empty version ends the prefix after the group. Each call replaces the whole
// prefix, including the one set by the constructor.
Request& Request::GroupVersion(std::string_view group, std::string_view version) {
  if (group.empty()) {
    prefix_ = client_->api_path_;
  } else {
    prefix_ = fmt::format("/apis/{}", group);
  }
  if (!version.empty()) {
    prefix_ += '/';
    prefix_ += version;
  }
  return *this;
}

// A path that is not empty takes the place of the prefix and all other path parts in URL(),
// whatever the order of calls; parameters are still added.
Request& Request::AbsPath(std::string_view path) {
  abs_path_ = std::string(path);
  return *this;
}

Request& Request::Namespace(std::string_view ns) {
  // An empty namespace is no error, since cluster-wide requests have none. It leaves an earlier
  // namespace as it was rather than clearing it.
  if (!ns.empty()) {
    KeepFirst(error_, ValidatePathSegment("namespace", ns));
    namespace_ = std::string(ns);
    has_namespace_ = true;
  }
  return *this;
}

// An empty resource adds no segment: a dynamic request for a kind that did not resolve goes out
// to what the remaining pieces make.
Request& Request::Resource(std::string_view resource) {
  if (!resource.empty()) {
    KeepFirst(error_, ValidatePathSegment("resource", resource));
  }
  resource_ = std::string(resource);
  return *this;
}

Request& Request::Name(std::string_view name) {
  // Unlike a namespace or subresource, an empty name is an error: without its name segment, a
  // DELETE meant for one object would address the whole collection.
  KeepFirst(error_, ValidatePathSegment("resource name", name));
  name_ = std::string(name);
  return *this;
}

Request& Request::SubResource(std::string_view subresource) {
  if (!subresource.empty()) {
    KeepFirst(error_, ValidatePathSegment("subresource", subresource));
    subresource_ = std::string(subresource);
  }
  return *this;
}

// Splits on slashes and drops empty segments, so "/a//b/" adds "a" and "b", and repeated calls
// append. A "%" is accepted here because URL() escapes it to %25.
Request& Request::Suffix(std::string_view path) {
  while (!path.empty()) {
    const size_t slash = path.find('/');
    const std::string_view segment = path.substr(0, slash);
    path.remove_prefix(slash == std::string_view::npos ? path.size() : slash + 1);
    if (segment.empty()) {
      continue;
    }
    if (segment == "." || segment == "..") {
      KeepFirst(error_, Error::Format("path segment {:?} is not allowed", segment));
      continue;
    }
    suffix_.emplace_back(segment);
  }
  return *this;
}

// Keys are not made unique: a repeated key appears in the query once for each call, in order.
Request& Request::Param(std::string_view key, std::string_view value) {
  params_.emplace_back(std::string(key), std::string(value));
  return *this;
}

Request& Request::Header(std::string_view key, std::string_view value) {
  headers_.emplace_back(std::string(key), std::string(value));
  return *this;
}

Request& Request::Body(std::string body, std::string_view content_type) {
  body_ = std::move(body);
  headers_.emplace_back("Content-Type", std::string(content_type));
  return *this;
}

Request& Request::Body(const nlohmann::json& body) { return Body(body.dump(), "application/json"); }

// Send uses this both as a parameter for the server and as the limit of each attempt, and Watch
// sends it as the length of the watch. Stream does not read it.
Request& Request::Timeout(std::chrono::milliseconds timeout) {
  timeout_ = timeout;
  return *this;
}

// Made for error texts: it leaves out the host and the parameters, escapes nothing and works even
// when error_ is set, so its result is not fit to send.
std::string Request::Describe() const {
  std::string path;
  if (!abs_path_.empty()) {
    path = abs_path_;
  } else {
    path = prefix_;
    if (has_namespace_) {
      path += "/namespaces/" + namespace_;
    }
    for (const std::string* part : {&resource_, &name_, &subresource_}) {
      if (!part->empty()) {
        path += '/';
        path += *part;
      }
    }
    for (const std::string& segment : suffix_) {
      path += '/';
      path += segment;
    }
  }
  return fmt::format("{} {}", verb_, path);
}

// Joins the parts in a fixed order, whatever order the setters ran in: namespace "default",
// resource "pods", name "web" and subresource "log" under /api/v1 give
// /api/v1/namespaces/default/pods/web/log after the host. Empty parts add no slash.
Result<std::string> Request::URL() const {
  if (error_) {
    return Fail(error_);
  }
  std::string url = client_->base_url_;
  if (!abs_path_.empty()) {
    // New strips trailing slashes from base_url_, so the separator has to come from here if the
    // path lacks one.
    if (abs_path_.front() != '/') {
      url += '/';
    }
    url += abs_path_;
  } else {
    url += prefix_;
    if (has_namespace_) {
      url += "/namespaces/";
      url += URLEscape(namespace_);
    }
    for (const std::string* part : {&resource_, &name_, &subresource_}) {
      if (!part->empty()) {
        url += '/';
        url += URLEscape(*part);
      }
    }
    for (const std::string& segment : suffix_) {
      url += '/';
      url += URLEscape(segment);
    }
  }
  char sep = '?';
  for (const auto& [key, value] : params_) {
    url += sep;
    url += URLEscape(key);
    url += '=';
    url += URLEscape(value);
    sep = '&';
  }
  return url;
}

namespace {

// The wait a throttled or unavailable server asks for before the same request is sent again:
// a 429 always (a second when it names no wait), a 5xx only with a Retry-After of whole seconds.
// Longer waits are cut to kMaxRetryAfter.
std::optional<std::chrono::seconds> RetryDelay(const HttpResponse& response) {
  std::string_view text = HeaderValue(response.headers, "Retry-After");
  std::optional<std::chrono::seconds> asked;
  int64_t seconds = 0;
  auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), seconds);
  // The whole header must be a number, so "5s" or an HTTP date counts as no wait named. The checks
  // on ec and ptr must both hold, since from_chars reports success after reading just the 5 of
  // "5s".
  if (!text.empty() && ec == std::errc() && ptr == text.data() + text.size() && seconds >= 0) {
    asked = std::chrono::seconds(std::min<int64_t>(seconds, kMaxRetryAfter.count()));
  } else if (ec == std::errc::result_out_of_range) {
    asked = kMaxRetryAfter;
  }
  // A 429 without the header waits 1 second; a 503 with "5" waits 5 seconds and without it is not
  // repeated; a 404 is not repeated even with the header.
  if (response.status == 429) {
    return asked.value_or(std::chrono::seconds(1));
  }
  if (response.status >= 500 && response.status < 600) {
    return asked;
  }
  return std::nullopt;
}

}  // namespace

Result<HttpResponse> Request::Do(const Context& ctx) { return Send(ctx, nullptr); }

// On failure the string holds the server's error body if a response ended the call, and is empty
// if no response came, as with a bad URL or a failed transport.
std::pair<std::string, Error> Request::DoRaw(const Context& ctx) {
  std::string error_body;
  Result<HttpResponse> response = Send(ctx, &error_body);
  if (!response) {
    return {std::move(error_body), response.error()};
  }
  return {std::move(response->body), Error()};
}

Result<HttpResponse> Request::Send(const Context& ctx, std::string* error_body) {
  // Must come before URL(), which reads the parameters.
  if (timeout_) {
    Param("timeout", FormatDuration(*timeout_));
  }
  Result<std::string> url = URL();
  if (!url) {
    return Fail(url.error());
  }
  // The address as errors and logs show it; built only for one of them, not for each request.
  const auto shown = [&url] { return RedactURL(*url); };
  std::chrono::milliseconds bound = timeout_.value_or(client_->timeout_);
  if (bound.count() <= 0) {
    bound = kDefaultRequestTimeout;
  }
  // The first attempt has retries at 0, so at most kMaxRetries + 1 requests go out.
  for (int retries = 0;; ++retries) {
    // Each attempt, repeats included, waits for its turn. The wait runs under ctx and not
    // call_ctx, so queueing does not use up the attempt's time limit.
    if (Error err = client_->rate_limiter_->Wait(ctx)) {
      return Fail(Error::Format("{} \"{}\": client rate limiter Wait returned an error: {}", verb_,
                                shown(), err.message()));
    }
    // The limit starts afresh for each attempt; only ctx bounds the call as a whole.
    auto [call_ctx, cancel] = WithTimeout(ctx, bound);
    HttpRequest request;
    request.method = verb_;
    request.url = *url;
    // Headers and body are copied, not moved, because a later attempt has to send them again.
    request.headers = headers_;
    if (HeaderValue(headers_, "Accept").empty()) {
      request.headers.emplace_back("Accept", "application/json, */*");
    }
    request.headers.emplace_back("User-Agent", client_->user_agent_);
    request.body = body_;

    auto start = Clock::now();
    Result<HttpResponse> response = client_->transport_->RoundTrip(call_ctx, request);
    cancel();
    auto elapsed =
        std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
    // A transport failure ends the call at once; only an answer from the server can lead to a
    // repeat.
    if (!response) {
      if (const auto log = Log().V(4); log.Enabled()) {
        log.Info("HTTP request failed", "verb", verb_, "url", shown(), "milliseconds", elapsed,
                 "err", response.error());
      }
      return Fail(response.error());
    }
    if (const auto log = Log().V(6); log.Enabled()) {
      log.Info("HTTP request", "verb", verb_, "url", shown(), "status", response->status,
               "milliseconds", elapsed);
    }
    if (response->status >= 200 && response->status < 300) {
      return response;
    }
    std::optional<std::chrono::seconds> delay = RetryDelay(*response);
    if (!delay || retries >= kMaxRetries) {
      // The error is built from the response first, because the next step moves the body out of
      // it.
      Error err = ErrorFromResponse(*response, {ErrorVerb(verb_), resource_, name_});
      if (error_body != nullptr) {
        *error_body = std::move(response->body);
      }
      return Fail(std::move(err));
    }
    if (const auto log = Log().V(4); log.Enabled()) {
      log.Info("Got a Retry-After response, retrying", "verb", verb_, "url", shown(), "status",
               response->status, "delay", *delay, "retry", retries + 1);
    }
    // Waits under ctx, so cancelling the caller's context ends the pause as well.
    if (Error err = client_->rate_limiter_->Delay(ctx, *delay)) {
      return Fail(Error::Format("{} \"{}\": {}", verb_, shown(), err.message()));
    }
  }
}

Result<nlohmann::json> Request::DoJSON(const Context& ctx) {
  Result<HttpResponse> response = Do(ctx);
  if (!response) {
    return Fail(response.error());
  }
  return DecodeJSON(response->body);
}

Result<nlohmann::json> Request::DecodeJSON(std::string_view body) const {
  // A successful answer may have no body; it counts as an empty object, since parsing "" as JSON
  // would fail.
  if (body.empty()) {
    return nlohmann::json::object();
  }
  Result<nlohmann::json> decoded = ParseJSON(body);
  if (!decoded) {
    return Fail(Error::Format("{}: the server's response is not valid JSON: {}", Describe(),
                              decoded.error().message()));
  }
  return decoded;
}

// Hands the body to on_chunk by way of the transport. There is one attempt with no time limit of
// its own, so a long-lived stream lasts until ctx or the transport ends it.
Error Request::Stream(const Context& ctx, const std::function<bool(std::string_view)>& on_chunk) {
  Result<std::string> url = URL();
  if (!url) {
    return url.error();
  }
  const std::string shown = RedactURL(*url);
  if (Error err = client_->rate_limiter_->Wait(ctx)) {
    return Error::Format("{} \"{}\": client rate limiter Wait returned an error: {}", verb_, shown,
                         err.message());
  }
  HttpRequest request;
  request.method = verb_;
  request.url = *url;
  request.headers = headers_;
  if (HeaderValue(headers_, "Accept").empty()) {
    request.headers.emplace_back("Accept", "*/*");
  }
  request.headers.emplace_back("User-Agent", client_->user_agent_);
  request.body = body_;
  request.on_body = on_chunk;
  Result<HttpResponse> response = client_->transport_->RoundTrip(ctx, request);
  if (!response) {
    return response.error();
  }
  if (response->status < 200 || response->status >= 300) {
    return ErrorFromResponse(*response, {ErrorVerb(verb_), resource_, name_});
  }
  return {};
}

Result<std::shared_ptr<WatchStream>> Request::Watch(const Context& ctx) {
  if (timeout_) {
    // The parameter takes whole seconds, so the timeout is rounded up: 1500 ms becomes 2, and 500
    // ms becomes 1 where truncation would give 0.
    Param("timeoutSeconds",
          std::to_string(std::chrono::ceil<std::chrono::seconds>(*timeout_).count()));
  }
  Result<std::string> url = URL();
  if (!url) {
    return Fail(url.error());
  }
  if (Error err = client_->rate_limiter_->Wait(ctx)) {
    return Fail(Error::Format("{} \"{}\": client rate limiter Wait returned an error: {}", verb_,
                              RedactURL(*url), err.message()));
  }
  HttpRequest request;
  request.method = verb_;
  request.url = *url;
  request.headers = headers_;
  if (HeaderValue(headers_, "Accept").empty()) {
    request.headers.emplace_back("Accept", "application/json");
  }
  request.headers.emplace_back("User-Agent", client_->user_agent_);
  request.body = std::move(body_);
  // Taken from the client's timeout and not from timeout_, which here is the length of the whole
  // watch.
  std::chrono::milliseconds head_timeout =
      client_->timeout_.count() > 0 ? client_->timeout_ : kDefaultRequestTimeout;
  return internal::StartWatch(ctx, client_->transport_, std::move(request),
                              {ErrorVerb(verb_), resource_, name_}, head_timeout);
}

Result<std::shared_ptr<RestClient>> RestClient::New(const RestConfig& config) {
  // Checked before the transport is built; the overload below checks again because it can be
  // called directly.
  if (config.host.empty()) {
    return Fail(Error("the REST configuration names no host"));
  }
  Result<std::shared_ptr<Transport>> transport = TransportFor(config);
  if (!transport) {
    return Fail(transport.error());
  }
  return New(config, *std::move(transport));
}

Result<std::shared_ptr<RestClient>> RestClient::New(const RestConfig& config,
                                                    std::shared_ptr<Transport> transport) {
  if (config.host.empty()) {
    return Fail(Error("the REST configuration names no host"));
  }
  if (transport == nullptr) {
    return Fail(Error("the REST client has no transport"));
  }
  std::string base = config.host;
  if (base.find("://") == std::string::npos) {
    base = "https://" + base;
  }
  while (!base.empty() && base.back() == '/') {
    base.pop_back();
  }
  auto client = std::shared_ptr<RestClient>(new RestClient());
  client->base_url_ = std::move(base);
  client->api_path_ = config.api_path.empty() ? "/api" : config.api_path;
  client->group_ = config.group;
  client->version_ = config.version;
  client->user_agent_ = config.user_agent.empty() ? DefaultUserAgent() : config.user_agent;
  // Copied unchecked: zero or less is replaced by kDefaultRequestTimeout where a request uses it.
  client->timeout_ = config.timeout;
  client->transport_ = std::move(transport);
  // A limiter in the configuration wins over qps and burst, and clients built from that
  // configuration then share it. Otherwise a negative qps means no limit, and zero means both
  // defaults, with burst ignored. A qps of 50 with burst 0 gives 50 with kDefaultBurst.
  if (config.rate_limiter) {
    client->rate_limiter_ = config.rate_limiter;
  } else if (config.qps < 0) {
    client->rate_limiter_ = NewUnlimitedRateLimiter();
  } else if (config.qps == 0) {
    client->rate_limiter_ = NewTokenBucketRateLimiter(kDefaultQPS, kDefaultBurst);
  } else {
    client->rate_limiter_ =
        NewTokenBucketRateLimiter(config.qps, config.burst > 0 ? config.burst : kDefaultBurst);
  }
  if (config.tls.insecure) {
    Log().Info("client is configured to skip TLS verification of the API server", "host",
               RedactURL(config.host));
  }
  return client;
}

}  // namespace velmora::platform::kube
