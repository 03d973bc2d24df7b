#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The view records through which a meter provider lets its user (the metrics configuration, for
// one) change the streams of its instruments.
namespace velmora::platform::otel {

enum class InstrumentKind {
  kCounter,
  kUpDownCounter,
  kHistogram,
  kGauge,
  kObservableCounter,
  kObservableUpDownCounter,
  kObservableGauge,
};

struct InstrumentDescriptor {
  std::string name;
  std::string description;
  std::string unit;
  InstrumentKind kind = InstrumentKind::kCounter;
};

struct Aggregation {
  enum class Type {
    kDefault,  // the instrument kind's own: sum, last value or explicit-bucket histogram
    kDrop,     // nothing is recorded
    kExplicitBucketHistogram,
  };
  // kDefault: what the provider's aggregation selector chooses for the instrument's kind, or
  // the kind's own without a selector.
  Type type = Type::kDefault;
  std::vector<double> boundaries;  // kExplicitBucketHistogram only, kept as configured
  bool recordMinMax = true;

  bool operator==(const Aggregation&) const = default;
};

// The stream an instrument records into.
struct Stream {
  std::string name;
  std::string description;
  std::string unit;
  Aggregation aggregation;
  // Whether an attribute with this key is kept; empty keeps every attribute.
  std::function<bool(std::string_view key)> attributeFilter;
};

// A view: the stream for an instrument, or nothing when the view does not apply to it.
using View = std::function<std::optional<Stream>(const InstrumentDescriptor&)>;

}  // namespace velmora::platform::otel
