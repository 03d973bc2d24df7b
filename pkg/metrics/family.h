#pragma once

#include <memory>
#include <string_view>

#include "pkg/logging/logging.h"
#include "pkg/metrics/published.h"
#include "platform/base/context.h"
#include "platform/otel/metrics.h"

// What the instrument families of the metrics manager share: instruments declared by name,
// description and failure message, and a counter and a histogram that record together.
namespace velmora::pkg::metrics {

struct InstrumentDecl {
  std::string_view name;
  std::string_view description;
  // Logged at error level when the meter refuses the instrument.
  std::string_view failure;
};

// What the meter gives for the instrument (kept even with an error, which is logged).
template <class T>
std::shared_ptr<T> CreateInstrument(platform::otel::Meter& meter, const logging::Logger& logger,
                                    const InstrumentDecl& decl);

// Whether the metrics configuration of the process-wide manager lets the namespace through;
// everything passes while no manager or configuration exists.
bool NamespaceRecorded(std::string_view ns);

// Seconds elapsed since start, from the nanosecond count.
double SecondsSince(Clock::time_point start);

// One count and one duration per measurement, both with the same attributes. The two handles are
// replaced as one unit on each init, so a record sees either the old or the new pair; while
// either is absent nothing is recorded at all.
class CountAndDuration {
 public:
  CountAndDuration(logging::Logger logger, InstrumentDecl counter, InstrumentDecl histogram)
      : logger_(std::move(logger)), counter_(counter), histogram_(histogram) {}

  void init(platform::otel::Meter& meter);
  // Counts, then records the seconds elapsed since start as the last act.
  void Record(const Context& ctx, const platform::otel::Attributes& attributes,
              Clock::time_point start) const;
  // Counts, then records the given duration in seconds.
  void Record(const Context& ctx, const platform::otel::Attributes& attributes,
              double seconds) const;
  // Adds to the counter alone; nothing while the counter is absent.
  void Count(const Context& ctx, const platform::otel::Attributes& attributes) const;

 private:
  struct Handles {
    std::shared_ptr<platform::otel::Int64Counter> counter;
    std::shared_ptr<platform::otel::Float64Histogram> histogram;
  };
  const logging::Logger logger_;
  const InstrumentDecl counter_;
  const InstrumentDecl histogram_;
  Published<const Handles> handles_;
};

}  // namespace velmora::pkg::metrics
