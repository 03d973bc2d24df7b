#pragma once

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/base/context.h"
#include "platform/kube/informer/informer.h"
#include "platform/kube/resource_client.h"

namespace velmora::platform::kube::informer {

// Makes the resource client of a kind in a namespace (empty: all namespaces).
using ResourceClientFactory = std::function<std::shared_ptr<ResourceClient>(
    const ResourceDescriptor& descriptor, const std::string& ns)>;

// Hands out one informer per kind, all limited to one namespace, with a common resync period
// and list-option tweak, and starts them together.
class SharedInformerFactory {
 public:
  SharedInformerFactory(ResourceClientFactory clients, std::string ns, Duration resync_period,
                        TweakListOptions tweak = {});
  // The informer of the kind, created on first request with the "namespace" index.
  std::shared_ptr<SharedIndexInformer> InformerFor(const ResourceDescriptor& descriptor);
  // Starts the informers requested so far that are not running yet; each runs until ctx ends or
  // its last holder lets it go.
  void Start(const Context& ctx);
  // Waits for the informers started so far; the result holds each one's object type
  // ("v1/Secret") and whether it synced before ctx ended.
  std::map<std::string, bool> WaitForCacheSync(const Context& ctx);

 private:
  struct Entry {
    std::shared_ptr<SharedIndexInformer> informer;
    bool started = false;
  };

  const ResourceClientFactory clients_;
  const std::string namespace_;
  const Duration resync_period_;
  const TweakListOptions tweak_;
  std::mutex mu_;
  std::vector<Entry> informers_;  // guarded by mu_
};

}  // namespace velmora::platform::kube::informer
