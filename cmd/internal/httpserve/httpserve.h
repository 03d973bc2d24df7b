#pragma once

#include <memory>
#include <string_view>

#include "cmd/internal/httpserve/server.h"
#include "cmd/internal/metrics_server.h"

namespace velmora::cmd::internal::httpserve {

// Binds the address and routes every GET to the router. With a key-pair source the server
// speaks TLS 1.2 or later only, offers for TLS 1.2 the six ECDHE AEAD suites, and takes its
// certificate from the source on every handshake (a pair that cannot be read or parsed fails
// that handshake only). Errors of serving are written to `errorLog` as plain lines.
Result<std::unique_ptr<MetricsServer>> ListenMetrics(
    std::string_view address, std::shared_ptr<const pkg::metrics::Router> router,
    pkg::metrics::TlsProvider tls, const pkg::logging::Logger& errorLog);

// The server of the profiling endpoints on address ("host:port", the host in square brackets when
// it holds a colon; an empty host is every address). Its only time limit is the read-header one.
Result<std::unique_ptr<Server>> ListenProfiling(std::string_view address,
                                                const pkg::logging::Logger& errorLog);

// Serves the profiling endpoints in a task of its own and returns at once. The server has no
// authentication, which is why the start-up frame starts it only when its flags ask for it.
// When serving fails the task logs "failed to enable profiling" and ends the process with status
// 1. The server lives until the process ends.
void StartProfiling(const pkg::logging::Logger& logger, std::string_view address);

// Makes the metrics endpoint and the profiling endpoints available to Setup.
void Install();

}  // namespace velmora::cmd::internal::httpserve
