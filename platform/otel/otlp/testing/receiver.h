#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "metrics_service.pb.h"
#include "trace_service.pb.h"

// A collector stand-in for tests: a gRPC server on 127.0.0.1 (plain or TLS) that keeps the
// export requests it receives.
namespace velmora::platform::otel::testing {

using opentelemetry::proto::collector::metrics::v1::ExportMetricsServiceRequest;
using opentelemetry::proto::collector::trace::v1::ExportTraceServiceRequest;

struct ReceiverOptions {
  std::string cert_pem;  // with key_pem: serve TLS
  std::string key_pem;
  std::chrono::milliseconds delay{0};  // each export answers this late
};

class Receiver {
 public:
  virtual ~Receiver() = default;
  virtual int port() const = 0;
  // Waits until the predicate over everything received holds, or the timeout passes.
  virtual bool WaitForTraces(
      const std::function<bool(const std::vector<ExportTraceServiceRequest>&)>& pred,
      std::chrono::milliseconds timeout) = 0;
  virtual bool WaitForMetrics(
      const std::function<bool(const std::vector<ExportMetricsServiceRequest>&)>& pred,
      std::chrono::milliseconds timeout) = 0;
};

std::unique_ptr<Receiver> StartReceiver(const ReceiverOptions& options = {});

}  // namespace velmora::platform::otel::testing
