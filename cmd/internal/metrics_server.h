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

// The frame's HTTP servers, the metrics endpoint and the profiling endpoints, are built in a
// library of their own (cmd/internal/httpserve). A command that registers the metrics or the
// profiling flags links it and calls httpserve::Install() before Setup; the others, the init
// job among them, carry no HTTP server code.
struct HttpServers {
  Result<std::unique_ptr<MetricsServer>> (*listenMetrics)(
      std::string_view address, std::shared_ptr<const pkg::metrics::Router> router,
      pkg::metrics::TlsProvider tls, const pkg::logging::Logger& errorLog) = nullptr;
  void (*startProfiling)(const pkg::logging::Logger& logger, std::string_view address) = nullptr;
};

// Called once, before Setup starts anything.
void installHttpServers(HttpServers servers);
const HttpServers& httpServers();

}  // namespace velmora::cmd::internal
