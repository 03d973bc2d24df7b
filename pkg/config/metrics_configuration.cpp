#include "pkg/config/metrics_configuration.h"

#include <algorithm>
#include <mutex>

#include "pkg/config/environment.h"

namespace velmora::pkg::config {

namespace {
const std::vector<double> kDefaultBuckets = {0.005, 0.01, 0.025, 0.05, 0.1, 0.25, 0.5, 1,
                                             2.5,   5,    10,    15,   20,  25,   30};
}  // namespace

MetricsConfiguration::MetricsConfiguration() { ResetLocked(); }

void MetricsConfiguration::ResetLocked() {
  include_namespaces_.clear();
  exclude_namespaces_.clear();
  refresh_interval_ = Duration(0);
  bucket_boundaries_ = kDefaultBuckets;
}

bool MetricsConfiguration::CheckNamespace(std::string_view ns) const {
  if (ns.empty() || ns == "-") {
    return true;
  }
  std::shared_lock lock(mu_);
  auto contains = [&](const std::vector<std::string>& list) {
    return std::find(list.begin(), list.end(), ns) != list.end();
  };
  if (contains(exclude_namespaces_)) {
    return false;
  }
  if (!include_namespaces_.empty()) {
    return contains(include_namespaces_);
  }
  return true;
}

std::vector<double> MetricsConfiguration::GetBucketBoundaries() const {
  std::shared_lock lock(mu_);
  return bucket_boundaries_;
}

Duration MetricsConfiguration::GetMetricsRefreshInterval() const {
  std::shared_lock lock(mu_);
  return refresh_interval_;
}

void MetricsConfiguration::Load(const std::optional<nlohmann::json>& config_map) {
  std::unique_lock lock(mu_);
  ResetLocked();
  if (!config_map) {
    Logger().V(2).Info("configuration unloaded");
  }
  for (const auto& callback : callbacks_) {
    callback();
  }
}

void MetricsConfiguration::OnChanged(std::function<void()> callback) {
  std::unique_lock lock(mu_);
  callbacks_.push_back(std::move(callback));
}

std::shared_ptr<MetricsConfiguration> NewDefaultMetricsConfiguration() {
  return std::make_shared<MetricsConfiguration>();
}

}  // namespace velmora::pkg::config
