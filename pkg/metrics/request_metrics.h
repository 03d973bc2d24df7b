#pragma once

#include <memory>
#include <string_view>

#include "pkg/logging/logging.h"
#include "platform/base/context.h"
#include "platform/otel/metrics.h"

// The request families: admission requests (filtered by the configured namespaces) and HTTP
// requests, each counted and timed.
namespace velmora::pkg::metrics {

class AdmissionMetrics {
 public:
  virtual ~AdmissionMetrics() = default;
  // Counts the request and records its duration since start into "velmora_admission_requests"
  // and "velmora_admission_review_duration_seconds", unless the namespace is filtered out.
  virtual void RecordRequest(const Context& ctx, bool allowed, std::string_view ns,
                             std::string_view operation, std::string_view kind,
                             Clock::time_point start,
                             const platform::otel::Attributes& extra = {}) const = 0;
};

class HTTPMetrics {
 public:
  virtual ~HTTPMetrics() = default;
  // Counts the request and records its duration since start into "velmora_http_requests" and
  // "velmora_http_requests_duration_seconds".
  virtual void RecordRequest(const Context& ctx, std::string_view method, std::string_view url,
                             Clock::time_point start,
                             const platform::otel::Attributes& extra = {}) const = 0;
};

class admissionMetrics : public AdmissionMetrics {
 public:
  // Creates the instruments on the meter, replacing the previous ones.
  virtual void init(platform::otel::Meter& meter) = 0;
};
std::shared_ptr<admissionMetrics> newAdmissionMetrics(logging::Logger logger);

class httpMetrics : public HTTPMetrics {
 public:
  // Creates the instruments on the meter, replacing the previous ones.
  virtual void init(platform::otel::Meter& meter) = 0;
};
std::shared_ptr<httpMetrics> newHTTPMetrics(logging::Logger logger);

}  // namespace velmora::pkg::metrics
