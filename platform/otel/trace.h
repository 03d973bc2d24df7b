#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/base/context.h"
#include "platform/base/error.h"
#include "platform/otel/span_data.h"

// The tracing API: span contexts, spans, tracers and the process-wide tracer provider. Until a
// provider is installed the process-wide one is a no-op: no span records anything.
namespace velmora::platform::otel {

inline constexpr uint8_t kSampledFlag = 0x01;

struct SpanContext {
  TraceId trace_id{};
  SpanId span_id{};
  uint8_t flags = 0;
  std::string trace_state;
  bool remote = false;

  bool IsValid() const;
  bool IsSampled() const { return (flags & kSampledFlag) != 0; }
};

// Lowercase hexadecimal of an identifier.
std::string ToHex(const TraceId& id);
std::string ToHex(const SpanId& id);

class Span {
 public:
  virtual ~Span() = default;
  virtual const SpanContext& GetContext() const = 0;
  // False for placeholders and for spans that have ended.
  virtual bool IsRecording() const = 0;
  virtual void SetAttribute(KeyValue attribute) = 0;
  virtual void AddEvent(std::string name, Attributes attributes) = 0;
  // An "exception" event holding the error's text.
  virtual void RecordError(const Error& err) = 0;
  virtual void SetStatus(StatusCode code, std::string description) = 0;
  // Later calls do nothing.
  virtual void End() = 0;
};

// A span that records nothing: the placeholder outside any span, or the carrier of a span
// context received from elsewhere.
std::shared_ptr<Span> NewNonRecordingSpan(SpanContext context);

struct SpanStartOptions {
  SpanKind kind = SpanKind::kInternal;
  Attributes attributes;
};

class Tracer {
 public:
  virtual ~Tracer() = default;
  // A new span, a child of the span that `parent` carries (a root when it carries none).
  virtual std::shared_ptr<Span> StartSpan(const Context& parent, std::string name,
                                          const SpanStartOptions& options) = 0;
};

class TracerProvider {
 public:
  virtual ~TracerProvider() = default;
  virtual std::shared_ptr<Tracer> GetTracer(std::string_view name, std::string_view version) = 0;
};

std::shared_ptr<TracerProvider> NewNoopTracerProvider();

// The process-wide provider; readers on other threads see the old or the new one.
std::shared_ptr<TracerProvider> GetTracerProvider();
void SetTracerProvider(std::shared_ptr<TracerProvider> provider);

// The span a context carries: a shared, non-recording placeholder when it carries none.
std::shared_ptr<Span> SpanFromContext(const Context& ctx);
Context ContextWithSpan(const Context& parent, std::shared_ptr<Span> span);
// The context of the span the context carries; nothing when it carries none. Cheaper than
// SpanFromContext on hot paths.
std::optional<SpanContext> SpanContextFromContext(const Context& ctx);

// The process-wide handler of errors the SDK cannot return to a caller (failed exports,
// shutdown time-outs). The default one writes them to the logger "otel".
using ErrorHandler = std::function<void(const Error&)>;
void SetErrorHandler(ErrorHandler handler);
void HandleError(const Error& err);

}  // namespace velmora::platform::otel
