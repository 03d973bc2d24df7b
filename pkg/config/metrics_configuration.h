#pragma once

#include <functional>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/duration.h"
#include "platform/base/result.h"
#include "platform/otel/view.h"

namespace velmora::pkg::config {

// The value of the key "namespaces".
struct namespacesConfig {
  std::vector<std::string> IncludeNamespaces;  // "include"
  std::vector<std::string> ExcludeNamespaces;  // "exclude"

  bool operator==(const namespacesConfig&) const = default;
};

// One entry of the key "metricsExposure"; after a load every entry is complete: Enabled is
// present and BucketBoundaries holds the configuration's boundaries unless the entry gave its own.
struct metricExposureConfig {
  std::optional<bool> Enabled;                       // "enabled"
  std::vector<std::string> DisabledLabelDimensions;  // "disabledLabelDimensions"
  std::vector<double> BucketBoundaries;              // "bucketBoundaries"

  bool operator==(const metricExposureConfig&) const = default;
};

using MetricsExposure = std::map<std::string, metricExposureConfig>;

// The 15 histogram bucket boundaries used unless the map sets others.
const std::vector<double>& DefaultBucketBoundaries();

// The metrics configuration: the view of the metrics configuration map. Reads take a shared lock
// and return copies; a load takes the exclusive lock and keeps it while the change callbacks run,
// so a callback must not call back into the configuration it was registered on (that is caught
// and ends the process).
class MetricsConfiguration {
 public:
  virtual ~MetricsConfiguration() = default;

  // Empty when no instrument is configured; otherwise one view over a copy of the exposure table
  // taken now.
  virtual std::vector<platform::otel::View> BuildMeterProviderViews() const = 0;
  // True for "" and "-"; else false when excluded; else, with an include list, only when
  // included; else true.
  virtual bool CheckNamespace(std::string_view ns) const = 0;
  virtual std::vector<double> GetBucketBoundaries() const = 0;
  virtual std::vector<std::string> GetExcludeNamespaces() const = 0;
  virtual std::vector<std::string> GetIncludeNamespaces() const = 0;
  // Zero when none is configured.
  virtual Duration GetMetricsRefreshInterval() const = 0;
  // With a map (a ConfigMap object): resets every setting, then applies the keys present, each
  // bad value logged and left at its default. With none: resets every setting silently. Runs the
  // change callbacks; never fails.
  virtual void Load(const std::optional<nlohmann::json>& configMap) = 0;
  // Adds a callback run after every load, in registration order.
  virtual void OnChanged(std::function<void()> callback) = 0;
};

std::shared_ptr<MetricsConfiguration> NewDefaultMetricsConfiguration();

// The readers of the keys' texts.
Result<std::vector<double>> ParseBucketBoundaries(std::string_view text);
Result<namespacesConfig> ParseNamespaces(std::string_view text);
// Entries without their own boundaries take `boundaries`; absent Enabled becomes true.
Result<MetricsExposure> ParseMetricsExposure(std::string_view text,
                                             const std::vector<double>& boundaries);

}  // namespace velmora::pkg::config
