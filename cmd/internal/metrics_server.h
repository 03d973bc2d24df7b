#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "pkg/logging/logging.h"
#include "pkg/metrics/init.h"
#include "pkg/metrics/router.h"
#include "platform/base/result.h"

namespace velmora::cmd::internal {

// The HTTP(S) server of the metrics endpoint.
class MetricsServer {
 public:
  virtual ~MetricsServer() = default;
  // The port the server is bound to.
  virtual int Port() const = 0;
  // Serves until Stop is called (no error) or serving fails.
  virtual Error Serve() = 0;
  virtual void Stop() = 0;
};

// "[host]:port" with the brackets always present; an empty host stands for all addresses.
std::string metricsAddress(std::string_view host, int port);

// The host (one pair of brackets removed) and the port of "host:port" or "[host]:port".
Result<std::pair<std::string, int>> splitMetricsAddress(std::string_view address);

// Binds the address and routes every GET to the router. With a key-pair source the server
// speaks TLS 1.2 or later only, offers for TLS 1.2 the six ECDHE AEAD suites, and takes its
// certificate from the source on every handshake (a pair that cannot be read or parsed fails
// that handshake only). Errors of serving are written to `errorLog` as plain lines.
Result<std::unique_ptr<MetricsServer>> ListenMetrics(
    std::string_view address, std::shared_ptr<const pkg::metrics::Router> router,
    pkg::metrics::TlsProvider tls, const pkg::logging::Logger& errorLog);

}  // namespace velmora::cmd::internal
