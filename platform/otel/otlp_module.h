#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/otel/metric_data.h"
#include "platform/otel/span_data.h"

// The boundary between the SDK and the OTLP/gRPC export module. The module is a shared library
// loaded only when a process exports, so that commands which do not never load the gRPC and
// protobuf libraries. Only header-only types cross it and errors cross as text.
namespace velmora::platform::otel {

inline constexpr uint32_t kOtlpModuleVersion = 1;
inline constexpr char kOtlpModuleFile[] = "libvelmora_otlp.so";
inline constexpr char kOtlpModuleSymbol[] = "velmora_otlp_module";

struct OtlpChannelOptions {
  std::string target;          // as gRPC dials it
  bool insecure = false;       // plaintext; otherwise TLS
  std::string root_certs_pem;  // TLS roots; empty uses the system's
};

// One channel to a collector. Each call returns "" on success, else the error's text.
class OtlpSink {
 public:
  virtual ~OtlpSink() = default;
  virtual std::string ExportSpans(const std::vector<SpanData>& spans,
                                  std::chrono::system_clock::time_point deadline) = 0;
  virtual std::string ExportMetrics(const ResourceMetrics& metrics,
                                    std::chrono::system_clock::time_point deadline) = 0;
  // Cancels the calls in flight and makes later ones fail at once.
  virtual void Shutdown() = 0;
};

struct OtlpModule {
  uint32_t version = kOtlpModuleVersion;
  // Null with *error set when the channel cannot be made.
  OtlpSink* (*new_sink)(const OtlpChannelOptions& options, std::string* error) = nullptr;
};

}  // namespace velmora::platform::otel

extern "C" const velmora::platform::otel::OtlpModule* velmora_otlp_module();
