#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <string_view>
#include <vector>

#include "pkg/clients/discovery.h"
#include "pkg/clients/tables.h"
#include "platform/base/result.h"
#include "platform/kube/resource_client.h"
#include "platform/kube/rest_client.h"
#include "platform/kube/rest_config.h"
#include "platform/kube/transport.h"

namespace velmora::pkg::clients {

using platform::kube::ResourceClient;

// The client of one group/version. Instrumentation layers implement it around another
// GroupClient and wrap the resource clients it hands out.
class GroupClient {
 public:
  virtual ~GroupClient() = default;
  virtual const GroupRow& Group() const = 0;
  // A new client of Group().resources[index], bound to ns; ns is ignored for a cluster-wide
  // resource, and empty means all namespaces for a namespaced one.
  virtual std::shared_ptr<ResourceClient> Resource(size_t index, std::string_view ns) const = 0;
  // The raw REST client behind the group, never wrapped.
  virtual std::shared_ptr<platform::kube::RestClient> RESTClient() const = 0;
};

// A clientset: a discovery client and one client per group/version of its table.
// Instrumentation layers build a new Clientset from the layered members of another one.
class Clientset {
 public:
  virtual ~Clientset() = default;
  virtual const ClientsetTable& Table() const = 0;
  virtual std::shared_ptr<DiscoveryInterface> Discovery() const = 0;
  // The client of Table().groups[index].
  virtual std::shared_ptr<GroupClient> Group(size_t index) const = 0;
};

// A clientset holding the given members, never changed afterwards. groups[i] serves
// table.groups[i]; the sizes must agree.
std::shared_ptr<Clientset> NewStoredClientset(const ClientsetTable& table,
                                              std::shared_ptr<DiscoveryInterface> discovery,
                                              std::vector<std::shared_ptr<GroupClient>> groups);

// Builds the client of table.groups[index]; called at most once for each index.
using GroupBuilder = std::function<std::shared_ptr<GroupClient>(size_t index)>;

// A clientset whose group clients are built by `build` when first asked for, each once (also
// when several threads ask at the same time), and kept: every call for a group returns the same
// client.
std::shared_ptr<Clientset> NewLazyClientset(const ClientsetTable& table,
                                            std::shared_ptr<DiscoveryInterface> discovery,
                                            GroupBuilder build);

// The plain group client: resource clients of the generic REST implementation over client.
// Operations outside a resource's row fail with "operation not supported" without a request.
std::shared_ptr<GroupClient> NewRestGroupClient(const GroupRow& group,
                                                std::shared_ptr<platform::kube::RestClient> client);

// A resource client that forwards only the operations in `offered`; the others fail with an
// error that kube::IsMethodNotSupported recognises, without reaching inner.
std::shared_ptr<ResourceClient> RestrictOperations(std::shared_ptr<ResourceClient> inner,
                                                   OpSet offered);

inline constexpr std::string_view kBurstRequiredError =
    "burst is required to be greater than 0 when RateLimiter is not set and QPS is set to greater "
    "than 0";

// Builds the plain clientset of a table. The configuration is copied, never changed. When the
// copy has no rate limiter and a QPS above 0, it gets one token bucket (QPS, burst; a burst of
// 0 or less is kBurstRequiredError) that every group and the discovery client share; otherwise
// the rate-limit settings are kept as given. `transport`, when set, carries every request in
// place of one built from the configuration's transport settings.
Result<std::shared_ptr<Clientset>> NewClientsetForConfigAndClient(
    const ClientsetTable& table, const platform::kube::RestConfig& config,
    std::shared_ptr<platform::kube::Transport> transport);

// NewClientsetForConfigAndClient after giving a copy without a user agent the default one.
Result<std::shared_ptr<Clientset>> NewClientsetForConfig(const ClientsetTable& table,
                                                         const platform::kube::RestConfig& config);

}  // namespace velmora::pkg::clients
