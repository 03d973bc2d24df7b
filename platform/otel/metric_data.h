#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "platform/otel/span_data.h"

// What a metric reader collects. Header-only: shared with the OTLP export module.
namespace velmora::platform::otel {

struct Exemplar {
  Attributes filtered_attributes;
  uint64_t time_unix_nano = 0;
  std::variant<int64_t, double> value;
  TraceId trace_id{};
  SpanId span_id{};
};

struct NumberPoint {
  Attributes attributes;
  uint64_t start_unix_nano = 0;
  uint64_t time_unix_nano = 0;
  std::variant<int64_t, double> value;
  std::vector<Exemplar> exemplars;
};

struct HistogramPoint {
  Attributes attributes;
  uint64_t start_unix_nano = 0;
  uint64_t time_unix_nano = 0;
  uint64_t count = 0;
  double sum = 0;
  std::vector<double> bounds;
  std::vector<uint64_t> bucket_counts;  // bounds.size() + 1 buckets, the last one unbounded
  std::vector<Exemplar> exemplars;
};

enum class MetricDataKind { kSum, kGauge, kHistogram };

// One instrument's stream; every aggregation is cumulative.
struct MetricData {
  std::string name;
  std::string description;
  std::string unit;
  MetricDataKind kind = MetricDataKind::kSum;
  bool monotonic = false;                  // sums only
  std::vector<NumberPoint> points;         // sums and gauges
  std::vector<HistogramPoint> histograms;  // histograms
};

struct ScopeMetrics {
  InstrumentationScope scope;
  std::vector<MetricData> metrics;
};

struct ResourceMetrics {
  std::shared_ptr<const Resource> resource;
  std::vector<ScopeMetrics> scopes;
};

}  // namespace velmora::platform::otel
