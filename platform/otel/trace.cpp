/*
 * Keeps the process-wide tracing state and supplies the spans and tracers used when nothing
 * records. A context carries its span in a holder under one file-local key, written by
 * ContextWithSpan and read by the two lookup functions. The provider sits in an atomic shared
 * pointer that starts as the no-op one, while the error handler is guarded by a mutex.
 */
#include "platform/otel/trace.h"

#include <atomic>
#include <mutex>

#include "pkg/logging/logging.h"

namespace velmora::platform::otel {
namespace {

class NonRecordingSpan final : public Span {
 public:
  explicit NonRecordingSpan(SpanContext context) : context_(std::move(context)) {}
  const SpanContext& GetContext() const override { return context_; }
  bool IsRecording() const override { return false; }
  void SetAttribute(KeyValue) override {}
  void AddEvent(std::string, Attributes) override {}
  void RecordError(const Error&) override {}
  void SetStatus(StatusCode, std::string) override {}
  void End() override {}

 private:
  const SpanContext context_;
};

class NoopTracer final : public Tracer {
 public:
  // The child of a received span context keeps that context, so it still travels onwards.
  std::shared_ptr<Span> StartSpan(const Context& parent, std::string,
                                  const SpanStartOptions&) override {
    return SpanFromContext(parent);
  }
};

class NoopTracerProvider final : public TracerProvider {
 public:
  std::shared_ptr<Tracer> GetTracer(std::string_view, std::string_view) override { return tracer_; }

 private:
  const std::shared_ptr<Tracer> tracer_ = std::make_shared<NoopTracer>();
};

// The holder is stored as const, yet the span behind its pointer stays mutable, so code that finds
// it through a context can still add to it.
struct SpanHolder {
  std::shared_ptr<Span> span;
};
const ContextKey<SpanHolder> kSpanKey;

// Never destroyed: threads may still ask for the provider while the process exits.
std::atomic<std::shared_ptr<TracerProvider>>& Provider() {
  static auto* provider = new std::atomic<std::shared_ptr<TracerProvider>>(NewNoopTracerProvider());
  return *provider;
}

std::mutex handler_mu;
ErrorHandler& Handler() {  // guarded by handler_mu
  static auto* handler = new ErrorHandler();
  return *handler;
}

template <size_t N>
std::string Hex(const std::array<uint8_t, N>& id) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(N * 2);
  for (uint8_t b : id) {
    // High half first, so the byte 0xa7 becomes "a7".
    out.push_back(kDigits[b >> 4]);
    out.push_back(kDigits[b & 0x0f]);
  }
  return out;
}

}  // namespace

bool SpanContext::IsValid() const {
  bool trace_set = false;
  for (uint8_t b : trace_id) {
    trace_set = trace_set || b != 0;
  }
  return trace_set && !IsZero(span_id);
}

std::string ToHex(const TraceId& id) { return Hex(id); }
std::string ToHex(const SpanId& id) { return Hex(id); }

std::shared_ptr<Span> NewNonRecordingSpan(SpanContext context) {
  return std::make_shared<NonRecordingSpan>(std::move(context));
}

std::shared_ptr<TracerProvider> NewNoopTracerProvider() {
  return std::make_shared<NoopTracerProvider>();
}

// The caller gets its own reference, so a provider replaced in the meantime lives at least until
// the caller lets go.
std::shared_ptr<TracerProvider> GetTracerProvider() { return Provider().load(); }

void SetTracerProvider(std::shared_ptr<TracerProvider> provider) {
  // Null installs the no-op provider, so GetTracerProvider never returns null.
  Provider().store(provider ? std::move(provider) : NewNoopTracerProvider());
}

std::shared_ptr<Span> SpanFromContext(const Context& ctx) {
  // One placeholder serves the whole process and is never freed, so references to its context stay
  // valid. Its ids are all zero, which makes SdkTracer start a new trace.
  static const std::shared_ptr<Span>* const placeholder =
      new std::shared_ptr<Span>(NewNonRecordingSpan({}));
  auto holder = ctx.Value(kSpanKey);
  return holder ? holder->span : *placeholder;
}

std::optional<SpanContext> SpanContextFromContext(const Context& ctx) {
  auto holder = ctx.Value(kSpanKey);
  if (!holder) {
    return std::nullopt;
  }
  return holder->span->GetContext();
}

Context ContextWithSpan(const Context& parent, std::shared_ptr<Span> span) {
  return WithValue(parent, kSpanKey,
                   std::make_shared<const SpanHolder>(SpanHolder{std::move(span)}));
}

// An empty handler brings back logging.
void SetErrorHandler(ErrorHandler handler) {
  std::lock_guard lock(handler_mu);
  Handler() = std::move(handler);
}

void HandleError(const Error& err) {
  ErrorHandler handler;
  {
    std::lock_guard lock(handler_mu);
    // Copied under the lock and called after its release, so a handler may itself call
    // SetErrorHandler or HandleError without deadlocking, and a slow one does not hold up other
    // threads.
    handler = Handler();
  }
  if (handler) {
    handler(err);
    return;
  }
  pkg::logging::WithName("otel").Error(err, "telemetry error");
}

}  // namespace velmora::platform::otel
