#pragma once

#include <memory>
#include <string_view>

#include "cmd/internal/metrics_server.h"

namespace velmora::cmd::internal::httpserve {

// Binds the address and routes every GET to the router. With a key-pair source the server
// speaks TLS 1.2 or later only, offers for TLS 1.2 the six ECDHE AEAD suites, and takes its
// certificate from the source on every handshake (a pair that cannot be read or parsed fails
// that handshake only). Errors of serving are written to `errorLog` as plain lines.
Result<std::unique_ptr<MetricsServer>> ListenMetrics(
    std::string_view address, std::shared_ptr<const pkg::metrics::Router> router,
    pkg::metrics::TlsProvider tls, const pkg::logging::Logger& errorLog);

// Makes the metrics endpoint and the profiling endpoints available to Setup.
void Install();

}  // namespace velmora::cmd::internal::httpserve
