#pragma once

#include <chrono>
#include <cstdint>
#include <memory>

#include "platform/otel/sdk_trace.h"

namespace velmora::platform::otel {

// The batching defaults of the telemetry SDKs.
struct BatchSpanProcessorOptions {
  size_t max_queue_size = 2048;
  size_t max_export_batch_size = 512;
  std::chrono::milliseconds schedule_delay{5000};
  std::chrono::milliseconds export_timeout{30000};
};

// Queues ended spans and exports them in batches from its own thread. Ending a span never
// blocks on the exporter: when the queue is full the span is dropped and counted.
class BatchSpanProcessor : public SpanProcessor {
 public:
  virtual uint64_t DroppedSpans() const = 0;
};

std::shared_ptr<BatchSpanProcessor> NewBatchSpanProcessor(std::shared_ptr<SpanExporter> exporter,
                                                          BatchSpanProcessorOptions options = {});

}  // namespace velmora::platform::otel
