#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/context.h"
#include "platform/base/result.h"
#include "platform/kube/errors.h"
#include "platform/kube/rate_limiter.h"
#include "platform/kube/rest_config.h"
#include "platform/kube/transport.h"

namespace velmora::platform::kube {

class RestClient;
class WatchStream;

// Bound of one request when neither the request nor the configuration sets one.
inline constexpr std::chrono::milliseconds kDefaultRequestTimeout = std::chrono::minutes(1);
// A 429 response, or a 5xx one with Retry-After, is sent again at most this many times, after the
// wait the server asks for (at most kMaxRetryAfter) and a new turn of the rate limiter.
inline constexpr int kMaxRetries = 10;
inline constexpr std::chrono::seconds kMaxRetryAfter{60};

// Checks a name or namespace before it becomes one segment of a URL path: not empty, not "." or
// "..", no "/" and no "%".
Error ValidatePathSegment(std::string_view what, std::string_view segment);
// Escapes a field-selector value ("\" "," "=" get a backslash) so that it stays one value.
std::string EscapeFieldSelectorValue(std::string_view value);
// "key=value" with the value escaped.
std::string FieldSelectorEquals(std::string_view key, std::string_view value);
// Percent-encodes text for a URL query or path segment (RFC 3986 unreserved characters kept).
std::string URLEscape(std::string_view text);

// One API request, built step by step and sent with Do, DoJSON or Watch. The path is
// <prefix>/namespaces/<ns>/<resource>/<name>/<subresource>; names are validated as path
// segments when the request is sent, and the first building error is returned then.
class Request {
 public:
  Request(std::shared_ptr<RestClient> client, std::string verb);

  // The group and version: "/api/v1" for the core group, "/apis/<group>/<version>" otherwise.
  Request& GroupVersion(std::string_view group, std::string_view version);
  // A raw path instead of the resource path (e.g. "/version").
  Request& AbsPath(std::string_view path);
  Request& Namespace(std::string_view ns);  // ignored when empty
  Request& Resource(std::string_view resource);
  Request& Name(std::string_view name);
  Request& SubResource(std::string_view subresource);
  // More path after the subresource ("metrics/raw" of a proxy request); each segment is
  // escaped, and "." or ".." segments are refused.
  Request& Suffix(std::string_view path);
  Request& Param(std::string_view key, std::string_view value);
  Request& Header(std::string_view key, std::string_view value);
  Request& Body(std::string body, std::string_view content_type);
  Request& Body(const nlohmann::json& body);  // application/json
  // Caps this request below the Context's own deadline; the server is told through
  // "timeout" too for non-watch requests.
  Request& Timeout(std::chrono::milliseconds timeout);

  // The verb and path as text ("GET /api/v1/namespaces/a/pods"), for logs and tests.
  std::string Describe() const;
  Result<std::string> URL() const;

  // Sends the request and returns the response of a 2xx status; other statuses come back as
  // the decoded API error. Throttled requests are retried (see kMaxRetries).
  Result<HttpResponse> Do(const Context& ctx);
  // Do, keeping the body of a response with an error status beside its error: the body is that
  // of the last response received (empty when none came), the error empty on success.
  std::pair<std::string, Error> DoRaw(const Context& ctx);
  // Do, then the body parsed as JSON.
  Result<nlohmann::json> DoJSON(const Context& ctx);
  // The body of a 2xx response to this request as DoJSON reads it: an empty body is an empty
  // object.
  Result<nlohmann::json> DecodeJSON(std::string_view body) const;
  // Sends the request once (no retries) and hands the body of a 2xx response to on_chunk as it
  // arrives, until the server ends it, on_chunk returns false or ctx ends; for long-running
  // reads such as a followed log, bounded only by ctx.
  Error Stream(const Context& ctx, const std::function<bool(std::string_view)>& on_chunk);
  // Streams newline-delimited watch events of the response until the server closes, the stream
  // is stopped or ctx ends.
  Result<std::shared_ptr<WatchStream>> Watch(const Context& ctx);

 private:
  // Do; a failed response's body goes to error_body when that is set.
  Result<HttpResponse> Send(const Context& ctx, std::string* error_body);

  std::shared_ptr<RestClient> client_;
  std::string verb_;
  std::string prefix_;
  std::string abs_path_;
  std::string namespace_;
  bool has_namespace_ = false;
  std::string resource_;
  std::string name_;
  std::string subresource_;
  std::vector<std::string> suffix_;
  std::vector<std::pair<std::string, std::string>> params_;
  Headers headers_;
  std::string body_;
  std::optional<std::chrono::milliseconds> timeout_;
  Error error_;  // first building error
};

// The shared client of one configuration: transport (one connection pool), rate limiter and
// base URL. Every resource client of a configuration uses the same RestClient.
class RestClient : public std::enable_shared_from_this<RestClient> {
 public:
  static Result<std::shared_ptr<RestClient>> New(const RestConfig& config);
  // A client whose requests all go through `transport`: the configuration's transport settings
  // and wrappers are not looked at. Fails only for a configuration that names no host.
  static Result<std::shared_ptr<RestClient>> New(const RestConfig& config,
                                                 std::shared_ptr<Transport> transport);

  Request Verb(std::string verb) { return Request(shared_from_this(), std::move(verb)); }
  Request Get() { return Verb("GET"); }
  Request Post() { return Verb("POST"); }
  Request Put() { return Verb("PUT"); }
  Request Patch() { return Verb("PATCH"); }
  Request Delete() { return Verb("DELETE"); }

  const std::string& base_url() const { return base_url_; }
  const std::string& api_path() const { return api_path_; }
  const std::string& group() const { return group_; }
  const std::string& version() const { return version_; }
  const std::string& user_agent() const { return user_agent_; }
  const std::shared_ptr<Transport>& transport() const { return transport_; }
  const std::shared_ptr<RateLimiter>& rate_limiter() const { return rate_limiter_; }

 private:
  RestClient() = default;

  std::string base_url_;  // scheme://host[:port][/prefix], no trailing slash
  std::string api_path_;  // "/api"
  std::string group_;     // preset group/version of requests; version_ empty: none
  std::string version_;
  std::string user_agent_;
  std::chrono::milliseconds timeout_{0};
  std::shared_ptr<Transport> transport_;
  std::shared_ptr<RateLimiter> rate_limiter_;

  friend class Request;
};

}  // namespace velmora::platform::kube
