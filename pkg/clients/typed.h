/*
 * Generates the classes through which callers reach a resource client by name instead of by
 * position. In a call such as kube.CoreV1().Secrets("ns"), the first step turns the group's
 * enumerator into an index for Clientset::Group and wraps the result; the second turns the
 * resource's enumerator into an index for GroupClient::Resource. The indexes fit only while
 * enumerators and tables come from the same lists in the same order, so a clientset façade asserts
 * that its implementation was built for its own table. Copies of a façade share one
 * implementation.
 */
#pragma once

// Typed façades over the clientsets: one class per group/version with one accessor per resource
// (a namespaced resource's accessor takes the namespace) and one class per clientset with one
// accessor per group/version, all generated from tables.def. The façades hold only a pointer to
// the abstract client, so a layered clientset is used through the same names.

#include <cassert>
#include <memory>
#include <string_view>
#include <utility>

#include "pkg/clients/clientset.h"
#include "pkg/clients/tables.def"

namespace velmora::pkg::clients {

// Keeps just the accessor of a row. The enumerators count from 0 in list order, so each one equals
// the position of its row in the array that tables.cpp builds from the same list. Giving one an
// explicit value would break that match.
#define VELMORA_RESOURCE_ENUM(accessor, kind, plural, scope, operations) accessor,

// The method and the enumerator share a name, so the enumerator has to be qualified with
// Resources. The namespace is handed on as given, an empty one included. Nothing is cached here:
// each call asks the group client again.
#define VELMORA_RESOURCE_ACCESSOR_NAMESPACED(accessor)                     \
  std::shared_ptr<ResourceClient> accessor(std::string_view ns) const {    \
    return group_->Resource(static_cast<size_t>(Resources::accessor), ns); \
  }
// Takes no namespace, so passing one to a cluster-wide resource does not compile. The empty braces
// become an empty string_view.
#define VELMORA_RESOURCE_ACCESSOR_CLUSTER(accessor)                        \
  std::shared_ptr<ResourceClient> accessor() const {                       \
    return group_->Resource(static_cast<size_t>(Resources::accessor), {}); \
  }
// Picks one of the two forms above by pasting the scope word of the row. The same word sets the
// namespaced flag in tables.cpp, so the signature and the table agree. A third scope word would
// need a macro here and one there.
#define VELMORA_RESOURCE_ACCESSOR(accessor, kind, plural, scope, operations) \
  VELMORA_RESOURCE_ACCESSOR_##scope(accessor)

// For the accessor CoreV1 this defines CoreV1Client, whose Resources enum is nested because groups
// can share resource names, as CoreV1 and EventsV1 both have Events. The group client must not be
// null, which the assert checks in builds without NDEBUG. It must also belong to the same group,
// since the enumerators are used as positions without a further check. The private member can
// follow the accessors because their bodies are compiled with the whole class in view.
#define VELMORA_GROUP_FACADE(accessor, api_group, api_version)                                 \
  class accessor##Client {                                                                     \
   public:                                                                                     \
    enum class Resources : size_t { VELMORA_RESOURCES_##accessor(VELMORA_RESOURCE_ENUM) };     \
    explicit accessor##Client(std::shared_ptr<GroupClient> group) : group_(std::move(group)) { \
      assert(group_ != nullptr);                                                               \
    }                                                                                          \
    const std::shared_ptr<GroupClient>& Client() const { return group_; }                      \
    std::shared_ptr<platform::kube::RestClient> RESTClient() const {                           \
      return group_->RESTClient();                                                             \
    }                                                                                          \
    VELMORA_RESOURCES_##accessor(VELMORA_RESOURCE_ACCESSOR)                                    \
                                                                                               \
        private : std::shared_ptr<GroupClient> group_;                                         \
  };

// These classes have to be defined before the clientset façades below, whose group accessors
// return them by value. They all land in one namespace, so a group accessor must be unique across
// the four lists, not just within its own; a repeated one would define the same class twice.
VELMORA_KUBE_GROUPS(VELMORA_GROUP_FACADE)
VELMORA_VELMORA_GROUPS(VELMORA_GROUP_FACADE)
VELMORA_APISERVER_GROUPS(VELMORA_GROUP_FACADE)
VELMORA_OPENREPORTS_GROUPS(VELMORA_GROUP_FACADE)

#define VELMORA_GROUP_ENUM(accessor, api_group, api_version) accessor,
#define VELMORA_GROUP_ACCESSOR(accessor, api_group, api_version)                  \
  accessor##Client accessor() const {                                             \
    return accessor##Client(impl_->Group(static_cast<size_t>(Groups::accessor))); \
  }

// NewForConfig copies the configuration, gives it the default user agent when it has none and
// calls NewForConfigAndClient, which applies the rate-limit rule of NewClientsetForConfigAndClient.
#define VELMORA_CLIENTSET_FACADE(name, table, groups)                                    \
  class name {                                                                           \
   public:                                                                               \
    enum class Groups : size_t { groups(VELMORA_GROUP_ENUM) };                           \
    explicit name(std::shared_ptr<Clientset> impl) : impl_(std::move(impl)) {            \
      assert(impl_ != nullptr && &impl_->Table() == &table());                           \
    }                                                                                    \
    static Result<name> NewForConfig(const platform::kube::RestConfig& config) {         \
      auto impl = NewClientsetForConfig(table(), config);                                \
      if (!impl) {                                                                       \
        return Fail(impl.error());                                                       \
      }                                                                                  \
      return name(std::move(*impl));                                                     \
    }                                                                                    \
    static Result<name> NewForConfigAndClient(                                           \
        const platform::kube::RestConfig& config,                                        \
        std::shared_ptr<platform::kube::Transport> transport) {                          \
      auto impl = NewClientsetForConfigAndClient(table(), config, std::move(transport)); \
      if (!impl) {                                                                       \
        return Fail(impl.error());                                                       \
      }                                                                                  \
      return name(std::move(*impl));                                                     \
    }                                                                                    \
    const std::shared_ptr<Clientset>& Impl() const { return impl_; }                     \
    std::shared_ptr<DiscoveryInterface> Discovery() const { return impl_->Discovery(); } \
    groups(VELMORA_GROUP_ACCESSOR)                                                       \
                                                                                         \
        private : std::shared_ptr<Clientset> impl_;                                      \
  };

// The Kubernetes clientset (every built-in group/version).
VELMORA_CLIENTSET_FACADE(KubeClientset, KubeTable, VELMORA_KUBE_GROUPS)
// The typed clientset of the engine's API groups.
VELMORA_CLIENTSET_FACADE(VelmoraClientset, VelmoraTable, VELMORA_VELMORA_GROUPS)
// The API-extensions clientset (custom resource definitions).
VELMORA_CLIENTSET_FACADE(ApiserverClientset, ApiserverTable, VELMORA_APISERVER_GROUPS)
// The Open Reports clientset (openreports.io reports).
VELMORA_CLIENTSET_FACADE(OpenReportsClientset, OpenReportsTable, VELMORA_OPENREPORTS_GROUPS)

#undef VELMORA_RESOURCE_ENUM
#undef VELMORA_RESOURCE_ACCESSOR_NAMESPACED
#undef VELMORA_RESOURCE_ACCESSOR_CLUSTER
#undef VELMORA_RESOURCE_ACCESSOR
#undef VELMORA_GROUP_FACADE
#undef VELMORA_GROUP_ENUM
#undef VELMORA_GROUP_ACCESSOR
#undef VELMORA_CLIENTSET_FACADE

}  // namespace velmora::pkg::clients
