#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/base/context.h"
#include "platform/base/result.h"
#include "platform/kube/rest_config.h"

namespace velmora::platform::kube {

using Headers = std::vector<std::pair<std::string, std::string>>;

// Largest response body collected in memory: far above a list of many large objects. A larger
// one fails the request with "response too large".
inline constexpr size_t kMaxResponseBodyBytes = size_t{128} << 20;
// Largest header block of one response.
inline constexpr size_t kMaxResponseHeaderBytes = size_t{1} << 20;
// A collected response that receives less than one byte per second for this long fails, so that
// a server trickling its answer cannot hold a call; streams (watches) are exempt.
inline constexpr std::chrono::seconds kLowSpeedWindow{30};

// The first value of a header, matched case-insensitively; empty when absent.
std::string_view HeaderValue(const Headers& headers, std::string_view name);

struct HttpRequest {
  std::string method;  // "GET", "POST", ...
  std::string url;     // absolute, already escaped
  Headers headers;
  std::string body;
  // When set, the body of a successful (2xx) response is handed over in pieces as it arrives
  // instead of being collected; returning false stops the transfer. Error bodies are always
  // collected so that they can be decoded.
  std::function<bool(std::string_view)> on_body;
  // When set, called once the final response's status and headers are in, before its body; never
  // for a redirect.
  std::function<void(int status, const Headers& headers)> on_headers;
  // When non-zero, a collected error body (status outside 2xx) is cut at this many bytes and the
  // transfer ended there; the response keeps its status. For callers that only quote an error.
  size_t error_body_limit = 0;
  // When set, a streamed response (on_body) that receives less than one byte per second for this
  // long fails like a collected one: for streams of bounded length that must not hang.
  std::chrono::seconds stream_stall_window{0};
};

struct HttpResponse {
  int status = 0;
  Headers headers;
  std::string body;
};

// One HTTP exchange. A failure here is a transport failure (connection, TLS, timeout,
// cancellation, a response over the limits above, a header value holding a control character);
// any HTTP status is a response. Redirects are followed. Credentials are sent only over TLS: a
// request to an "http://" URL goes without them. Implementations are thread-safe.
class Transport {
 public:
  virtual ~Transport() = default;
  virtual Result<HttpResponse> RoundTrip(const Context& ctx, HttpRequest& request) = 0;
};

// The libcurl transport of a configuration: one connection pool, TLS verified against the
// configured authorities (or the system's), HTTP/2 where the server offers it, credentials added
// here, beneath any wrapper. Requests end promptly when their Context does. Configurations with
// the same server, credentials and TLS settings get the same transport while one is in use.
Result<std::shared_ptr<Transport>> NewTransport(const RestConfig& config);

// NewTransport with the configuration's wrappers applied.
Result<std::shared_ptr<Transport>> TransportFor(const RestConfig& config);

}  // namespace velmora::platform::kube
