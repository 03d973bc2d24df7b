#pragma once

#include <memory>
#include <string_view>

#include "pkg/logging/logging.h"
#include "platform/base/context.h"
#include "platform/otel/metrics.h"

namespace velmora::pkg::metrics {

// The counters of the controller runtime, per controller name. Safe to call from any thread;
// recording never fails.
class ControllerMetrics {
 public:
  virtual ~ControllerMetrics() = default;
  virtual void RecordQueueDrop(const Context& ctx, std::string_view controller_name) = 0;
  virtual void RecordReconcileIncrease(const Context& ctx, std::string_view controller_name) = 0;
  virtual void RecordRequeueIncrease(const Context& ctx, std::string_view controller_name,
                                     int num_requeues) = 0;
};

// The controller family of the metrics manager: "velmora_controller_reconcile",
// "velmora_controller_requeue" and "velmora_controller_drop".
class controllerMetrics : public ControllerMetrics {
 public:
  // Creates the three counters on the meter, replacing the previous ones; a counter whose
  // creation fails is logged and its recordings are ignored.
  virtual void init(platform::otel::Meter& meter) = 0;
};
std::shared_ptr<controllerMetrics> newControllerMetrics(logging::Logger logger);

// The process-wide controller metrics, or null while no metrics manager exists.
std::shared_ptr<ControllerMetrics> GetControllerMetrics();
// Publishes (or, with null, withdraws) the process-wide controller metrics; called by the
// metrics manager once it exists. Readers on other threads see either the old or the new value.
void SetControllerMetrics(std::shared_ptr<ControllerMetrics> metrics);

}  // namespace velmora::pkg::metrics
