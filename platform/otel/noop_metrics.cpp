/*
 * Supplies metrics that discard what they are given, and holds the process-wide provider that
 * other code looks up. Until SetMeterProvider installs another, GetMeterProvider returns the
 * discarding one. Instruments and registrations come back non-null with an empty error, so callers
 * record the same way whether or not metrics are collected.
 */
#include <atomic>

#include "platform/otel/metrics.h"

namespace velmora::platform::otel {
namespace {

class NoopCounter final : public Int64Counter {
  void Add(const Context&, int64_t, const Attributes&) override {}
};
class NoopUpDown final : public Int64UpDownCounter {
  void Add(const Context&, int64_t, const Attributes&) override {}
};
class NoopHistogram final : public Float64Histogram {
  void Record(const Context&, double, const Attributes&) override {}
};
class NoopGauge final : public Int64Gauge {
  void Record(const Context&, int64_t, const Attributes&) override {}
};
class NoopRegistration final : public Registration {
  Error Unregister() override { return {}; }
};

// Names and options are ignored, so a name that the SDK would refuse is accepted here without an
// error.
class NoopMeter final : public Meter {
 public:
  Created<Int64Counter> CreateInt64Counter(std::string_view, const InstrumentOptions&) override {
    return {std::make_shared<NoopCounter>(), {}};
  }
  Created<Int64UpDownCounter> CreateInt64UpDownCounter(std::string_view,
                                                       const InstrumentOptions&) override {
    return {std::make_shared<NoopUpDown>(), {}};
  }
  Created<Float64Histogram> CreateFloat64Histogram(std::string_view,
                                                   const InstrumentOptions&) override {
    return {std::make_shared<NoopHistogram>(), {}};
  }
  Created<Int64Gauge> CreateInt64Gauge(std::string_view, const InstrumentOptions&) override {
    return {std::make_shared<NoopGauge>(), {}};
  }
  Created<Float64ObservableGauge> CreateFloat64ObservableGauge(std::string_view,
                                                               const InstrumentOptions&) override {
    // Observables have no recording method to override, so the plain type serves.
    return {std::make_shared<Float64ObservableGauge>(), {}};
  }
  Created<Int64ObservableGauge> CreateInt64ObservableGauge(std::string_view,
                                                           const InstrumentOptions&) override {
    return {std::make_shared<Int64ObservableGauge>(), {}};
  }
  Created<Registration> RegisterCallback(Callback,
                                         std::vector<std::shared_ptr<Observable>>) override {
    // The callback is dropped and will not run. The caller still gets an object on which
    // Unregister succeeds.
    return {std::make_shared<NoopRegistration>(), {}};
  }
};

class NoopProvider final : public MeterProvider {
 public:
  // One meter serves all names, since it has no state to keep apart.
  std::shared_ptr<Meter> GetMeter(std::string_view, std::string_view) override { return meter_; }

 private:
  const std::shared_ptr<Meter> meter_ = std::make_shared<NoopMeter>();
};

// Never destroyed: threads may still record while the process exits.
std::atomic<std::shared_ptr<MeterProvider>>& Global() {
  // The first caller constructs this, and the language makes others wait until it is done.
  static auto* global = new std::atomic<std::shared_ptr<MeterProvider>>(NewNoopMeterProvider());
  return *global;
}

}  // namespace

std::shared_ptr<MeterProvider> NewNoopMeterProvider() { return std::make_shared<NoopProvider>(); }

// The caller gets a reference of its own, which keeps the provider alive even if another thread
// replaces it. A meter obtained earlier stays with its old provider.
std::shared_ptr<MeterProvider> GetMeterProvider() { return Global().load(); }

void SetMeterProvider(std::shared_ptr<MeterProvider> provider) {
  // Null puts the discarding provider back, so GetMeterProvider never returns null.
  Global().store(provider ? std::move(provider) : NewNoopMeterProvider());
}

}  // namespace velmora::platform::otel
