#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "platform/base/result.h"
#include "platform/kube/resource_client.h"
#include "platform/kube/rest_client.h"
#include "platform/kube/rest_config.h"

namespace velmora::platform::kube::dynamic {

// A resource named by group, version and plural resource name.
struct GroupVersionResource {
  std::string group;
  std::string version;
  std::string resource;

  bool operator==(const GroupVersionResource&) const = default;
};

// One resource of the dynamic client: cluster-wide (or all namespaces) until bound to a namespace.
class NamespaceableResourceInterface {
 public:
  virtual ~NamespaceableResourceInterface() = default;
  // The resource in one namespace.
  virtual std::shared_ptr<ResourceClient> Namespace(std::string_view ns) const = 0;
  // The resource cluster-wide (or across all namespaces for a namespaced one).
  virtual std::shared_ptr<ResourceClient> Cluster() const = 0;
};

// Reaches any resource by group/version/resource with objects as JSON; the resource's kind is
// not known to it.
class Interface {
 public:
  virtual ~Interface() = default;
  virtual std::shared_ptr<NamespaceableResourceInterface> Resource(
      const GroupVersionResource& gvr) const = 0;
};

// The plain dynamic client over one REST client.
std::shared_ptr<Interface> NewForClient(std::shared_ptr<RestClient> client);
// The plain dynamic client of a configuration (its own connection pool and rate limiter).
Result<std::shared_ptr<Interface>> NewForConfig(const RestConfig& config);

}  // namespace velmora::platform::kube::dynamic
