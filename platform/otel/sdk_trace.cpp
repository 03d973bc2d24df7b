/*
 * Turns started spans into finished SpanData records and hands them to the configured processors.
 * The provider, its tracers and their spans share one state object, so tracers and spans stay
 * usable after the provider is gone. StartSpan settles a span's identity from its parent, setters
 * fill its data under the span's own mutex, and End moves that data out and passes it on. Once
 * shutdown is flagged, new spans record nothing and spans that end are dropped.
 */
#include "platform/otel/sdk_trace.h"

#include <atomic>
#include <chrono>
#include <random>

namespace velmora::platform::otel {
namespace {

uint64_t NowUnixNano() {
  return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                   std::chrono::system_clock::now().time_since_epoch())
                                   .count());
}

// Random identifiers from a per-thread generator seeded from the system's entropy.
template <size_t N>
std::array<uint8_t, N> RandomId() {
  thread_local std::mt19937_64 engine{std::random_device{}()};
  std::array<uint8_t, N> id{};
  // An all-zero id counts as unset in SpanContext::IsValid, so such a draw is repeated.
  do {
    for (size_t i = 0; i < N; i += 8) {
      uint64_t word = engine();
      for (size_t j = 0; j < 8 && i + j < N; ++j) {
        id[i + j] = static_cast<uint8_t>(word >> (8 * j));
      }
    }
  } while (std::all_of(id.begin(), id.end(), [](uint8_t b) { return b == 0; }));
  return id;
}

// The resource and processors are set while the provider is constructed and only read afterwards,
// so spans on several threads use them without a lock; shut_down only goes from false to true.
struct ProviderState {
  std::shared_ptr<const Resource> resource;
  std::vector<std::shared_ptr<SpanProcessor>> processors;
  std::atomic<bool> shut_down{false};
};

class SdkSpan final : public Span {
 public:
  SdkSpan(std::shared_ptr<ProviderState> state, SpanData data, SpanContext context)
      : state_(std::move(state)), context_(std::move(context)), data_(std::move(data)) {}

  // Destruction does not end the span: one released without End never reaches a processor.
  ~SdkSpan() override = default;

  const SpanContext& GetContext() const override { return context_; }

  bool IsRecording() const override {
    std::lock_guard lock(mu_);
    return !ended_;
  }

  void SetAttribute(KeyValue attribute) override {
    std::lock_guard lock(mu_);
    if (!ended_) {
      otel::SetAttribute(data_.attributes, std::move(attribute));
    }
  }

  void AddEvent(std::string name, Attributes attributes) override {
    std::lock_guard lock(mu_);
    if (!ended_) {
      data_.events.push_back({std::move(name), NowUnixNano(), std::move(attributes)});
    }
  }

  void RecordError(const Error& err) override {
    if (err) {
      // AddEvent takes mu_, which is not recursive, so it must not be held here.
      AddEvent("exception", {Attr("exception.message", err.message())});
    }
  }

  // Error can still be replaced by Ok, and a description is kept only for Error: Error "timeout"
  // followed by Ok leaves Ok with an empty message, and a further Error is ignored.
  void SetStatus(StatusCode code, std::string description) override {
    std::lock_guard lock(mu_);
    if (ended_ || code == StatusCode::kUnset || data_.status == StatusCode::kOk) {
      return;  // Ok is final
    }
    data_.status = code;
    data_.status_message = code == StatusCode::kError ? std::move(description) : std::string();
  }

  void End() override {
    SpanData data;
    {
      std::lock_guard lock(mu_);
      if (ended_) {
        return;
      }
      // Set under the same lock that takes the data, so of two racing calls only one delivers the
      // span, and later setters leave the moved-from data alone.
      ended_ = true;
      data_.end_unix_nano = NowUnixNano();
      data = std::move(data_);
    }
    if (state_->shut_down.load()) {
      return;
    }
    // With three processors, the first two get copies and the last takes the data by move. mu_ is
    // released by now, so a processor may call back into the span.
    for (size_t i = 0; i < state_->processors.size(); ++i) {
      state_->processors[i]->OnEnd(i + 1 == state_->processors.size() ? std::move(data) : data);
    }
  }

 private:
  const std::shared_ptr<ProviderState> state_;
  const SpanContext context_;
  mutable std::mutex mu_;
  SpanData data_;       // guarded by mu_
  bool ended_ = false;  // guarded by mu_
};

class SdkTracer final : public Tracer {
 public:
  SdkTracer(std::shared_ptr<ProviderState> state, InstrumentationScope scope)
      : state_(std::move(state)), scope_(std::move(scope)) {}

  std::shared_ptr<Span> StartSpan(const Context& parent, std::string name,
                                  const SpanStartOptions& options) override {
    // The reference outlives the temporary pointer because the parent context, or the never-freed
    // placeholder, keeps the span alive.
    const SpanContext& parent_ctx = SpanFromContext(parent)->GetContext();
    SpanContext ctx;
    ctx.span_id = RandomId<8>();
    if (parent_ctx.IsValid()) {
      ctx.trace_id = parent_ctx.trace_id;
      ctx.trace_state = parent_ctx.trace_state;
      ctx.flags = parent_ctx.flags;
      // A remote parent without the sampled flag suppresses recording: the caller gets a fresh
      // span id under the parent's trace id, with the parent's flags unchanged.
      if (parent_ctx.remote && !parent_ctx.IsSampled()) {
        return NewNonRecordingSpan(std::move(ctx));
      }
    } else {
      ctx.trace_id = RandomId<16>();
    }
    ctx.flags |= kSampledFlag;
    if (state_->shut_down.load()) {
      return NewNonRecordingSpan(std::move(ctx));
    }
    SpanData data;
    data.trace_id = ctx.trace_id;
    data.span_id = ctx.span_id;
    if (parent_ctx.IsValid()) {
      data.parent_span_id = parent_ctx.span_id;
    }
    data.trace_state = ctx.trace_state;
    data.flags = ctx.flags;
    data.name = std::move(name);
    data.kind = options.kind;
    data.start_unix_nano = NowUnixNano();
    for (const KeyValue& kv : options.attributes) {
      otel::SetAttribute(data.attributes, kv);
    }
    data.scope = scope_;
    data.resource = state_->resource;
    return std::make_shared<SdkSpan>(state_, std::move(data), std::move(ctx));
  }

 private:
  const std::shared_ptr<ProviderState> state_;
  const InstrumentationScope scope_;
};

class Provider final : public SdkTracerProvider {
 public:
  explicit Provider(TracerProviderOptions options) : state_(std::make_shared<ProviderState>()) {
    state_->resource =
        options.resource ? std::move(options.resource) : std::make_shared<const Resource>();
    state_->processors = std::move(options.processors);
  }

  ~Provider() override { (void)Shutdown(Context::Background()); }

  std::shared_ptr<Tracer> GetTracer(std::string_view name, std::string_view version) override {
    return std::make_shared<SdkTracer>(
        state_, InstrumentationScope{std::string(name), std::string(version)});
  }

  Error Shutdown(const Context& ctx) override {
    // The exchange lets one caller through, so the destructor's call after an explicit shutdown
    // does nothing. Setting the flag first makes spans that end from here on drop out before the
    // processors close.
    if (state_->shut_down.exchange(true)) {
      return {};
    }
    std::vector<Error> errors;
    for (const auto& p : state_->processors) {
      errors.push_back(p->Shutdown(ctx));
    }
    return Join(errors);
  }

  Error ForceFlush(const Context& ctx) override {
    std::vector<Error> errors;
    for (const auto& p : state_->processors) {
      errors.push_back(p->ForceFlush(ctx));
    }
    return Join(errors);
  }

 private:
  const std::shared_ptr<ProviderState> state_;
};

class SimpleSpanProcessor final : public SpanProcessor {
 public:
  explicit SimpleSpanProcessor(std::shared_ptr<SpanExporter> exporter)
      : exporter_(std::move(exporter)) {}

  void OnEnd(SpanData span) override {
    Error err;
    {
      std::lock_guard lock(mu_);
      err = exporter_->Export(Context::Background(), {std::move(span)});
    }
    // Handled with the lock released: the handler is the process's, and may end spans itself.
    if (err) {
      HandleError(err);
    }
  }
  // Nothing is queued: OnEnd has exported the span before it returns.
  Error ForceFlush(const Context&) override { return {}; }
  // Does not take mu_, so it reaches the exporter even while an export is running instead of
  // waiting behind it.
  Error Shutdown(const Context& ctx) override { return exporter_->Shutdown(ctx); }

 private:
  std::mutex mu_;  // serialises exports
  const std::shared_ptr<SpanExporter> exporter_;
};

}  // namespace

std::shared_ptr<SpanProcessor> NewSimpleSpanProcessor(std::shared_ptr<SpanExporter> exporter) {
  return std::make_shared<SimpleSpanProcessor>(std::move(exporter));
}

std::shared_ptr<SdkTracerProvider> NewSdkTracerProvider(TracerProviderOptions options) {
  return std::make_shared<Provider>(std::move(options));
}

}  // namespace velmora::platform::otel
