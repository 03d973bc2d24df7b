#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/otel/metric_data.h"
#include "platform/otel/sdk_metrics.h"

// The Prometheus text exposition (format 0.0.4) of collected metrics.
namespace velmora::platform::otel {

inline constexpr char kPrometheusContentType[] = "text/plain; version=0.0.4; charset=utf-8";

// Families sorted by name, series by their labels: the same data always gives the same text.
// Counters end in "_total"; no unit suffix and no target-information series are added.
std::string EncodePrometheusText(const std::vector<ResourceMetrics>& data);

// What "/metrics" serves: the readers registered at the moment of the scrape.
class PrometheusRegistry {
 public:
  virtual ~PrometheusRegistry() = default;
  // Registers a reader under `name`, replacing whatever was registered under it.
  virtual void Register(const std::string& name, std::shared_ptr<ManualReader> reader) = 0;
  // Removes the registration under `name` only while it still is `reader`.
  virtual void Unregister(const std::string& name, const ManualReader* reader) = 0;
  // The exposition of every registered reader's current data.
  virtual std::string Gather() = 0;
};

std::shared_ptr<PrometheusRegistry> NewPrometheusRegistry();
// The process-wide registry.
PrometheusRegistry& DefaultPrometheusRegistry();

// A reader that registers itself in the registry under "otel" (replacing the reader registered
// there before) and withdraws when shut down.
std::shared_ptr<MetricReader> NewPrometheusExporter(PrometheusRegistry& registry);

}  // namespace velmora::platform::otel
