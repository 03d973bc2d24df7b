#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/otel/metric_data.h"
#include "platform/otel/sdk_metrics.h"

// The Prometheus text exposition (format 0.0.4) of collected metrics.
namespace velmora::platform::otel {

inline constexpr char kPrometheusContentType[] = "text/plain; version=0.0.4; charset=utf-8";

// Takes the next piece of the text; false ends the writing (the reader is gone).
using TextSink = std::function<bool(std::string_view)>;

// Families sorted by name, series by their labels: the same data always gives the same text.
// Counters end in "_total"; no unit suffix and no target-information series are added. The text
// goes to the sink in pieces of about a line, so that it never has to be held whole: what is
// held besides the data is one sort key (the label text) per series. False when the sink ended
// the writing.
bool WritePrometheusText(const std::vector<ResourceMetrics>& data, const TextSink& sink);
std::string EncodePrometheusText(const std::vector<ResourceMetrics>& data);

// What "/metrics" serves: the readers registered at the moment of the scrape.
class PrometheusRegistry {
 public:
  virtual ~PrometheusRegistry() = default;
  // Registers a reader under `name`, replacing whatever was registered under it.
  virtual void Register(const std::string& name, std::shared_ptr<ManualReader> reader) = 0;
  // Removes the registration under `name` only while it still is `reader`.
  virtual void Unregister(const std::string& name, const ManualReader* reader) = 0;
  // The exposition of every registered reader's current data, written to the sink as it is made.
  virtual bool GatherTo(const TextSink& sink) = 0;
  // The same as one text.
  std::string Gather();
};

std::shared_ptr<PrometheusRegistry> NewPrometheusRegistry();
// The process-wide registry.
PrometheusRegistry& DefaultPrometheusRegistry();

// A reader that registers itself in the registry under "otel" (replacing the reader registered
// there before) and withdraws when shut down.
std::shared_ptr<MetricReader> NewPrometheusExporter(PrometheusRegistry& registry);

}  // namespace velmora::platform::otel
