#pragma once

#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "pkg/logging/logging.h"
#include "platform/base/context.h"
#include "platform/base/duration.h"
#include "platform/kube/informer/factory.h"
#include "platform/kube/informer/informer.h"
#include "platform/kube/informer/store.h"

namespace velmora::pkg::informers {

using platform::kube::informer::ResourceClientFactory;
using platform::kube::informer::SharedIndexInformer;
using platform::kube::informer::SharedInformerFactory;

// Anything that holds a shared informer.
class informer {
 public:
  virtual ~informer() = default;
  virtual std::shared_ptr<SharedIndexInformer> Informer() const = 0;
};

// An informer of one named object of a kind and the lister over its cache.
class singleObjectInformer : public informer {
 public:
  singleObjectInformer(std::shared_ptr<SharedIndexInformer> informer,
                       platform::kube::informer::Lister lister)
      : informer_(std::move(informer)), lister_(std::move(lister)) {}

  std::shared_ptr<SharedIndexInformer> Informer() const override { return informer_; }
  const platform::kube::informer::Lister& Lister() const { return lister_; }

 private:
  std::shared_ptr<SharedIndexInformer> informer_;
  platform::kube::informer::Lister lister_;
};

using configMapInformer = singleObjectInformer;
using secretInformer = singleObjectInformer;

// Informers of exactly one ConfigMap or Secret of the namespace: their lists and watches select
// the name, so no other object of the namespace is ever cached. The cache has the index
// "namespace".
std::shared_ptr<configMapInformer> NewConfigMapInformer(const ResourceClientFactory& clients,
                                                        std::string_view ns, std::string_view name,
                                                        Duration resync);
std::shared_ptr<secretInformer> NewSecretInformer(const ResourceClientFactory& clients,
                                                  std::string_view ns, std::string_view name,
                                                  Duration resync);

using Informers = std::vector<std::shared_ptr<const informer>>;

// Runs each informer on a task of its own until ctx ends.
void StartInformers(const Context& ctx, const Informers& informers);
// True once every cache has synced; false when ctx ends first.
bool WaitForCacheSync(const Context& ctx, const logging::Logger& logger,
                      const Informers& informers);
bool StartInformersAndWaitForCacheSync(const Context& ctx, const logging::Logger& logger,
                                       const Informers& informers);

using Factories = std::vector<std::shared_ptr<SharedInformerFactory>>;

// Starts the informers requested from each factory.
void StartInformers(const Context& ctx, const Factories& factories);
// Waits for every factory in order; logs each object type that did not sync. True only when all
// synced.
bool WaitForCacheSync(const Context& ctx, const logging::Logger& logger,
                      const Factories& factories);
bool StartInformersAndWaitForCacheSync(const Context& ctx, const logging::Logger& logger,
                                       const Factories& factories);

}  // namespace velmora::pkg::informers
