#pragma once

#include <functional>
#include <map>
#include <memory>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <vector>

#include "pkg/clients/dclient/memcache.h"
#include "pkg/clients/discovery.h"
#include "platform/apimachinery/group_version.h"
#include "platform/base/result.h"
#include "platform/kube/informer/store.h"

namespace velmora::pkg::clients::dclient {

// Identity of one discovered resource; a map key, compared by value.
struct TopLevelApiDescription {
  platform::apimachinery::GroupVersion GroupVersion;
  std::string Kind;
  std::string Resource;
  std::string SubResource;  // empty for a main resource

  platform::apimachinery::GroupVersionResource GroupVersionResource() const;
  platform::apimachinery::GroupVersionKind GroupVersionKind() const;
  // "pods", or "pods/status" with a subresource.
  std::string ResourceSubresource() const;
  TopLevelApiDescription WithSubResource(std::string_view subresource) const;

  bool operator==(const TopLevelApiDescription&) const = default;
  auto operator<=>(const TopLevelApiDescription&) const = default;
};

using ResourceMap = std::map<TopLevelApiDescription, APIResource>;

// Translates between kinds and resources over the cluster's discovery documents, kept in memory.
// Safe for concurrent use.
class IDiscovery {
 public:
  virtual ~IDiscovery() = default;

  virtual std::shared_ptr<MemCacheClient> CachedDiscoveryInterface() const = 0;
  // Every resource whose group, version and kind match the glob patterns; with a subresource
  // pattern, the matching subresources keyed by their parent. Retries once after an
  // invalidation when nothing was found.
  virtual Result<ResourceMap> FindResources(std::string_view group, std::string_view version,
                                            std::string_view kind,
                                            std::string_view subresource) = 0;
  virtual Result<platform::apimachinery::GroupVersionKind> GetGVKFromGVR(
      const platform::apimachinery::GroupVersionResource& gvr) = 0;
  virtual Result<platform::apimachinery::GroupVersionResource> GetGVRFromGVK(
      const platform::apimachinery::GroupVersionKind& gvk) = 0;
  // Registers a callback run after each change of a custom resource definition, once the cache
  // has been invalidated. Callbacks cannot be removed.
  virtual void OnChanged(std::function<void()> callback) = 0;
  virtual Result<nlohmann::json> OpenAPISchema() = 0;
};

// What FindResource resolved: the API resource (with its effective group and version), its
// parent when the kind named a subresource, and the resource to call.
struct ResolvedKind {
  APIResource resource;
  std::optional<APIResource> parent;
  platform::apimachinery::GroupVersionResource gvr;
};

// The cached discovery service over one memory cache.
class ServerResources final : public IDiscovery {
 public:
  explicit ServerResources(std::shared_ptr<MemCacheClient> cached);

  std::shared_ptr<MemCacheClient> CachedDiscoveryInterface() const override { return cached_; }
  Result<ResourceMap> FindResources(std::string_view group, std::string_view version,
                                    std::string_view kind, std::string_view subresource) override;
  Result<platform::apimachinery::GroupVersionKind> GetGVKFromGVR(
      const platform::apimachinery::GroupVersionResource& gvr) override;
  Result<platform::apimachinery::GroupVersionResource> GetGVRFromGVK(
      const platform::apimachinery::GroupVersionKind& gvk) override;
  void OnChanged(std::function<void()> callback) override;
  Result<nlohmann::json> OpenAPISchema() override;

  // Resolves a kind ("Pod", "Pod/status", "Scale") within a group/version text ("" for any,
  // the group's preferred version then); retries once after an invalidation when the cache was
  // not fresh.
  Result<ResolvedKind> FindResource(std::string_view group_version, std::string_view kind);

  // The handlers of the custom-resource-definition watch; each gets the definition's metadata.
  void OnCRDAdd(const platform::kube::informer::Object& crd);
  void OnCRDUpdate(const platform::kube::informer::Object& old_crd,
                   const platform::kube::informer::Object& new_crd);
  void OnCRDDelete(const platform::kube::informer::DeletedObject& crd);

 private:
  Result<ResourceMap> Search(std::string_view group, std::string_view version,
                             std::string_view kind, std::string_view subresource);
  Result<ResolvedKind> ResolveOnce(std::string_view group_version, std::string_view kind);
  Result<platform::apimachinery::GroupVersionKind> LookUpOnce(
      const platform::apimachinery::GroupVersionResource& gvr);
  void Changed(std::string_view event, const platform::kube::informer::Object& crd);

  const std::shared_ptr<MemCacheClient> cached_;
  mutable std::shared_mutex mux_;
  std::vector<std::function<void()>> callbacks_;  // guarded by mux_
};

}  // namespace velmora::pkg::clients::dclient
