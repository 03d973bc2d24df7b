#pragma once

#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "platform/base/context.h"
#include "platform/base/result.h"
#include "platform/kube/dynamic/dynamic.h"
#include "platform/kube/resource_client.h"
#include "platform/kube/rest_client.h"
#include "platform/kube/rest_config.h"

namespace velmora::platform::kube::metadata {

using dynamic::GroupVersionResource;

// What the client asks the server for: an object, or a list, reduced to its metadata.
inline constexpr std::string_view kAcceptObject =
    "application/json;as=PartialObjectMetadata;g=meta.k8s.io;v=v1";
inline constexpr std::string_view kAcceptList =
    "application/json;as=PartialObjectMetadataList;g=meta.k8s.io;v=v1";
inline constexpr std::string_view kAPIVersion = "meta.k8s.io/v1";
inline constexpr std::string_view kObjectKind = "PartialObjectMetadata";
inline constexpr std::string_view kListKind = "PartialObjectMetadataList";

// One resource read and written as object metadata only: objects come back as
// {"kind": "PartialObjectMetadata", "apiVersion": "meta.k8s.io/v1", "metadata": {...}}, lists as
// "PartialObjectMetadataList" with such items, watch events carry such objects. There is no
// create, update or apply: a metadata-only object cannot be written whole.
class ResourceInterface {
 public:
  virtual ~ResourceInterface() = default;

  virtual const ResourceDescriptor& Descriptor() const = 0;
  // The namespace the client is bound to; empty cluster-wide or for all namespaces.
  virtual const std::string& Namespace() const = 0;

  virtual Error Delete(const Context& ctx, std::string_view name, const DeleteOptions& options) = 0;
  virtual Error DeleteCollection(const Context& ctx, const DeleteOptions& options,
                                 const ListOptions& list_options) = 0;
  virtual Result<nlohmann::json> Get(const Context& ctx, std::string_view name,
                                     const GetOptions& options) = 0;
  virtual Result<nlohmann::json> List(const Context& ctx, const ListOptions& options) = 0;
  virtual Result<nlohmann::json> Patch(const Context& ctx, std::string_view name, PatchType type,
                                       std::string_view data, const PatchOptions& options,
                                       std::string_view subresource = {}) = 0;
  virtual Result<std::shared_ptr<WatchStream>> Watch(const Context& ctx,
                                                     const ListOptions& options) = 0;
};

// One resource: cluster-wide (or across all namespaces) until bound to a namespace.
class NamespaceableResourceInterface {
 public:
  virtual ~NamespaceableResourceInterface() = default;
  virtual std::shared_ptr<ResourceInterface> Namespace(std::string_view ns) const = 0;
  virtual std::shared_ptr<ResourceInterface> Cluster() const = 0;
};

// Reaches any resource by group/version/resource, as metadata only.
class Interface {
 public:
  virtual ~Interface() = default;
  virtual std::shared_ptr<NamespaceableResourceInterface> Resource(
      const GroupVersionResource& gvr) const = 0;
};

// The plain metadata client over one REST client. A response that is not metadata of the form
// asked for is an error naming the kind that came instead.
std::shared_ptr<Interface> NewForClient(std::shared_ptr<RestClient> client);
// The plain metadata client of a configuration (its own connection pool and rate limiter).
Result<std::shared_ptr<Interface>> NewForConfig(const RestConfig& config);

}  // namespace velmora::platform::kube::metadata
