#pragma once

#include <memory>
#include <string_view>

#include "platform/base/context.h"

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

// The process-wide controller metrics, or null while no metrics manager exists.
std::shared_ptr<ControllerMetrics> GetControllerMetrics();
// Publishes (or, with null, withdraws) the process-wide controller metrics; called by the
// metrics manager once it exists. Readers on other threads see either the old or the new value.
void SetControllerMetrics(std::shared_ptr<ControllerMetrics> metrics);

}  // namespace velmora::pkg::metrics
