/*
 * Keeps one shared informer per resource descriptor, so that all who ask for a resource use the
 * same cache and watch. InformerFor creates informers without starting them, Start runs those not
 * yet started, and WaitForCacheSync reports on the started ones. One mutex guards the list; an
 * informer first requested after Start needs another Start call.
 */
#include "platform/kube/informer/factory.h"

namespace velmora::platform::kube::informer {

SharedInformerFactory::SharedInformerFactory(ResourceClientFactory clients, std::string ns,
                                             Duration resync_period, TweakListOptions tweak)
    : clients_(std::move(clients)),
      namespace_(std::move(ns)),
      resync_period_(resync_period),
      tweak_(std::move(tweak)) {}

std::shared_ptr<SharedIndexInformer> SharedInformerFactory::InformerFor(
    const ResourceDescriptor& descriptor) {
  std::lock_guard lock(mu_);
  for (const Entry& entry : informers_) {
    if (entry.informer->Descriptor() == descriptor) {
      return entry.informer;
    }
  }
  InformerOptions options;
  options.resync_period = resync_period_;
  options.indexers.emplace(std::string(kNamespaceIndex), MetaNamespaceIndexFunc);
  auto informer = std::make_shared<SharedIndexInformer>(
      NewListWatchFromClient(clients_(descriptor, namespace_), tweak_), std::move(options));
  informers_.push_back({informer, false});
  return informer;
}

void SharedInformerFactory::Start(const Context& ctx) {
  std::lock_guard lock(mu_);
  for (Entry& entry : informers_) {
    // The flag lets Start be called repeatedly without starting an informer twice.
    if (!entry.started) {
      entry.informer->Start(ctx);
      entry.started = true;
    }
  }
}

std::map<std::string, bool> SharedInformerFactory::WaitForCacheSync(const Context& ctx) {
  // The started informers are copied under the lock and waited for without it, so a slow sync does
  // not block InformerFor or Start.
  std::vector<std::shared_ptr<SharedIndexInformer>> started;
  {
    std::lock_guard lock(mu_);
    for (const Entry& entry : informers_) {
      if (entry.started) {
        started.push_back(entry.informer);
      }
    }
  }
  std::map<std::string, bool> result;
  for (const auto& informer : started) {
    // Results are keyed by object type, and informers are waited for one after another.
    result[informer->ObjectType()] =
        informer::WaitForCacheSync(ctx, {[&informer] { return informer->HasSynced(); }});
  }
  return result;
}

}  // namespace velmora::platform::kube::informer
