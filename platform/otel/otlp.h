#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "platform/base/result.h"
#include "platform/otel/otlp_module.h"
#include "platform/otel/sdk_metrics.h"
#include "platform/otel/sdk_trace.h"

// OTLP over gRPC. The gRPC side lives in a module loaded on first use (see otlp_module.h).
namespace velmora::platform::otel {

// The collector address as gRPC dials it: "[host]:port" keeps its brackets only around an IPv6
// literal (gRPC refuses a bracketed name or IPv4 address); other texts pass unchanged.
std::string NormalizeGrpcTarget(std::string_view endpoint);

struct OtlpOptions {
  std::string endpoint;        // "host:port" or "[host]:port"
  bool insecure = false;       // plaintext gRPC; otherwise TLS
  std::string root_certs_pem;  // TLS roots; empty trusts the system's roots
};

// A connection to a collector; thread-safe.
class OtlpClient {
 public:
  virtual ~OtlpClient() = default;
  virtual Error ExportSpans(const Context& ctx, const std::vector<SpanData>& spans) = 0;
  virtual Error ExportMetrics(const Context& ctx, const ResourceMetrics& metrics) = 0;
  virtual void Shutdown() = 0;
};

// Loads the export module when needed and opens a channel. Fails when the module cannot be
// loaded (it is looked for in ../lib beside the executable, then on the library path).
Result<std::shared_ptr<OtlpClient>> NewOtlpClient(const OtlpOptions& options);

std::shared_ptr<SpanExporter> NewOtlpSpanExporter(std::shared_ptr<OtlpClient> client);
std::shared_ptr<MetricExporter> NewOtlpMetricExporter(std::shared_ptr<OtlpClient> client);

}  // namespace velmora::platform::otel
