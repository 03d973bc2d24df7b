#pragma once

#include <functional>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <shared_mutex>
#include <string>
#include <vector>

namespace velmora::pkg::config {

// The default image registry of image references that name none.
inline constexpr std::string_view kDefaultRegistry = "docker.io";

// The engine configuration: a view of the engine configuration map, guarded by a reader-writer
// lock. This build keeps the defaults and the map's raw data; the keys are interpreted as their
// readers are added.
class Configuration {
 public:
  explicit Configuration(bool skip_resource_filters);

  bool GetSkipResourceFilters() const;
  std::string GetDefaultRegistry() const;
  bool GetEnableDefaultRegistryMutation() const;
  // The data of the map last loaded; empty when none is loaded.
  std::map<std::string, std::string> GetData() const;

  // Resets every setting to its default, then applies the map's keys (a ConfigMap object), or
  // only resets when there is no map; runs the change callbacks under the write lock. Never
  // fails.
  void Load(const std::optional<nlohmann::json>& config_map);
  // Registers a callback run after each load.
  void OnChanged(std::function<void()> callback);

 private:
  void ResetLocked();

  mutable std::shared_mutex mu_;
  const bool skip_resource_filters_;              // written once at construction
  std::string default_registry_;                  // guarded by mu_
  bool enable_default_registry_mutation_ = true;  // guarded by mu_
  std::map<std::string, std::string> data_;       // guarded by mu_
  std::vector<std::function<void()>> callbacks_;  // guarded by mu_
};

std::shared_ptr<Configuration> NewDefaultConfiguration(bool skip_resource_filters);

}  // namespace velmora::pkg::config
