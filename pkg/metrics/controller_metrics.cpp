#include "pkg/metrics/controller_metrics.h"

#include <mutex>

namespace velmora::pkg::metrics {
namespace {

std::mutex mu;
// Guarded by mu. Never destroyed: worker threads may still read it while the process exits.
std::shared_ptr<ControllerMetrics>& Current() {
  static auto* current = new std::shared_ptr<ControllerMetrics>();
  return *current;
}

}  // namespace

std::shared_ptr<ControllerMetrics> GetControllerMetrics() {
  std::lock_guard lock(mu);
  return Current();
}

void SetControllerMetrics(std::shared_ptr<ControllerMetrics> metrics) {
  std::lock_guard lock(mu);
  Current() = std::move(metrics);
}

}  // namespace velmora::pkg::metrics
