/*
 * Counts and times admission and HTTP requests. Each of the two classes hands its counter and
 * duration declarations to one CountAndDuration, which init sets up on a meter. RecordRequest then
 * builds a single attribute list and passes it on with the start time, so the count and the
 * duration are described by the same labels. Admission requests pass a namespace filter first,
 * while HTTP requests have none.
 */
#include "pkg/metrics/request_metrics.h"

#include <string>

#include "pkg/metrics/family.h"
#include "pkg/metrics/parsers.h"

namespace velmora::pkg::metrics {
namespace {

namespace otel = platform::otel;

constexpr InstrumentDecl kAdmissionRequests{
    "velmora_admission_requests",
    "can be used to track the number of admission requests encountered by Velmora in the cluster",
    // The message names the counter as exported, with its "_total" ending.
    "Failed to create instrument, velmora_admission_requests_total"};
constexpr InstrumentDecl kAdmissionDuration{
    "velmora_admission_review_duration_seconds",
    "can be used to track the latencies (in seconds) associated with the entire individual "
    "admission review. For example, if an incoming request trigger, say, five policies, this "
    "metric will track the e2e latency associated with the execution of all those policies",
    "Failed to create instrument, velmora_admission_review_duration_seconds"};
constexpr InstrumentDecl kHTTPRequests{"velmora_http_requests",
                                       "can be used to track the number of http requests",
                                       "Failed to create instrument, velmora_http_requests"};
constexpr InstrumentDecl kHTTPDuration{
    "velmora_http_requests_duration_seconds",
    "can be used to track the latencies (in seconds) associated with the entire individual http "
    "request.",
    "Failed to create instrument, velmora_http_requests_duration_seconds"};

// Takes the list by value, so a temporary from the caller is extended in place of a copy. The
// extra attributes follow the fixed ones in their given order, and a repeated key is not merged
// here: four fixed and two extra ones give six.
otel::Attributes WithExtra(otel::Attributes attributes, const otel::Attributes& extra) {
  attributes.insert(attributes.end(), extra.begin(), extra.end());
  return attributes;
}

class Admission final : public admissionMetrics {
 public:
  // The logger goes to the instruments together with the declarations, which carry the message for
  // a failed creation.
  explicit Admission(logging::Logger logger)
      : instruments_(std::move(logger), kAdmissionRequests, kAdmissionDuration) {}

  void init(otel::Meter& meter) override { instruments_.init(meter); }

  void RecordRequest(const Context& ctx, bool allowed, std::string_view ns,
                     std::string_view operation, std::string_view kind, Clock::time_point start,
                     const otel::Attributes& extra) const override {
    // Checked before the attributes are built, so a filtered request reaches neither the counter
    // nor the duration.
    if (!NamespaceRecorded(ns)) {
      return;
    }
    instruments_.Record(
        ctx,
        WithExtra({otel::Attr("resource_kind", std::string(kind)),
                   otel::Attr("resource_namespace", std::string(ns)),
                   otel::Attr("resource_request_operation", RequestOperationValue(operation)),
                   otel::Attr("request_allowed", allowed)},
                  extra),
        start);
  }

 private:
  CountAndDuration instruments_;
};

class HTTP final : public httpMetrics {
 public:
  explicit HTTP(logging::Logger logger)
      : instruments_(std::move(logger), kHTTPRequests, kHTTPDuration) {}

  void init(otel::Meter& meter) override { instruments_.init(meter); }

  void RecordRequest(const Context& ctx, std::string_view method, std::string_view url,
                     Clock::time_point start, const otel::Attributes& extra) const override {
    // Method and URL are copied as given, so each distinct pair of them is a label set of its own.
    instruments_.Record(ctx,
                        WithExtra({otel::Attr("http.method", std::string(method)),
                                   otel::Attr("http.url", std::string(url))},
                                  extra),
                        start);
  }

 private:
  CountAndDuration instruments_;
};

}  // namespace

// Returned as the interface that has init, so the owner can set up the instruments again on
// another meter, while users of the base interface can just record.
std::shared_ptr<admissionMetrics> newAdmissionMetrics(logging::Logger logger) {
  return std::make_shared<Admission>(std::move(logger));
}

std::shared_ptr<httpMetrics> newHTTPMetrics(logging::Logger logger) {
  return std::make_shared<HTTP>(std::move(logger));
}

}  // namespace velmora::pkg::metrics
