#pragma once

#include <memory>

#include "pkg/clients/typed.h"
#include "platform/base/context.h"
#include "platform/base/duration.h"
#include "platform/base/result.h"
#include "platform/kube/dynamic/dynamic.h"
#include "platform/kube/metadata/metadata.h"

namespace velmora::pkg::clients::dclient {

// The engine's dynamic resource client: reaches objects of any kind through the dynamic client.
// For now it hands out the clients it wraps; resolving kinds through cached discovery comes with
// the discovery cache.
class Interface {
 public:
  virtual ~Interface() = default;
  virtual std::shared_ptr<platform::kube::dynamic::Interface> GetDynamicInterface() const = 0;
  virtual const KubeClientset& GetKubeClient() const = 0;
  virtual EventsV1Client GetEventsInterface() const = 0;
};

// Builds the client; it does not talk to the cluster and never fails.
Result<std::shared_ptr<Interface>> NewClient(
    const Context& ctx, std::shared_ptr<platform::kube::dynamic::Interface> dyn, KubeClientset kube,
    Duration resync, bool crd_watcher,
    std::shared_ptr<platform::kube::metadata::Interface> metadata);

}  // namespace velmora::pkg::clients::dclient
