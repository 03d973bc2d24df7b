#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string_view>
#include <vector>

#include "platform/base/result.h"
#include "platform/otel/metric_data.h"
#include "platform/otel/metrics.h"
#include "platform/otel/view.h"

// The recording side of metrics: cumulative aggregation (sums, last values, explicit-bucket
// histograms) shaped by views, read by manual or periodic readers.
namespace velmora::platform::otel {

// Which measurements are offered as exemplars.
enum class ExemplarFilter { kAlwaysOn, kAlwaysOff, kTraceBased };

class MetricExporter {
 public:
  virtual ~MetricExporter() = default;
  virtual Error Export(const Context& ctx, const ResourceMetrics& metrics) = 0;
  virtual Error Shutdown(const Context& ctx) = 0;
};

// Produces the provider's current data; set by the provider a reader is given to.
using Producer = std::function<ResourceMetrics()>;

class MetricReader {
 public:
  virtual ~MetricReader() = default;
  virtual void SetProducer(Producer producer) = 0;
  virtual Error ForceFlush(const Context& ctx) = 0;
  // Ends the reader; later collections fail.
  virtual Error Shutdown(const Context& ctx) = 0;
};

// Collects when asked.
class ManualReader : public MetricReader {
 public:
  virtual Result<ResourceMetrics> Collect() = 0;
};
std::shared_ptr<ManualReader> NewManualReader();

struct PeriodicReaderOptions {
  std::chrono::milliseconds interval{60000};
  std::chrono::milliseconds timeout{30000};
};
// Collects and exports every interval from its own thread, and once more when shut down.
std::shared_ptr<MetricReader> NewPeriodicReader(std::shared_ptr<MetricExporter> exporter,
                                                PeriodicReaderOptions options = {});

struct MeterProviderOptions {
  std::shared_ptr<const Resource> resource = std::make_shared<const Resource>();
  std::vector<std::shared_ptr<MetricReader>> readers;
  // Each view that applies to an instrument gives it one stream; with none, the default one.
  std::vector<View> views;
  // The aggregation of an instrument that no view shapes, or whose view leaves the aggregation at
  // its default; the kind's default when unset.
  std::function<Aggregation(InstrumentKind)> aggregation_selector;
  ExemplarFilter exemplar_filter = ExemplarFilter::kTraceBased;
  // Series per stream; measurements beyond go to one series marked "otel.metric.overflow".
  size_t cardinality_limit = 2000;
};

class SdkMeterProvider : public MeterProvider {
 public:
  virtual Error ForceFlush(const Context& ctx) = 0;
  // Shuts every reader down; later GetMeter calls yield no meter.
  virtual Error Shutdown(const Context& ctx) = 0;
};

std::shared_ptr<SdkMeterProvider> NewSdkMeterProvider(MeterProviderOptions options);

// Histogram boundaries as a histogram can use them: sorted, repeats dropped, and NaN or infinite
// boundaries refused with an error log line naming the instrument.
std::vector<double> SanitizeBoundaries(std::string_view instrument, std::vector<double> bounds);

}  // namespace velmora::platform::otel
