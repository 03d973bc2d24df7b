#pragma once

#include <memory>
#include <mutex>
#include <vector>

#include "platform/otel/sdk_trace.h"

namespace velmora::platform::otel {

// Keeps exported spans in memory, for tests.
class InMemorySpanExporter final : public SpanExporter {
 public:
  Error Export(const Context& ctx, const std::vector<SpanData>& spans) override;
  Error Shutdown(const Context& ctx) override;
  std::vector<SpanData> GetSpans() const;
  void Reset();

 private:
  mutable std::mutex mu_;
  std::vector<SpanData> spans_;  // guarded by mu_
  bool shut_down_ = false;       // guarded by mu_
};

}  // namespace velmora::platform::otel
