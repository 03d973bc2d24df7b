#include "pkg/config/configuration.h"

#include <mutex>

#include "pkg/config/environment.h"

namespace velmora::pkg::config {

Configuration::Configuration(bool skip_resource_filters)
    : skip_resource_filters_(skip_resource_filters) {
  ResetLocked();
}

void Configuration::ResetLocked() {
  default_registry_ = std::string(kDefaultRegistry);
  enable_default_registry_mutation_ = true;
  data_.clear();
}

bool Configuration::GetSkipResourceFilters() const { return skip_resource_filters_; }

std::string Configuration::GetDefaultRegistry() const {
  std::shared_lock lock(mu_);
  return default_registry_;
}

bool Configuration::GetEnableDefaultRegistryMutation() const {
  std::shared_lock lock(mu_);
  return enable_default_registry_mutation_;
}

std::map<std::string, std::string> Configuration::GetData() const {
  std::shared_lock lock(mu_);
  return data_;
}

void Configuration::Load(const std::optional<nlohmann::json>& config_map) {
  std::unique_lock lock(mu_);
  ResetLocked();
  if (!config_map) {
    Logger().V(2).Info("configuration unloaded");
  } else if (auto it = config_map->find("data"); it != config_map->end() && it->is_object()) {
    for (const auto& [key, value] : it->items()) {
      if (value.is_string()) {
        data_[key] = value.get<std::string>();
      }
    }
  }
  for (const auto& callback : callbacks_) {
    callback();
  }
}

void Configuration::OnChanged(std::function<void()> callback) {
  std::unique_lock lock(mu_);
  callbacks_.push_back(std::move(callback));
}

std::shared_ptr<Configuration> NewDefaultConfiguration(bool skip_resource_filters) {
  return std::make_shared<Configuration>(skip_resource_filters);
}

}  // namespace velmora::pkg::config
