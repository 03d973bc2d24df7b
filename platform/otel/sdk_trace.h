#pragma once

#include <memory>
#include <mutex>
#include <string_view>
#include <vector>

#include "platform/base/context.h"
#include "platform/otel/trace.h"

// The recording side of tracing: a tracer provider whose spans go through processors to an
// exporter. Sampling is parent-based over "always on": a span is recorded unless its parent
// came from elsewhere marked as not sampled.
namespace velmora::platform::otel {

class SpanExporter {
 public:
  virtual ~SpanExporter() = default;
  // Sends a batch; returns by the context's deadline at the latest.
  virtual Error Export(const Context& ctx, const std::vector<SpanData>& spans) = 0;
  // Ends exports in flight at once and refuses later ones.
  virtual Error Shutdown(const Context& ctx) = 0;
};

class SpanProcessor {
 public:
  virtual ~SpanProcessor() = default;
  // Called once for every span that ended; must not block the caller for long.
  virtual void OnEnd(SpanData span) = 0;
  virtual Error ForceFlush(const Context& ctx) = 0;
  virtual Error Shutdown(const Context& ctx) = 0;
};

// Exports every span in the thread that ends it. For tests.
std::shared_ptr<SpanProcessor> NewSimpleSpanProcessor(std::shared_ptr<SpanExporter> exporter);

struct TracerProviderOptions {
  std::shared_ptr<const Resource> resource = std::make_shared<const Resource>();
  std::vector<std::shared_ptr<SpanProcessor>> processors;
};

class SdkTracerProvider : public TracerProvider {
 public:
  // Flushes and shuts down every processor; spans that end later are dropped.
  virtual Error Shutdown(const Context& ctx) = 0;
  virtual Error ForceFlush(const Context& ctx) = 0;
};

std::shared_ptr<SdkTracerProvider> NewSdkTracerProvider(TracerProviderOptions options);

}  // namespace velmora::platform::otel
