/*
 * Creates metric instruments from their declarations and records a counter and a histogram as a
 * pair. init builds both handles and publishes them together; the recording methods load that pair
 * once and work on their own reference, so a concurrent init can't mix old and new. A refused
 * instrument is logged and not treated as fatal, which is why recording checks for absent handles.
 */
#include "pkg/metrics/family.h"

#include <string>

#include "pkg/metrics/manager.h"

namespace velmora::pkg::metrics {
namespace {

namespace otel = platform::otel;

// Shared by the specialisations below, which differ only in the meter call they pass as make. The
// unit is left empty for each instrument, and the result may be null when the meter reports an
// error.
template <class T, class Make>
std::shared_ptr<T> Logged(const logging::Logger& logger, const InstrumentDecl& decl, Make make) {
  auto [instrument, err] =
      make(decl.name, otel::InstrumentOptions{std::string(decl.description), ""});
  if (err) {
    logger.Error(err, decl.failure);
  }
  return instrument;
}

}  // namespace

template <>
std::shared_ptr<otel::Int64Counter> CreateInstrument(otel::Meter& meter,
                                                     const logging::Logger& logger,
                                                     const InstrumentDecl& decl) {
  return Logged<otel::Int64Counter>(logger, decl, [&](auto name, const auto& options) {
    return meter.CreateInt64Counter(name, options);
  });
}

template <>
std::shared_ptr<otel::Float64Histogram> CreateInstrument(otel::Meter& meter,
                                                         const logging::Logger& logger,
                                                         const InstrumentDecl& decl) {
  return Logged<otel::Float64Histogram>(logger, decl, [&](auto name, const auto& options) {
    return meter.CreateFloat64Histogram(name, options);
  });
}

template <>
std::shared_ptr<otel::Float64ObservableGauge> CreateInstrument(otel::Meter& meter,
                                                               const logging::Logger& logger,
                                                               const InstrumentDecl& decl) {
  return Logged<otel::Float64ObservableGauge>(logger, decl, [&](auto name, const auto& options) {
    return meter.CreateFloat64ObservableGauge(name, options);
  });
}

template <>
std::shared_ptr<otel::Int64ObservableGauge> CreateInstrument(otel::Meter& meter,
                                                             const logging::Logger& logger,
                                                             const InstrumentDecl& decl) {
  return Logged<otel::Int64ObservableGauge>(logger, decl, [&](auto name, const auto& options) {
    return meter.CreateInt64ObservableGauge(name, options);
  });
}

// Looks the manager up on each call, so a replaced manager takes effect with the next measurement.
bool NamespaceRecorded(std::string_view ns) {
  auto manager = GetManager();
  if (!manager) {
    return true;
  }
  auto config = manager->Config();
  return !config || config->CheckNamespace(ns);
}

// Dividing the nanosecond count as a double keeps the fraction: 1,500,000,000 ns gives 1.5.
double SecondsSince(Clock::time_point start) {
  const auto elapsed = std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - start);
  return static_cast<double>(elapsed.count()) / 1e9;
}

void CountAndDuration::init(otel::Meter& meter) {
  auto handles = std::make_shared<Handles>();
  handles->counter = CreateInstrument<otel::Int64Counter>(meter, logger_, counter_);
  handles->histogram = CreateInstrument<otel::Float64Histogram>(meter, logger_, histogram_);
  // Stored only once both fields are set, since readers may load the pair at any moment.
  handles_.store(std::move(handles));
}

void CountAndDuration::Record(const Context& ctx, const otel::Attributes& attributes,
                              Clock::time_point start) const {
  // The local reference keeps this pair alive even if init replaces it before the method ends.
  auto h = handles_.load();
  if (!h || !h->counter || !h->histogram) {
    return;
  }
  h->counter->Add(ctx, 1, attributes);
  h->histogram->Record(ctx, SecondsSince(start), attributes);
}

void CountAndDuration::Record(const Context& ctx, const otel::Attributes& attributes,
                              double seconds) const {
  auto h = handles_.load();
  if (!h || !h->counter || !h->histogram) {
    return;
  }
  h->counter->Add(ctx, 1, attributes);
  h->histogram->Record(ctx, seconds, attributes);
}

void CountAndDuration::Count(const Context& ctx, const otel::Attributes& attributes) const {
  // Needs only the counter, so it still counts when the histogram was refused, whereas Record then
  // does nothing.
  if (auto h = handles_.load(); h && h->counter) {
    h->counter->Add(ctx, 1, attributes);
  }
}

}  // namespace velmora::pkg::metrics
