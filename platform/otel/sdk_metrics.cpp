/*
 * Records measurements into per-stream storage and turns that storage into metric data when a
 * reader asks. A provider makes meters, a meter makes instruments, and views decide which streams
 * each instrument feeds. Synchronous instruments write to their cells at once, while observable
 * ones get values only from callbacks run during a collection. Readers pull through a producer
 * function handed to them by Provider::Start. Locks are released before callbacks run, and
 * shutdown flips a shared flag and then shuts each reader down in turn.
 */
#include "platform/otel/sdk_metrics.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <condition_variable>
#include <map>
#include <mutex>
#include <optional>
#include <thread>

#include "pkg/logging/logging.h"
#include "platform/otel/metric_storage.h"
#include "platform/otel/trace.h"

namespace velmora::platform::otel {
namespace {

using internal::Cell;
using internal::StreamConfig;
using internal::StreamKind;
using internal::StreamStorage;

// Instrument names: a letter, then up to 254 letters, digits, '_', '.', '-' or '/'.
bool ValidName(std::string_view name) {
  // The cast matters because the character functions are undefined for negative char values.
  // "9lives" fails on its first character.
  if (name.empty() || name.size() > 255 || !std::isalpha(static_cast<unsigned char>(name[0]))) {
    return false;
  }
  return std::all_of(name.begin(), name.end(), [](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '.' || c == '-' ||
           c == '/';
  });
}

// Settings shared by a provider's meters and instruments. They are filled in before sharing and
// seen as const from then on by everything except the provider, which later changes only the
// atomic flag.
struct ProviderState {
  std::shared_ptr<const Resource> resource;
  std::vector<View> views;
  std::function<Aggregation(InstrumentKind)> aggregation_selector;
  ExemplarFilter exemplar_filter = ExemplarFilter::kTraceBased;
  size_t cardinality_limit = 2000;
  std::atomic<bool> shut_down{false};
};

// Streams of one instrument, made from the views (or the default) when it is created.
std::vector<std::shared_ptr<StreamStorage>> MakeStreams(const ProviderState& state,
                                                        const InstrumentDescriptor& desc) {
  std::vector<Stream> streams;
  for (const View& view : state.views) {
    if (view) {
      // Each view that returns a stream adds one, so two matching views make the instrument record
      // every measurement twice, once per stream.
      if (auto stream = view(desc)) {
        streams.push_back(std::move(*stream));
      }
    }
  }
  // With no matching view, one default-constructed stream stands in, and its empty fields take the
  // instrument's own name, description and unit below.
  if (streams.empty()) {
    streams.emplace_back();
  }
  std::vector<std::shared_ptr<StreamStorage>> out;
  for (Stream& s : streams) {
    // The selector fills in only where the view left the aggregation at default, so an explicit
    // choice in a view wins.
    if (s.aggregation.type == Aggregation::Type::kDefault && state.aggregation_selector) {
      s.aggregation = state.aggregation_selector(desc.kind);
    }
    // This check follows the selector because the selector may also ask for a drop. If every
    // stream is dropped the result is empty, and the instrument then accepts measurements without
    // storing them.
    if (s.aggregation.type == Aggregation::Type::kDrop) {
      continue;
    }
    StreamConfig c;
    c.name = s.name.empty() ? desc.name : s.name;
    c.description = s.description.empty() ? desc.description : s.description;
    c.unit = s.unit.empty() ? desc.unit : s.unit;
    c.keep = std::move(s.attributeFilter);
    c.cardinality_limit = state.cardinality_limit;
    // The instrument kind alone picks the stream kind. The aggregation type matters further down
    // only for histograms, where it chooses the bucket bounds.
    switch (desc.kind) {
      case InstrumentKind::kCounter:
      case InstrumentKind::kObservableCounter:
        c.kind = StreamKind::kSum;
        break;
      case InstrumentKind::kUpDownCounter:
      case InstrumentKind::kObservableUpDownCounter:
        c.kind = StreamKind::kUpDownSum;
        break;
      case InstrumentKind::kHistogram:
        c.kind = StreamKind::kHistogram;
        c.is_double = true;
        break;
      case InstrumentKind::kGauge:
      case InstrumentKind::kObservableGauge:
        c.kind = StreamKind::kGauge;
        break;
    }
    if (c.kind == StreamKind::kHistogram) {
      if (s.aggregation.type == Aggregation::Type::kExplicitBucketHistogram) {
        c.bounds = SanitizeBoundaries(c.name, s.aggregation.boundaries);
      } else {
        c.bounds = {0, 5, 10, 25, 50, 75, 100, 250, 500, 750, 1000, 2500, 5000, 7500, 10000};
      }
    }
    out.push_back(std::make_shared<StreamStorage>(std::move(c)));
  }
  return out;
}

// Whether a measurement is offered as an exemplar, and the span it then points to: decided once
// per measurement, whatever the number of streams.
struct ExemplarOffer {
  bool offered = false;
  std::optional<SpanContext> span;
};

// A trace-based filter offers a measurement only inside a valid, sampled span, so an exemplar
// points to a trace that was marked for recording.
ExemplarOffer OfferFor(ExemplarFilter filter, const Context& ctx) {
  if (filter == ExemplarFilter::kAlwaysOff) {
    return {};
  }
  // Outside any span only "always on" offers the measurement, without a span to point to.
  std::optional<SpanContext> sc = SpanContextFromContext(ctx);
  if (filter == ExemplarFilter::kTraceBased && !(sc && sc->IsValid() && sc->IsSampled())) {
    return {};
  }
  return {true, sc};
}

void KeepExemplar(const ExemplarOffer& offer, Cell& cell, std::variant<int64_t, double> value,
                  const Attributes& attributes) {
  // The exemplar is built before the lock is taken, so exemplar_mu is held only for the final
  // move. A cell keeps just its latest exemplar, as each new one replaces the last.
  Exemplar e;
  e.time_unix_nano = internal::NowUnixNano();
  e.value = value;
  if (offer.span) {
    e.trace_id = offer.span->trace_id;
    e.span_id = offer.span->span_id;
  }
  // Attributes the stream dropped are kept on the exemplar.
  for (const KeyValue& kv : attributes) {
    if (!FindAttribute(cell.attributes, kv.key)) {
      e.filtered_attributes.push_back(kv);
    }
  }
  std::lock_guard lock(cell.exemplar_mu);
  cell.exemplar = std::move(e);
}

// Common base of the synchronous instruments. It finds the cell for an attribute set in each
// stream and applies the caller's update to it. The stream list is fixed at construction, so it
// can be read without a lock.
class Instrument {
 public:
  Instrument(std::shared_ptr<const ProviderState> state,
             std::vector<std::shared_ptr<StreamStorage>> streams)
      : state_(std::move(state)), streams_(std::move(streams)) {}
  const std::vector<std::shared_ptr<StreamStorage>>& streams() const { return streams_; }

 protected:
  // The attributes are hashed at most once for all streams, and not at all when this thread
  // recorded the same set in a stream just before; a set a stream has seen is found without
  // allocating.
  template <class Fn>
  void Each(const Context& ctx, const Attributes& attributes, Fn fn,
            std::variant<int64_t, double> value) {
    const ExemplarOffer offer = OfferFor(state_->exemplar_filter, ctx);
    for (size_t i = 0; i < streams_.size(); ++i) {
      // A null result means this thread's previous set in the stream was a different one. The
      // remaining streams, this one included, then go to EachHashed. Starting at `i` matters,
      // since the streams before it have already recorded the value and would otherwise count it
      // twice.
      Cell* cell = streams_[i]->Recent(attributes);
      if (cell == nullptr) {
        EachHashed(i, offer, attributes, fn, value);
        return;
      }
      Record(*streams_[i], *cell, offer, attributes, fn, value);
    }
  }

 private:
  // Streams from `first` on, hashing the attributes; kept apart so that a repeated set does not
  // pay for the room the hashed attributes take.
  template <class Fn>
  [[gnu::noinline]] void EachHashed(size_t first, const ExemplarOffer& offer,
                                    const Attributes& attributes, Fn& fn,
                                    std::variant<int64_t, double> value) {
    const internal::HashedAttributes hashed(attributes);
    for (size_t i = first; i < streams_.size(); ++i) {
      Cell& cell = streams_[i]->Find(hashed);
      // Lets the next Recent call on this thread find the cell without hashing, provided the
      // attributes are the same.
      streams_[i]->Remember(cell);
      Record(*streams_[i], cell, offer, attributes, fn, value);
    }
  }

  template <class Fn>
  static void Record(StreamStorage& stream, Cell& cell, const ExemplarOffer& offer,
                     const Attributes& attributes, Fn& fn, std::variant<int64_t, double> value) {
    fn(stream, cell);
    if (offer.offered) {
      KeepExemplar(offer, cell, value, attributes);
    }
  }

 protected:
  const std::shared_ptr<const ProviderState> state_;
  const std::vector<std::shared_ptr<StreamStorage>> streams_;
};

class SdkCounter final : public Int64Counter, public Instrument {
 public:
  using Instrument::Instrument;
  void Add(const Context& ctx, int64_t value, const Attributes& attributes) override {
    if (value < 0) {
      return;  // a counter only grows
    }
    Each(
        ctx, attributes, [&](StreamStorage& s, Cell& c) { s.Add(c, value); }, value);
  }
};

class SdkUpDownCounter final : public Int64UpDownCounter, public Instrument {
 public:
  using Instrument::Instrument;
  // Negative values are legitimate here, unlike in SdkCounter.
  void Add(const Context& ctx, int64_t value, const Attributes& attributes) override {
    Each(
        ctx, attributes, [&](StreamStorage& s, Cell& c) { s.Add(c, value); }, value);
  }
};

class SdkHistogram final : public Float64Histogram, public Instrument {
 public:
  using Instrument::Instrument;
  void Record(const Context& ctx, double value, const Attributes& attributes) override {
    // NaN needs its own test because every comparison with it is false, so `value < 0` would let
    // it through.
    if (std::isnan(value) || value < 0) {
      return;  // histograms take non-negative measurements
    }
    Each(
        ctx, attributes, [&](StreamStorage& s, Cell& c) { s.Record(c, value); }, value);
  }
};

class SdkGauge final : public Int64Gauge, public Instrument {
 public:
  using Instrument::Instrument;
  void Record(const Context& ctx, int64_t value, const Attributes& attributes) override {
    Each(
        ctx, attributes, [&](StreamStorage& s, Cell& c) { s.Set(c, value); }, value);
  }
};

// Holds only the streams of a floating-point gauge. They serve as prototypes: CollectingObserver
// copies their configuration and writes observations to the copies, never to these.
class SdkObservableFloat final : public Float64ObservableGauge {
 public:
  explicit SdkObservableFloat(std::vector<std::shared_ptr<StreamStorage>> streams)
      : streams(std::move(streams)) {}
  const std::vector<std::shared_ptr<StreamStorage>> streams;
};

class SdkObservableInt final : public Int64ObservableGauge {
 public:
  explicit SdkObservableInt(std::vector<std::shared_ptr<StreamStorage>> streams)
      : streams(std::move(streams)) {}
  const std::vector<std::shared_ptr<StreamStorage>> streams;
};

class SdkMeter;

// Handle for removing one callback. The weak pointer keeps a forgotten registration from holding
// its meter alive.
class CallbackRegistration final : public Registration {
 public:
  CallbackRegistration(std::weak_ptr<SdkMeter> meter, uint64_t id)
      : meter_(std::move(meter)), id_(id) {}
  Error Unregister() override;

 private:
  const std::weak_ptr<SdkMeter> meter_;
  const uint64_t id_;
};

// Observations of one collection: each observable's streams, fresh per collection (the last
// observation of an attribute set wins).
class CollectingObserver final : public Observer {
 public:
  void ObserveFloat64(const Float64ObservableGauge& instrument, double value,
                      const Attributes& attributes) override {
    // An instrument of a foreign type fails the cast, and its observation is ignored.
    if (auto* sdk = dynamic_cast<const SdkObservableFloat*>(&instrument)) {
      for (const auto& s : sdk->streams) {
        Cell& cell = Storage(*s).Find(attributes);
        // Stores rather than adds, so a second observation of the same attributes replaces the
        // first.
        cell.double_value.store(value);
        cell.count.fetch_add(1);
      }
    }
  }
  void ObserveInt64(const Int64ObservableGauge& instrument, int64_t value,
                    const Attributes& attributes) override {
    if (auto* sdk = dynamic_cast<const SdkObservableInt*>(&instrument)) {
      for (const auto& s : sdk->streams) {
        Storage(*s).Set(Storage(*s).Find(attributes), value);
      }
    }
  }
  // The storage standing in for `prototype` in this collection.
  StreamStorage& Storage(const StreamStorage& prototype) {
    // Keyed by the prototype's address and created on first use, so a stream nobody observed has
    // no entry. SdkMeter::Collect relies on that to leave it out.
    auto& slot = fresh_[&prototype];
    if (!slot) {
      slot = std::make_unique<StreamStorage>(prototype.config());
    }
    return *slot;
  }
  const std::map<const StreamStorage*, std::unique_ptr<StreamStorage>>& fresh() const {
    return fresh_;
  }

 private:
  std::map<const StreamStorage*, std::unique_ptr<StreamStorage>> fresh_;
};

// Creates instruments and keeps the streams behind them, along with the registered callbacks, for
// collection. It must be owned by a shared_ptr, because RegisterCallback hands out weak references
// to it. mu_ guards the lists but not the streams' contents.
class SdkMeter final : public Meter, public std::enable_shared_from_this<SdkMeter> {
 public:
  SdkMeter(std::shared_ptr<const ProviderState> state, InstrumentationScope scope)
      : state_(std::move(state)), scope_(std::move(scope)) {}

  Created<Int64Counter> CreateInt64Counter(std::string_view name,
                                           const InstrumentOptions& options) override {
    return Make<SdkCounter, Int64Counter>(name, options, InstrumentKind::kCounter);
  }
  Created<Int64UpDownCounter> CreateInt64UpDownCounter(std::string_view name,
                                                       const InstrumentOptions& options) override {
    return Make<SdkUpDownCounter, Int64UpDownCounter>(name, options,
                                                      InstrumentKind::kUpDownCounter);
  }
  Created<Float64Histogram> CreateFloat64Histogram(std::string_view name,
                                                   const InstrumentOptions& options) override {
    return Make<SdkHistogram, Float64Histogram>(name, options, InstrumentKind::kHistogram);
  }
  Created<Int64Gauge> CreateInt64Gauge(std::string_view name,
                                       const InstrumentOptions& options) override {
    return Make<SdkGauge, Int64Gauge>(name, options, InstrumentKind::kGauge);
  }
  Created<Float64ObservableGauge> CreateFloat64ObservableGauge(
      std::string_view name, const InstrumentOptions& options) override {
    return MakeObservable<SdkObservableFloat, Float64ObservableGauge>(name, options, true);
  }
  Created<Int64ObservableGauge> CreateInt64ObservableGauge(
      std::string_view name, const InstrumentOptions& options) override {
    return MakeObservable<SdkObservableInt, Int64ObservableGauge>(name, options, false);
  }

  Created<Registration> RegisterCallback(
      Callback callback, std::vector<std::shared_ptr<Observable>> instruments) override {
    // An empty std::function would throw when called during a collection, so it is refused here.
    if (!callback) {
      return {nullptr, Error("metric callback is empty")};
    }
    for (const auto& i : instruments) {
      // A null pointer in the list also fails both casts and is refused the same way.
      if (!dynamic_cast<SdkObservableFloat*>(i.get()) &&
          !dynamic_cast<SdkObservableInt*>(i.get())) {
        return {nullptr, Error("metric callback names an instrument of another meter provider")};
      }
    }
    std::lock_guard lock(mu_);
    // Ids start at 1 and are not reused, so unregistering twice erases nothing the second time and
    // cannot remove another callback.
    const uint64_t id = ++next_callback_;
    callbacks_[id] = std::move(callback);
    return {std::make_shared<CallbackRegistration>(weak_from_this(), id), {}};
  }

  void Unregister(uint64_t id) {
    std::lock_guard lock(mu_);
    callbacks_.erase(id);
  }

  ScopeMetrics Collect(uint64_t now) {
    std::vector<std::shared_ptr<StreamStorage>> streams;
    std::vector<std::shared_ptr<StreamStorage>> observed;
    std::vector<Callback> callbacks;
    {
      // Copies the lists and releases mu_ before any callback runs, since a callback may create
      // instruments or unregister itself and would otherwise block on the same mutex. A callback
      // removed during a collection may therefore still run once more in it.
      std::lock_guard lock(mu_);
      streams = streams_;
      observed = observed_;
      for (const auto& [id, cb] : callbacks_) {
        callbacks.push_back(cb);
      }
    }
    ScopeMetrics out{scope_, {}};
    // Synchronous streams are collected before the callbacks run, so what a callback records on a
    // counter or histogram appears in the next collection.
    for (const auto& s : streams) {
      if (auto data = s->Collect(now)) {
        out.metrics.push_back(std::move(*data));
      }
    }
    CollectingObserver observer;
    for (const Callback& cb : callbacks) {
      // A failing callback is reported but does not stop the others, and what it observed before
      // failing is still collected.
      if (Error err = cb(Context::Background(), observer)) {
        HandleError(err);
      }
    }
    // Following `observed` keeps the output in creation order, where the observer's map is ordered
    // by address. An instrument without observations this time yields no data, so old gauge values
    // are not repeated.
    for (const auto& s : observed) {
      auto it = observer.fresh().find(s.get());
      if (it != observer.fresh().end()) {
        if (auto data = it->second->Collect(now)) {
          out.metrics.push_back(std::move(*data));
        }
      }
    }
    return out;
  }

 private:
  template <class Impl, class Api>
  Created<Api> Make(std::string_view name, const InstrumentOptions& options, InstrumentKind kind) {
    auto streams = Streams(name, options, kind);
    auto instrument = std::make_shared<Impl>(state_, streams);
    Error err;
    // With an invalid name the caller gets an error and a usable instrument together. Its streams
    // are not added to streams_, so measurements go into storage that is never collected.
    if (!ValidName(name)) {
      err = Error::Format("invalid instrument name {:?}", std::string(name));
    } else {
      std::lock_guard lock(mu_);
      streams_.insert(streams_.end(), streams.begin(), streams.end());
    }
    return {std::move(instrument), std::move(err)};
  }

  template <class Impl, class Api>
  Created<Api> MakeObservable(std::string_view name, const InstrumentOptions& options,
                              bool is_double) {
    auto streams = Streams(name, options, InstrumentKind::kObservableGauge);
    // The value type is part of a stream's configuration, so each storage is rebuilt from an
    // adjusted copy. The rebuilt ones go both to the instrument and to observed_, because Collect
    // matches them by address.
    for (auto& s : streams) {
      StreamConfig c = s->config();
      c.is_double = is_double;
      s = std::make_shared<StreamStorage>(std::move(c));
    }
    auto instrument = std::make_shared<Impl>(streams);
    Error err;
    if (!ValidName(name)) {
      err = Error::Format("invalid instrument name {:?}", std::string(name));
    } else {
      std::lock_guard lock(mu_);
      observed_.insert(observed_.end(), streams.begin(), streams.end());
    }
    return {std::move(instrument), std::move(err)};
  }

  std::vector<std::shared_ptr<StreamStorage>> Streams(std::string_view name,
                                                      const InstrumentOptions& options,
                                                      InstrumentKind kind) {
    return MakeStreams(
        *state_, InstrumentDescriptor{std::string(name), options.description, options.unit, kind});
  }

  const std::shared_ptr<const ProviderState> state_;
  const InstrumentationScope scope_;
  std::mutex mu_;
  std::vector<std::shared_ptr<StreamStorage>> streams_;   // guarded by mu_
  std::vector<std::shared_ptr<StreamStorage>> observed_;  // guarded by mu_
  std::map<uint64_t, Callback> callbacks_;                // guarded by mu_
  uint64_t next_callback_ = 0;                            // guarded by mu_
};

Error CallbackRegistration::Unregister() {
  // If the meter is already gone its callbacks went with it, so there is nothing to remove and
  // that counts as success.
  if (auto meter = meter_.lock()) {
    meter->Unregister(id_);
  }
  return {};
}

// The meters of one provider. Readers collect through this rather than through the provider, so
// a collection never holds the provider: its destructor, which stops the readers' threads, then
// never runs on one of them, and the last collection it asks for still finds the data.
struct ProviderMeters {
  std::shared_ptr<ProviderState> state;  // written once before sharing
  std::mutex mu;
  std::map<std::pair<std::string, std::string>, std::shared_ptr<SdkMeter>>
      meters;  // guarded by mu

  ResourceMetrics Collect() {
    std::vector<std::shared_ptr<SdkMeter>> current;
    {
      // Copies the meter list so that mu is free while the meters collect. A callback may call
      // GetMeter, which takes the same mutex.
      std::lock_guard lock(mu);
      for (const auto& [key, m] : meters) {
        current.push_back(m);
      }
    }
    ResourceMetrics out{state->resource, {}};
    // Read once, so every scope in this collection is given the same time.
    const uint64_t now = internal::NowUnixNano();
    for (const auto& m : current) {
      ScopeMetrics scope = m->Collect(now);
      if (!scope.metrics.empty()) {
        out.scopes.push_back(std::move(scope));
      }
    }
    return out;
  }
};

// Owns the readers and the shared meters. Destroying it shuts down the readers, which lets a
// periodic reader export a last time; a Shutdown made earlier turns that one into a no-op.
class Provider final : public SdkMeterProvider {
 public:
  explicit Provider(MeterProviderOptions options)
      : meters_(std::make_shared<ProviderMeters>()), readers_(std::move(options.readers)) {
    auto state = std::make_shared<ProviderState>();
    state->resource =
        options.resource ? std::move(options.resource) : std::make_shared<const Resource>();
    state->views = std::move(options.views);
    state->aggregation_selector = std::move(options.aggregation_selector);
    state->exemplar_filter = options.exemplar_filter;
    // A limit of 0 is raised to 1, so each stream has room for at least one attribute set.
    state->cardinality_limit = std::max<size_t>(options.cardinality_limit, 1);
    meters_->state = std::move(state);
  }

  // Must follow construction, because a reader may start collecting as soon as it has a producer,
  // and collecting dereferences meters_->state. The lambda holds the meters, not the provider.
  void Start() {
    for (const auto& r : readers_) {
      r->SetProducer([meters = meters_] { return meters->Collect(); });
    }
  }

  ~Provider() override { (void)Shutdown(Context::Background()); }

  std::shared_ptr<Meter> GetMeter(std::string_view name, std::string_view version) override {
    // After shutdown there is no meter to give, so callers must expect null.
    if (meters_->state->shut_down.load()) {
      return nullptr;
    }
    std::lock_guard lock(meters_->mu);
    // operator[] inserts an empty slot for a new name and version pair, and it is filled just
    // below. Asking again for the same pair returns the same meter.
    auto& meter = meters_->meters[{std::string(name), std::string(version)}];
    if (!meter) {
      meter = std::make_shared<SdkMeter>(
          meters_->state, InstrumentationScope{std::string(name), std::string(version)});
    }
    return meter;
  }

  Error ForceFlush(const Context& ctx) override {
    std::vector<Error> errors;
    // Every reader is flushed even if an earlier one fails, and the failures are joined into one
    // error.
    for (const auto& r : readers_) {
      errors.push_back(r->ForceFlush(ctx));
    }
    return Join(errors);
  }

  Error Shutdown(const Context& ctx) override {
    // exchange lets exactly one caller through, so readers are shut down once even when several
    // threads call at the same time. The others return success without waiting for that caller to
    // finish.
    if (meters_->state->shut_down.exchange(true)) {
      return {};
    }
    std::vector<Error> errors;
    for (const auto& r : readers_) {
      errors.push_back(r->Shutdown(ctx));
    }
    return Join(errors);
  }

 private:
  const std::shared_ptr<ProviderMeters> meters_;
  const std::vector<std::shared_ptr<MetricReader>> readers_;
};

// Collects only when asked and runs no thread. Calling Collect before a provider has registered
// it, or after shutdown, is an error and not an empty result.
class Manual final : public ManualReader {
 public:
  void SetProducer(Producer producer) override {
    std::lock_guard lock(mu_);
    producer_ = std::move(producer);
  }
  Result<ResourceMetrics> Collect() override {
    Producer producer;
    {
      std::lock_guard lock(mu_);
      if (shut_down_) {
        return Fail(Error("reader is shut down"));
      }
      if (!producer_) {
        return Fail(Error("reader is not registered with a meter provider"));
      }
      // The producer is copied and then called without the lock, so a metric callback can call
      // back into this reader without blocking on mu_.
      producer = producer_;
    }
    return producer();
  }
  Error ForceFlush(const Context&) override { return {}; }
  Error Shutdown(const Context&) override {
    std::lock_guard lock(mu_);
    shut_down_ = true;
    // Drops the reference to the provider's meters that the producer carries.
    producer_ = nullptr;
    return {};
  }

 private:
  std::mutex mu_;
  Producer producer_;       // guarded by mu_
  bool shut_down_ = false;  // guarded by mu_
};

// Exports at a fixed interval from its own thread. State that the thread needs lives in Shared, so
// the thread can finish even if this object is destroyed from inside one of its own collections.
class Periodic final : public MetricReader {
 public:
  Periodic(std::shared_ptr<MetricExporter> exporter, PeriodicReaderOptions options)
      : shared_(std::make_shared<Shared>(std::move(exporter), options)) {}

  // Safe on any thread, the reader's own included (code it calls may drop the last reference).
  ~Periodic() override { (void)Shutdown(Context::Background()); }

  void SetProducer(Producer producer) override {
    std::lock_guard lock(shared_->mu);
    shared_->producer = std::move(producer);
    // Starts one worker at most, and none after shutdown. The new thread first waits for mu, so it
    // cannot run ahead of this call. Its lambda holds its own reference to Shared.
    if (!worker_.joinable() && !shared_->stopping) {
      worker_ = std::jthread([shared = shared_](std::stop_token stop) { Run(*shared, stop); });
    }
  }

  Error ForceFlush(const Context& ctx) override { return shared_->CollectAndExport(ctx); }

  Error Shutdown(const Context& ctx) override {
    Shared& s = *shared_;
    {
      std::lock_guard lock(s.mu);
      // Only the first call does the work; later ones, including the destructor's, return at once.
      if (s.stopping) {
        return {};
      }
      s.stopping = true;
      // A reader whose worker never started has a default thread id, which equals no running
      // thread's, so it takes the ordinary path below.
      if (worker_.get_id() == std::this_thread::get_id()) {
        // Called from within a collection of the worker itself, which cannot wait for its own
        // end: it ends the exporter once that collection is over and then stops. It owns what
        // it uses, so it may outlive this object.
        s.shutdown_by_worker = true;
        worker_.request_stop();
        worker_.detach();
        return {};
      }
    }
    // Wakes the worker early instead of letting it sleep out its interval. Setting `stopping`
    // under mu beforehand ensures that the worker either sees it before waiting or gets this
    // notification.
    s.wake.notify_all();
    if (worker_.joinable()) {
      worker_.request_stop();
      // Joining happens without mu, because the waking worker has to take mu again before it can
      // leave. Reading worker_ here needs no lock, since SetProducer no longer assigns it once
      // `stopping` is set.
      worker_.join();
    }
    // A last collection picks up what was recorded since the previous export. It must come before
    // the exporter is shut down, and that shutdown happens even if this export fails.
    Error err = s.CollectAndExport(ctx);
    Error shutdown_err = s.exporter->Shutdown(ctx);
    std::lock_guard lock(s.mu);
    // Releases the provider's meters. A later ForceFlush then finds no producer and returns
    // success without exporting.
    s.producer = nullptr;
    return Join({err, shutdown_err});
  }

 private:
  // What the worker uses: owned jointly by the reader and its worker.
  struct Shared {
    Shared(std::shared_ptr<MetricExporter> e, PeriodicReaderOptions o)
        : exporter(std::move(e)), options(o) {}

    Error CollectAndExport(const Context& ctx) {
      Producer current;
      {
        // Only the copy is made under mu. Holding it through an export would deadlock a Shutdown
        // called from within that export, which takes mu itself.
        std::lock_guard lock(mu);
        current = producer;
      }
      if (!current) {
        return {};
      }
      // Taken before the producer is called, so collecting and exporting form one step. A
      // ForceFlush and the worker therefore cannot deliver their data in swapped order.
      std::lock_guard lock(export_mu);
      return exporter->Export(ctx, current());
    }

    const std::shared_ptr<MetricExporter> exporter;
    const PeriodicReaderOptions options;
    std::mutex mu;
    std::condition_variable wake;
    Producer producer;                // guarded by mu
    bool stopping = false;            // guarded by mu
    bool shutdown_by_worker = false;  // guarded by mu
    std::mutex export_mu;             // one export at a time
  };

  // The worker's loop: wait one interval, then collect and export, so the first export comes an
  // interval after the start. An export error is reported and the loop goes on.
  static void Run(Shared& s, std::stop_token stop) {
    while (true) {
      {
        std::unique_lock lock(s.mu);
        // The predicate handles spurious wakeups and returns at once if `stopping` was set while
        // the worker was exporting.
        s.wake.wait_for(lock, s.options.interval, [&] { return s.stopping; });
        // Must be tested before `stopping`, which is also set in this case; otherwise the worker
        // would leave without shutting down the exporter.
        if (s.shutdown_by_worker) {
          s.producer = nullptr;
          // Unlocked first so that the exporter's own code does not run while mu is held.
          lock.unlock();
          (void)s.exporter->Shutdown(Context::Background());
          return;
        }
        if (s.stopping || stop.stop_requested()) {
          return;
        }
      }
      auto [ctx, cancel] = WithTimeout(Context::Background(), s.options.timeout);
      if (Error err = s.CollectAndExport(ctx)) {
        HandleError(err);
      }
      cancel();
    }
  }

  const std::shared_ptr<Shared> shared_;
  std::jthread worker_;  // started once by SetProducer; joined by Shutdown
};

}  // namespace

// Turns the bounds into a strictly increasing list: {10, 5, NaN, 5} becomes {5, 10}. Non-finite
// bounds are logged and left out, and the rest are still used.
std::vector<double> SanitizeBoundaries(std::string_view instrument, std::vector<double> bounds) {
  std::vector<double> out;
  for (double b : bounds) {
    if (!std::isfinite(b)) {
      pkg::logging::WithName("otel").Error(
          Error::Format("histogram bucket boundary {} is not a finite number", b),
          "bucket boundary refused", "instrument", std::string(instrument));
      continue;
    }
    out.push_back(b);
  }
  // Sorting comes first because std::unique removes only neighbouring duplicates. It also relies
  // on NaN being gone, since NaN breaks the ordering std::sort requires.
  std::sort(out.begin(), out.end());
  out.erase(std::unique(out.begin(), out.end()), out.end());
  return out;
}

std::shared_ptr<ManualReader> NewManualReader() { return std::make_shared<Manual>(); }

std::shared_ptr<MetricReader> NewPeriodicReader(std::shared_ptr<MetricExporter> exporter,
                                                PeriodicReaderOptions options) {
  return std::make_shared<Periodic>(std::move(exporter), options);
}

std::shared_ptr<SdkMeterProvider> NewSdkMeterProvider(MeterProviderOptions options) {
  auto provider = std::make_shared<Provider>(std::move(options));
  // Registers the readers once the provider is fully built; until then they have no producer and
  // cannot collect.
  provider->Start();
  return provider;
}

}  // namespace velmora::platform::otel
