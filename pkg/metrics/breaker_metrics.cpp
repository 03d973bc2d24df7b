/*
 * Implements the breaker and event counters as thin wrappers over a CounterSet. The constructor
 * declares each counter's name, description and failure message, init creates the counters on a
 * meter, and the record methods add one to a counter picked by index. The factories return objects
 * that count nothing until init has run.
 */
#include "pkg/metrics/breaker_metrics.h"

#include <string>

#include "pkg/metrics/instrument_set.h"

namespace velmora::pkg::metrics {
namespace {

namespace otel = platform::otel;

// The values index the declaration list in the constructor below, so both must keep the same
// order: 0 is velmora_breaker_drops, 1 is velmora_breaker_total.
enum BreakerCounter : size_t { kDrops, kTotal };

class Breaker final : public breakerMetrics {
 public:
  explicit Breaker(logging::Logger logger)
      : counters_(std::move(logger),
                  {{"velmora_breaker_drops",
                    "track the number of times the breaker failed open and dropped",
                    "Failed to create instrument, velmora_breaker_drops"},
                   {"velmora_breaker_total", "track number of times the breaker was invoked",
                    "Failed to create instrument, velmora_breaker_total"}}) {}

  void init(otel::Meter& meter) override { counters_.init(meter); }

  void RecordDrop(const Context& ctx, std::string_view name) const override {
    Increment(counters_, kDrops, ctx, {otel::Attr("circuit_name", std::string(name))});
  }

  void RecordTotalIncrease(const Context& ctx, std::string_view name) const override {
    Increment(counters_, kTotal, ctx, {otel::Attr("circuit_name", std::string(name))});
  }

 private:
  CounterSet counters_;
};

class Event final : public eventMetrics {
 public:
  explicit Event(logging::Logger logger)
      : counters_(std::move(logger),
                  {{"velmora_events_dropped",
                    "can be used to track the number of events dropped by the event generator",
                    "failed to register metric velmora_events_dropped"}}) {}

  void init(otel::Meter& meter) override { counters_.init(meter); }

  // Index 0 is the single declaration above. The attribute list is empty, so drops are not told
  // apart.
  void RecordDrop(const Context& ctx) const override { Increment(counters_, 0, ctx, {}); }

 private:
  CounterSet counters_;
};

}  // namespace

std::shared_ptr<breakerMetrics> newBreakerMetrics(logging::Logger logger) {
  return std::make_shared<Breaker>(std::move(logger));
}

std::shared_ptr<eventMetrics> newEventMetrics(logging::Logger logger) {
  return std::make_shared<Event>(std::move(logger));
}

}  // namespace velmora::pkg::metrics
