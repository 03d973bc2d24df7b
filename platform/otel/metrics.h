#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/base/context.h"
#include "platform/base/error.h"
#include "platform/otel/attributes.h"

// The metrics API: meters, synchronous and observable instruments and the process-wide meter
// provider. Until a provider is installed the process-wide one records nothing.
namespace velmora::platform::otel {

struct InstrumentOptions {
  std::string description;
  std::string unit;
};

class Int64Counter {
 public:
  virtual ~Int64Counter() = default;
  virtual void Add(const Context& ctx, int64_t value, const Attributes& attributes) = 0;
};

class Int64UpDownCounter {
 public:
  virtual ~Int64UpDownCounter() = default;
  virtual void Add(const Context& ctx, int64_t value, const Attributes& attributes) = 0;
};

class Float64Histogram {
 public:
  virtual ~Float64Histogram() = default;
  virtual void Record(const Context& ctx, double value, const Attributes& attributes) = 0;
};

class Int64Gauge {
 public:
  virtual ~Int64Gauge() = default;
  virtual void Record(const Context& ctx, int64_t value, const Attributes& attributes) = 0;
};

// Observable instruments report through callbacks, run on each collection.
class Observable {
 public:
  virtual ~Observable() = default;
};
class Float64ObservableGauge : public Observable {};
class Int64ObservableGauge : public Observable {};

class Observer {
 public:
  virtual ~Observer() = default;
  virtual void ObserveFloat64(const Float64ObservableGauge& instrument, double value,
                              const Attributes& attributes) = 0;
  virtual void ObserveInt64(const Int64ObservableGauge& instrument, int64_t value,
                            const Attributes& attributes) = 0;
};
using Callback = std::function<Error(const Context& ctx, Observer& observer)>;

class Registration {
 public:
  virtual ~Registration() = default;
  virtual Error Unregister() = 0;
};

// What creating an instrument gives: the handle, and an error when the meter had one to report
// (the handle may then still be usable, or null).
template <class T>
using Created = std::pair<std::shared_ptr<T>, Error>;

class Meter {
 public:
  virtual ~Meter() = default;
  virtual Created<Int64Counter> CreateInt64Counter(std::string_view name,
                                                   const InstrumentOptions& options) = 0;
  virtual Created<Int64UpDownCounter> CreateInt64UpDownCounter(
      std::string_view name, const InstrumentOptions& options) = 0;
  virtual Created<Float64Histogram> CreateFloat64Histogram(std::string_view name,
                                                           const InstrumentOptions& options) = 0;
  virtual Created<Int64Gauge> CreateInt64Gauge(std::string_view name,
                                               const InstrumentOptions& options) = 0;
  virtual Created<Float64ObservableGauge> CreateFloat64ObservableGauge(
      std::string_view name, const InstrumentOptions& options) = 0;
  virtual Created<Int64ObservableGauge> CreateInt64ObservableGauge(
      std::string_view name, const InstrumentOptions& options) = 0;
  // The callback observes the given instruments of this meter on each collection.
  virtual Created<Registration> RegisterCallback(
      Callback callback, std::vector<std::shared_ptr<Observable>> instruments) = 0;
};

class MeterProvider {
 public:
  virtual ~MeterProvider() = default;
  // Null when the provider has no meter to give (after shutdown).
  virtual std::shared_ptr<Meter> GetMeter(std::string_view name, std::string_view version) = 0;
};

std::shared_ptr<MeterProvider> NewNoopMeterProvider();

// The process-wide provider; readers on other threads see the old or the new one.
std::shared_ptr<MeterProvider> GetMeterProvider();
void SetMeterProvider(std::shared_ptr<MeterProvider> provider);

}  // namespace velmora::platform::otel
