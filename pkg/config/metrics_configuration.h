#pragma once

#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/duration.h"

namespace velmora::pkg::config {

// The metrics configuration: a view of the metrics configuration map, guarded by a reader-writer
// lock. This build keeps the defaults; the map's keys are interpreted as their readers are added.
class MetricsConfiguration {
 public:
  MetricsConfiguration();

  // True for "" and "-"; else false when excluded; else, with an include list, only when
  // included; else true.
  bool CheckNamespace(std::string_view ns) const;
  std::vector<double> GetBucketBoundaries() const;
  Duration GetMetricsRefreshInterval() const;

  // Resets to the defaults, then applies the map (a ConfigMap object) or nothing; runs the change
  // callbacks under the write lock. Never fails.
  void Load(const std::optional<nlohmann::json>& config_map);
  void OnChanged(std::function<void()> callback);

 private:
  void ResetLocked();

  mutable std::shared_mutex mu_;
  std::vector<std::string> include_namespaces_;   // guarded by mu_
  std::vector<std::string> exclude_namespaces_;   // guarded by mu_
  Duration refresh_interval_{};                   // guarded by mu_
  std::vector<double> bucket_boundaries_;         // guarded by mu_
  std::vector<std::function<void()>> callbacks_;  // guarded by mu_
};

std::shared_ptr<MetricsConfiguration> NewDefaultMetricsConfiguration();

}  // namespace velmora::pkg::config
