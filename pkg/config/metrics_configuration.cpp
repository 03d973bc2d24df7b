/*
 * Keeps one settings record behind a lock and rebuilds it from the text values of a configuration
 * map. Load starts from a default record, lets ReadKeys fill it through the Parse functions,
 * stores it whole and then runs the change callbacks, all under the exclusive lock. The getters
 * and CheckNamespace answer from the stored record. BuildMeterProviderViews turns its exposure
 * table into a view that calls ExposedStream for the instrument it is given.
 */
#include "pkg/config/metrics_configuration.h"

#include <fmt/core.h>

#include <algorithm>

#include "pkg/config/environment.h"
#include "pkg/config/guarded_mutex.h"
#include "pkg/config/json_decode.h"
#include "pkg/config/value_parsers.h"
#include "pkg/config/watched_map.h"

namespace velmora::pkg::config {

namespace jd = json_decode;
using platform::otel::Aggregation;
using platform::otel::InstrumentDescriptor;
using platform::otel::InstrumentKind;
using platform::otel::Stream;
using platform::otel::View;

namespace {

// A default-constructed record is the state before the first load and after an unload: no
// namespaces, a zero interval, the default boundaries and an empty exposure table.
struct MetricsSettings {
  namespacesConfig namespaces;
  Duration metricsRefreshInterval{0};
  std::vector<double> bucketBoundaries = DefaultBucketBoundaries();
  MetricsExposure metricsExposure;
};

// Each key is handled on its own: a failure is logged and leaves that field of `s` as it came in,
// and the later keys are still read. The caller must pass a fresh record for that to mean the
// default.
void ReadKeys(const logging::Logger& logger, const MapData& data, MetricsSettings& s) {
  auto configured = [&](std::string_view key, const std::string& raw, logging::Message msg) {
    logger.V(4).Info(msg, key, raw);
  };
  auto failed = [&](std::string_view key, const std::string& raw, const Error& err,
                    logging::Message msg) { logger.Error(err, msg, key, raw); };

  if (const std::string* raw = data.Find("metricsRefreshInterval")) {
    if (auto value = ParseDuration(*raw)) {
      s.metricsRefreshInterval = *value;
      configured("metricsRefreshInterval", *raw, "metricsRefreshInterval configured");
    } else {
      failed("metricsRefreshInterval", *raw, value.error(),
             "failed to parse metricsRefreshInterval");
    }
  } else {
    logger.V(4).Info("metricsRefreshInterval not set");
  }

  if (const std::string* raw = data.Find("namespaces")) {
    if (auto value = ParseNamespaces(*raw)) {
      s.namespaces = std::move(*value);
      configured("namespaces", *raw, "namespaces configured");
    } else {
      failed("namespaces", *raw, value.error(), "failed to parse namespaces");
    }
  } else {
    logger.V(4).Info("namespaces not set");
  }

  // A blank value is valid and differs from a missing key: "   " replaces the default boundaries
  // with an empty list, while no key keeps the 15 defaults.
  if (const std::string* raw = data.Find("bucketBoundaries")) {
    if (auto value = ParseBucketBoundaries(*raw)) {
      s.bucketBoundaries = std::move(*value);
      configured("bucketBoundaries", *raw, "bucketBoundaries configured");
    } else {
      failed("bucketBoundaries", *raw, value.error(), "failed to parse bucketBoundariesString");
    }
  } else {
    logger.V(4).Info("bucketBoundaries not set");
  }

  // Has to follow bucketBoundaries, because the boundaries read there are copied into entries
  // without their own. With "1,2" above, the entry {} ends up with {1, 2}; if that key failed to
  // parse, it gets the defaults.
  if (const std::string* raw = data.Find("metricsExposure")) {
    if (auto value = ParseMetricsExposure(*raw, s.bucketBoundaries)) {
      s.metricsExposure = std::move(*value);
      configured("metricsExposure", *raw, "metricsExposure configured");
    } else {
      failed("metricsExposure", *raw, value.error(), "failed to parse metricsExposure");
    }
  } else {
    logger.V(4).Info("metricsExposure not set");
  }
}

// The stream of one instrument under the exposure table, or nothing for an instrument the
// table does not name.
std::optional<Stream> ExposedStream(const MetricsExposure& exposure,
                                    const InstrumentDescriptor& instrument) {
  auto it = exposure.find(instrument.name);
  if (it == exposure.end()) {
    return std::nullopt;
  }
  const metricExposureConfig& entry = it->second;
  Stream stream{instrument.name, instrument.description, instrument.unit, {}, {}};
  // A disabled instrument still yields a stream, one that drops its data. Returning nothing would
  // mean that the table does not cover the instrument, and it would go on being recorded.
  if (!entry.Enabled.value_or(true)) {
    stream.aggregation.type = Aggregation::Type::kDrop;
    return stream;
  }
  if (!entry.DisabledLabelDimensions.empty()) {
    // The list is captured by copy, so the filter does not depend on the lifetime of the table. It
    // returns true for a key to keep and matches names exactly.
    stream.attributeFilter = [dropped = entry.DisabledLabelDimensions](std::string_view key) {
      return std::find(dropped.begin(), dropped.end(), key) == dropped.end();
    };
  }
  // In the remaining cases the aggregation stays at its default, which leaves the choice of
  // boundaries to the meter provider.
  if (!entry.BucketBoundaries.empty() && instrument.kind == InstrumentKind::kHistogram) {
    stream.aggregation = {Aggregation::Type::kExplicitBucketHistogram, entry.BucketBoundaries,
                          false};
  }
  return stream;
}

class metricsConfig final : public MetricsConfiguration {
 public:
  std::vector<View> BuildMeterProviderViews() const override {
    auto lock = mu_.Read();
    if (settings_.metricsExposure.empty()) {
      return {};
    }
    // The closure owns this constant copy, so copies of the view share one table and can be called
    // without the lock, and a later load does not change them.
    auto exposure = std::make_shared<const MetricsExposure>(settings_.metricsExposure);
    return {[exposure](const InstrumentDescriptor& instrument) {
      return ExposedStream(*exposure, instrument);
    }};
  }

  bool CheckNamespace(std::string_view ns) const override {
    // Tested before the lists, so excluding "-" has no effect.
    if (ns.empty() || ns == "-") {
      return true;
    }
    auto lock = mu_.Read();
    auto contains = [&](const std::vector<std::string>& list) {
      return std::find(list.begin(), list.end(), ns) != list.end();
    };
    // Exclusion is tested first and wins for a name that stands in both lists.
    if (contains(settings_.namespaces.ExcludeNamespaces)) {
      return false;
    }
    if (!settings_.namespaces.IncludeNamespaces.empty()) {
      return contains(settings_.namespaces.IncludeNamespaces);
    }
    return true;
  }

  std::vector<double> GetBucketBoundaries() const override {
    auto lock = mu_.Read();
    return settings_.bucketBoundaries;
  }
  std::vector<std::string> GetExcludeNamespaces() const override {
    auto lock = mu_.Read();
    return settings_.namespaces.ExcludeNamespaces;
  }
  std::vector<std::string> GetIncludeNamespaces() const override {
    auto lock = mu_.Read();
    return settings_.namespaces.IncludeNamespaces;
  }
  Duration GetMetricsRefreshInterval() const override {
    auto lock = mu_.Read();
    return settings_.metricsRefreshInterval;
  }

  void Load(const std::optional<nlohmann::json>& configMap) override {
    if (!configMap) {
      GuardedMutex::Writer lock(mu_);
      settings_ = MetricsSettings{};
      callbacks_.Run();
      return;
    }
    const WatchedMap map = ReadWatchedMap(*configMap);
    const logging::Logger logger = Logger().WithValues("name", map.name, "namespace", map.ns);
    GuardedMutex::Writer lock(mu_);
    // Starting from defaults makes a key that is gone from the new map fall back: an interval of
    // 5s from an earlier load becomes zero when the next map lacks the key.
    MetricsSettings next;
    map.data.LogNonText(logger);
    ReadKeys(logger, map.data, next);
    settings_ = std::move(next);
    // Comes after the assignment, so the new settings are already in place when the callbacks are
    // told of the change.
    callbacks_.Run();
  }

  void OnChanged(std::function<void()> callback) override {
    GuardedMutex::Writer lock(mu_);
    callbacks_.Add(std::move(callback));
  }

 private:
  // Mutable because the const getters lock it too.
  mutable GuardedMutex mu_{"metrics"};
  MetricsSettings settings_;   // guarded by mu_
  ChangeCallbacks callbacks_;  // guarded by mu_
};

}  // namespace

const std::vector<double>& DefaultBucketBoundaries() {
  static const std::vector<double> kDefault = {0.005, 0.01, 0.025, 0.05, 0.1, 0.25, 0.5, 1,
                                               2.5,   5,    10,    15,   20,  25,   30};
  return kDefault;
}

std::shared_ptr<MetricsConfiguration> NewDefaultMetricsConfiguration() {
  return std::make_shared<metricsConfig>();
}

// Keeps order and duplicates: "5, 1, 1" gives {5, 1, 1}. One bad piece fails the whole text.
Result<std::vector<double>> ParseBucketBoundaries(std::string_view text) {
  std::vector<double> boundaries;
  text = TrimSpace(text);
  // Without this exit the loop would pass an empty piece to ParseFloat64 and a blank text would be
  // an error.
  if (text.empty()) {
    return boundaries;
  }
  size_t start = 0;
  // The comparison includes the end, so "1," yields a last empty piece and fails. After the final
  // piece `start` is one past the size, which ends the loop.
  while (start <= text.size()) {
    const size_t at = std::min(text.find(',', start), text.size());
    const std::string_view piece = TrimSpace(text.substr(start, at - start));
    auto value = ParseFloat64(piece);
    if (!value) {
      return Fail(Error(fmt::format("invalid boundary value '{}'", piece)));
    }
    boundaries.push_back(*value);
    start = at + 1;
  }
  return boundaries;
}

Result<namespacesConfig> ParseNamespaces(std::string_view text) {
  auto value = jd::Parse(text);
  if (!value) {
    return Fail(value.error());
  }
  if (value->is_null()) {
    return namespacesConfig{};
  }
  if (!value->is_object()) {
    return Fail(jd::Mismatch(*value, "a namespaces configuration"));
  }
  // A missing member, a null and an empty array all end as an empty list here.
  auto include = jd::StringList(jd::Member(*value, "include"));
  if (!include) {
    return Fail(include.error());
  }
  auto exclude = jd::StringList(jd::Member(*value, "exclude"));
  if (!exclude) {
    return Fail(exclude.error());
  }
  return namespacesConfig{include->value_or(std::vector<std::string>{}),
                          exclude->value_or(std::vector<std::string>{})};
}

// The first bad item fails the whole table, so no partly read table is returned.
Result<MetricsExposure> ParseMetricsExposure(std::string_view text,
                                             const std::vector<double>& boundaries) {
  auto value = jd::Parse(text);
  if (!value) {
    return Fail(value.error());
  }
  MetricsExposure exposure;
  if (value->is_null()) {
    return exposure;
  }
  if (!value->is_object()) {
    return Fail(jd::Mismatch(*value, "a metrics exposure table"));
  }
  for (const auto& [name, item] : value->items()) {
    metricExposureConfig entry;
    if (!item.is_null() && !item.is_object()) {
      return Fail(jd::Mismatch(item, "a metric exposure configuration"));
    }
    auto enabled = jd::Bool(jd::Member(item, "enabled"));
    if (!enabled) {
      return Fail(enabled.error());
    }
    auto dimensions = jd::StringList(jd::Member(item, "disabledLabelDimensions"));
    if (!dimensions) {
      return Fail(dimensions.error());
    }
    auto buckets = jd::NumberList(jd::Member(item, "bucketBoundaries"));
    if (!buckets) {
      return Fail(buckets.error());
    }
    entry.Enabled = enabled->value_or(true);
    entry.DisabledLabelDimensions = dimensions->value_or(std::vector<std::string>{});
    // Only an absent or null list takes the fallback. With `boundaries` {9}, an entry {} gets {9},
    // but "bucketBoundaries":[] stays empty.
    entry.BucketBoundaries = buckets->value_or(boundaries);
    exposure.emplace(name, std::move(entry));
  }
  return exposure;
}

}  // namespace velmora::pkg::config
