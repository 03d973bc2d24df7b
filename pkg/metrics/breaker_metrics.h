#pragma once

#include <memory>
#include <string_view>

#include "pkg/logging/logging.h"
#include "platform/base/context.h"
#include "platform/otel/metrics.h"

// Occurrence counts: circuit breakers by name, and events the event generator dropped. Neither
// family filters by namespace; recording never fails.
namespace velmora::pkg::metrics {

class BreakerMetrics {
 public:
  virtual ~BreakerMetrics() = default;
  // Adds one to "velmora_breaker_drops" with "circuit_name".
  virtual void RecordDrop(const Context& ctx, std::string_view name) const = 0;
  // Adds one to "velmora_breaker_total" with "circuit_name".
  virtual void RecordTotalIncrease(const Context& ctx, std::string_view name) const = 0;
};

class breakerMetrics : public BreakerMetrics {
 public:
  // Creates the two counters on the meter, replacing the previous ones.
  virtual void init(platform::otel::Meter& meter) = 0;
};
std::shared_ptr<breakerMetrics> newBreakerMetrics(logging::Logger logger);

class EventMetrics {
 public:
  virtual ~EventMetrics() = default;
  // Adds one to "velmora_events_dropped", without attributes.
  virtual void RecordDrop(const Context& ctx) const = 0;
};

class eventMetrics : public EventMetrics {
 public:
  // Creates the counter on the meter, replacing the previous one.
  virtual void init(platform::otel::Meter& meter) = 0;
};
std::shared_ptr<eventMetrics> newEventMetrics(logging::Logger logger);

}  // namespace velmora::pkg::metrics
