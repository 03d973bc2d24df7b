#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "pkg/clients/scheme.h"
#include "platform/apimachinery/labels.h"
#include "platform/base/result.h"

namespace velmora::pkg::config {

// The default image registry of image references that name none.
inline constexpr std::string_view kDefaultRegistry = "docker.io";
// The update-request threshold of a loaded map that does not set one.
inline constexpr int64_t kDefaultUpdateRequestThreshold = 1000;
// The largest context, in bytes, of a loaded map that does not set one.
inline constexpr int64_t kDefaultMaxContextSize = 2097152;

// The value of the key "webhooks": the selectors of the engine's admission webhooks.
struct WebhookConfig {
  std::optional<platform::apimachinery::LabelSelector> NamespaceSelector;  // "namespaceSelector"
  std::optional<platform::apimachinery::LabelSelector> ObjectSelector;     // "objectSelector"

  bool operator==(const WebhookConfig&) const = default;
};

constexpr auto JSONFields(const WebhookConfig*) {
  using platform::jsonform::Omit;
  return std::tuple{Omit("namespaceSelector", &WebhookConfig::NamespaceSelector),
                    Omit("objectSelector", &WebhookConfig::ObjectSelector)};
}

// An admission match condition of the cluster API.
struct MatchCondition {
  std::string name;
  std::string expression;

  bool operator==(const MatchCondition&) const = default;
};

using StringMap = std::map<std::string, std::string>;

// The engine configuration: the view of the engine configuration map. Reads take a shared lock
// and return copies, so a value handed out keeps what it held across later loads. A load takes
// the exclusive lock and keeps it while the change callbacks run: a callback must not call back
// into the configuration it was registered on (that is caught and ends the process).
class Configuration {
 public:
  virtual ~Configuration() = default;

  virtual std::string GetDefaultRegistry() const = 0;
  virtual bool GetEnableDefaultRegistryMutation() const = 0;
  virtual bool GetGenerateSuccessEvents() const = 0;
  // Absent until a map sets the key; an empty list when the map sets "[]".
  virtual std::optional<std::vector<MatchCondition>> GetMatchConditions() const = 0;
  // Bytes; 0 until the first load.
  virtual int64_t GetMaxContextSize() const = 0;
  virtual std::set<std::string> GetSuccessEventActions() const = 0;
  // 0 until the first load of a map.
  virtual int64_t GetUpdateRequestThreshold() const = 0;
  virtual WebhookConfig GetWebhook() const = 0;
  virtual std::optional<StringMap> GetWebhookAnnotations() const = 0;
  virtual std::optional<StringMap> GetWebhookLabels() const = 0;
  // Whether the author of a request is excluded: an inclusion ("!" entry) that matches wins over
  // every exclusion.
  virtual bool IsExcluded(std::string_view username, const std::vector<std::string>& groups,
                          const std::vector<std::string>& roles,
                          const std::vector<std::string>& clusterroles) const = 0;
  // With a map (a ConfigMap object): resets every setting, then applies the keys present, each
  // bad value logged and left at its default. With none: resets every setting but the match
  // conditions and the update-request threshold. Runs the change callbacks; never fails.
  virtual void Load(const std::optional<nlohmann::json>& configMap) = 0;
  // Adds a callback run after every load, in registration order.
  virtual void OnChanged(std::function<void()> callback) = 0;
  // Whether the resource falls under a resource filter; always false when the configuration was
  // made to skip the filters.
  virtual bool ToFilter(const clients::GroupVersionKind& gvk, std::string_view subresource,
                        std::string_view ns, std::string_view name) const = 0;
};

// A configuration holding the defaults: the default registry, registry mutation on, everything
// else empty or zero.
std::shared_ptr<Configuration> NewDefaultConfiguration(bool skipResourceFilters);

// The readers of the JSON-valued keys. Unknown keys are ignored, null reads as absent, and a
// value of the wrong type is an error.
Result<WebhookConfig> ParseWebhookConfig(std::string_view text);
Result<std::optional<StringMap>> ParseStringMap(std::string_view text);
Result<std::optional<std::vector<MatchCondition>>> ParseMatchConditions(std::string_view text);

}  // namespace velmora::pkg::config
