#pragma once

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
  // When set, called once the final response's status and headers are in, before its body.
  std::function<void(int status, const Headers& headers)> on_headers;
};

struct HttpResponse {
  int status = 0;
  Headers headers;
  std::string body;
};

// One HTTP exchange. A failure here is a transport failure (connection, TLS, timeout,
// cancellation); any HTTP status is a response. Implementations are thread-safe.
class Transport {
 public:
  virtual ~Transport() = default;
  virtual Result<HttpResponse> RoundTrip(const Context& ctx, HttpRequest& request) = 0;
};

// The libcurl transport of a configuration: one connection pool, TLS verified against the
// configured authorities (or the system's), HTTP/2 where the server offers it, credentials added
// here, beneath any wrapper. Requests end promptly when their Context does.
Result<std::shared_ptr<Transport>> NewTransport(const RestConfig& config);

// NewTransport with the configuration's wrappers applied.
Result<std::shared_ptr<Transport>> TransportFor(const RestConfig& config);

}  // namespace velmora::platform::kube
