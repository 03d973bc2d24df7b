#pragma once

#include <chrono>
#include <functional>
#include <string_view>

#include "pkg/clients/typed.h"
#include "pkg/logging/logging.h"
#include "platform/base/result.h"

namespace velmora::pkg::tracing {

inline constexpr std::chrono::milliseconds kShutdownTimeout{20000};

// Flushes and shuts the provider down within its time-out; failures go to the telemetry error
// handler.
using ShutdownFunc = std::function<void()>;

// Installs the process-wide tracer provider, exporting in batches by OTLP over gRPC to
// `endpoint`, and the trace-context + baggage propagator. An empty `cert_secret_name` means
// plaintext; otherwise TLS trusting the secret's authorities, or the system's when the secret
// cannot be read (logged).
Result<ShutdownFunc> NewTraceConfig(const logging::Logger& logger, std::string_view service_name,
                                    std::string_view endpoint, std::string_view cert_secret_name,
                                    const clients::KubeClientset& client,
                                    std::chrono::milliseconds shutdown_timeout = kShutdownTimeout);

}  // namespace velmora::pkg::tracing
