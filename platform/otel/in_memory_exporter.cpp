/*
 * Appends each exported batch to one list under a mutex, keeping spans in arrival order; after
 * shutdown further exports fail, but the spans already kept can still be read or cleared.
 */
#include "platform/otel/in_memory_exporter.h"

namespace velmora::platform::otel {

Error InMemorySpanExporter::Export(const Context&, const std::vector<SpanData>& spans) {
  std::lock_guard lock(mu_);
  if (shut_down_) {
    return Error("exporter is shut down");
  }
  spans_.insert(spans_.end(), spans.begin(), spans.end());
  return {};
}

Error InMemorySpanExporter::Shutdown(const Context&) {
  std::lock_guard lock(mu_);
  shut_down_ = true;
  return {};
}

std::vector<SpanData> InMemorySpanExporter::GetSpans() const {
  std::lock_guard lock(mu_);
  return spans_;
}

void InMemorySpanExporter::Reset() {
  std::lock_guard lock(mu_);
  spans_.clear();
}

}  // namespace velmora::platform::otel
