/*
 * Lets a test drive metric code against a real SDK meter and then compare plain strings. Reader
 * gives the aggregated view: it collects, picks a metric by name and turns its points into lines.
 * TestMeter gives the call-by-call view: its counters, its histograms and the observer passed to
 * callbacks append a line to one shared, locked log and then forward to the real meter's objects.
 * Both views render attributes through AttributesText, so an expected string also pins the type of
 * an attribute.
 */
#pragma once

// Test helpers of the instrument families: a meter provider read by a manual reader, series as
// text, and a meter that refuses instruments and writes down measurements.

#include <algorithm>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "platform/otel/sdk_metrics.h"

namespace velmora::pkg::metrics::testing {

namespace otel = platform::otel;

// Non-text values get a type prefix, so the boolean true reads bool:true while the text true stays
// true. Text is the last case, taken with std::get, which throws if the variant holds something
// else.
inline std::string ValueText(const otel::AttrValue& value) {
  if (const auto* b = std::get_if<bool>(&value)) {
    return *b ? "bool:true" : "bool:false";
  }
  if (const auto* i = std::get_if<int64_t>(&value)) {
    return "int:" + std::to_string(*i);
  }
  if (const auto* d = std::get_if<double>(&value)) {
    // std::to_string prints six decimals, so 0.5 reads double:0.500000.
    return "double:" + std::to_string(*d);
  }
  return std::get<std::string>(value);
}

// "key=value ..." of one attribute list, keys in the order recorded.
inline std::string AttributesText(const otel::Attributes& attributes) {
  std::string line;
  for (const auto& kv : attributes) {
    // The separator depends on the text so far, so the first pair has no leading space: name "p"
    // then ready true gives "name=p ready=bool:true".
    line += (line.empty() ? "" : " ") + kv.key + "=" + ValueText(kv.value);
  }
  return line;
}

// A reader over a provider; each Find collects afresh.
struct Reader {
  std::shared_ptr<otel::ManualReader> reader = otel::NewManualReader();
  // Members initialise in declaration order, so reader must stay declared above provider, whose
  // initialiser uses it.
  std::shared_ptr<otel::SdkMeterProvider> provider =
      otel::NewSdkMeterProvider({.readers = {reader}});

  std::shared_ptr<otel::Meter> Meter() { return provider->GetMeter("velmora", ""); }

  // Searches the scopes in turn and returns a copy of the first metric with this name, since the
  // collected data dies with the call. A failed collection and an unknown name both give nullopt.
  std::optional<otel::MetricData> Find(const std::string& name) {
    auto data = reader->Collect();
    if (!data) {
      return std::nullopt;
    }
    for (const auto& scope : data->scopes) {
      for (const auto& m : scope.metrics) {
        if (m.name == name) {
          return m;
        }
      }
    }
    return std::nullopt;
  }

  // "attributes => value" of each point of a sum or gauge, sorted.
  std::vector<std::string> Points(const std::string& name) {
    std::vector<std::string> out;
    // An absent metric yields an empty list, just like one without points.
    if (auto m = Find(name)) {
      for (const auto& p : m->points) {
        // Point values carry no type prefix: integer 2 ends in "=> 2", double 1.0 in "=>
        // 1.000000".
        const auto* i = std::get_if<int64_t>(&p.value);
        out.push_back(AttributesText(p.attributes) + " => " +
                      (i ? std::to_string(*i) : std::to_string(std::get<double>(p.value))));
      }
    }
    // Sorting frees expectations from the order in which the collection lists the points.
    std::sort(out.begin(), out.end());
    return out;
  }
};

// A meter over a real one that refuses the instruments it is told to (no handle, an error) and
// writes down every measurement as made, attributes in the order given, which the data a reader
// collects no longer shows.
class TestMeter : public otel::Meter {
 public:
  // The real meter must not be null, as creations that are not refused go straight to it. Refused
  // names are matched exactly and stay fixed for the meter's life.
  explicit TestMeter(std::shared_ptr<otel::Meter> real, std::vector<std::string> refused = {})
      : real_(std::move(real)), refused_(std::move(refused)) {}

  // "<instrument> <attributes> => <value>" of each measurement so far, in order.
  std::vector<std::string> Calls() const {
    // The copy is made before the lock is released, so callers can read it while other threads
    // still record.
    std::lock_guard lock(log_->mu);
    return log_->lines;
  }

  otel::Created<otel::Int64Counter> CreateInt64Counter(std::string_view name,
                                                       const otel::InstrumentOptions& o) override {
    if (Refused(name)) {
      return Refusal<otel::Int64Counter>();
    }
    auto [real, err] = real_->CreateInt64Counter(name, o);
    // Without a real counter there is nothing to forward to, so the real meter's own error is
    // passed on instead of a wrapper around null.
    if (!real) {
      return {nullptr, err};
    }
    return {std::make_shared<Counter>(std::string(name), std::move(real), log_), err};
  }
  otel::Created<otel::Int64UpDownCounter> CreateInt64UpDownCounter(
      std::string_view name, const otel::InstrumentOptions& o) override {
    // The real instrument is handed out unwrapped, so its measurements do not appear in Calls. The
    // same holds for CreateInt64Gauge.
    return Refused(name) ? Refusal<otel::Int64UpDownCounter>()
                         : real_->CreateInt64UpDownCounter(name, o);
  }
  otel::Created<otel::Float64Histogram> CreateFloat64Histogram(
      std::string_view name, const otel::InstrumentOptions& o) override {
    if (Refused(name)) {
      return Refusal<otel::Float64Histogram>();
    }
    auto [real, err] = real_->CreateFloat64Histogram(name, o);
    if (!real) {
      return {nullptr, err};
    }
    return {std::make_shared<Histogram>(std::string(name), std::move(real), log_), err};
  }
  otel::Created<otel::Int64Gauge> CreateInt64Gauge(std::string_view name,
                                                   const otel::InstrumentOptions& o) override {
    return Refused(name) ? Refusal<otel::Int64Gauge>() : real_->CreateInt64Gauge(name, o);
  }
  otel::Created<otel::Float64ObservableGauge> CreateFloat64ObservableGauge(
      std::string_view name, const otel::InstrumentOptions& o) override {
    // Observables are not wrapped either: callers hand them back to RegisterCallback, which passes
    // them to the real meter. Named only remembers their names, and WritingObserver does the
    // logging.
    return Refused(name) ? Refusal<otel::Float64ObservableGauge>()
                         : Named(name, real_->CreateFloat64ObservableGauge(name, o));
  }
  otel::Created<otel::Int64ObservableGauge> CreateInt64ObservableGauge(
      std::string_view name, const otel::InstrumentOptions& o) override {
    return Refused(name) ? Refusal<otel::Int64ObservableGauge>()
                         : Named(name, real_->CreateInt64ObservableGauge(name, o));
  }
  // Refused too when "callback" is among the refused names.
  otel::Created<otel::Registration> RegisterCallback(
      otel::Callback callback, std::vector<std::shared_ptr<otel::Observable>> i) override {
    if (Refused("callback")) {
      return Refusal<otel::Registration>();
    }
    // The lambda captures the log and not this, so a callback that runs after the TestMeter is
    // gone still has a live log.
    auto log = log_;
    return real_->RegisterCallback(
        [callback = std::move(callback), log](const Context& ctx, otel::Observer& observer) {
          // Built anew for each run, because it refers to an observer that is only passed in for
          // that call.
          WritingObserver writing(observer, log);
          return callback(ctx, writing);
        },
        std::move(i));
  }

 private:
  // Shared by the meter, its wrappers and registered callbacks; the last holder frees it. mu
  // guards both lines and observable_names.
  struct Log {
    mutable std::mutex mu;
    std::vector<std::string> lines;
    // Keyed by address and not owning, so an entry does not keep its instrument alive.
    std::map<const otel::Observable*, std::string> observable_names;

    void Write(const std::string& name, const otel::Attributes& attributes,
               const std::string& value) {
      std::lock_guard lock(mu);
      // Counter c with attribute a=1 and value 2 gives "c a=int:1 => 2". With no attributes both
      // spaces remain: "c  => 2".
      lines.push_back(name + " " + AttributesText(attributes) + " => " + value);
    }
  };

  class Counter : public otel::Int64Counter {
   public:
    Counter(std::string name, std::shared_ptr<otel::Int64Counter> real, std::shared_ptr<Log> log)
        : name_(std::move(name)), real_(std::move(real)), log_(std::move(log)) {}
    void Add(const Context& ctx, int64_t value, const otel::Attributes& attributes) override {
      // Written before forwarding, and Write has released its lock by the time the real counter
      // runs.
      log_->Write(name_, attributes, std::to_string(value));
      real_->Add(ctx, value, attributes);
    }

   private:
    std::string name_;
    std::shared_ptr<otel::Int64Counter> real_;
    std::shared_ptr<Log> log_;
  };

  class Histogram : public otel::Float64Histogram {
   public:
    Histogram(std::string name, std::shared_ptr<otel::Float64Histogram> real,
              std::shared_ptr<Log> log)
        : name_(std::move(name)), real_(std::move(real)), log_(std::move(log)) {}
    void Record(const Context& ctx, double value, const otel::Attributes& attributes) override {
      log_->Write(name_, attributes, std::to_string(value));
      real_->Record(ctx, value, attributes);
    }

   private:
    std::string name_;
    std::shared_ptr<otel::Float64Histogram> real_;
    std::shared_ptr<Log> log_;
  };

  class WritingObserver : public otel::Observer {
   public:
    WritingObserver(otel::Observer& real, std::shared_ptr<Log> log)
        : real_(real), log_(std::move(log)) {}
    void ObserveFloat64(const otel::Float64ObservableGauge& instrument, double value,
                        const otel::Attributes& attributes) override {
      // NameOf locks and unlocks the log before Write locks it again. The mutex is not recursive,
      // so looking the name up inside Write's lock would deadlock.
      log_->Write(NameOf(instrument), attributes, std::to_string(value));
      real_.ObserveFloat64(instrument, value, attributes);
    }
    void ObserveInt64(const otel::Int64ObservableGauge& instrument, int64_t value,
                      const otel::Attributes& attributes) override {
      log_->Write(NameOf(instrument), attributes, std::to_string(value));
      real_.ObserveInt64(instrument, value, attributes);
    }

   private:
    std::string NameOf(const otel::Observable& instrument) {
      std::lock_guard lock(log_->mu);
      auto it = log_->observable_names.find(&instrument);
      // An observable this meter did not create is logged under "?".
      return it == log_->observable_names.end() ? "?" : it->second;
    }
    otel::Observer& real_;
    std::shared_ptr<Log> log_;
  };

  template <class T>
  otel::Created<T> Named(std::string_view name, otel::Created<T> created) {
    // A failed creation has no address to remember; its error passes through unchanged.
    if (created.first) {
      std::lock_guard lock(log_->mu);
      log_->observable_names[created.first.get()] = std::string(name);
    }
    return created;
  }
  bool Refused(std::string_view name) const {
    return std::find(refused_.begin(), refused_.end(), name) != refused_.end();
  }
  template <class T>
  static otel::Created<T> Refusal() {
    // Shaped like a failed creation by a real meter: a null handle together with an error.
    return {nullptr, Error("instrument refused")};
  }
  std::shared_ptr<otel::Meter> real_;
  std::vector<std::string> refused_;
  std::shared_ptr<Log> log_ = std::make_shared<Log>();
};

}  // namespace velmora::pkg::metrics::testing
