/*
 * Builds informers that cache one ConfigMap or Secret, and starts and awaits groups of informers
 * or of factories. A cache fills only once its informer runs, so starting must come before
 * waiting; the combined calls keep that order. No state is kept here: the caller owns the
 * informers, and ctx bounds both their running and the wait.
 */
#include "pkg/informers/informers.h"

namespace velmora::pkg::informers {

namespace kinformer = platform::kube::informer;

namespace {

const platform::kube::ResourceDescriptor kConfigMaps{"", "v1", "configmaps", "ConfigMap", true};
const platform::kube::ResourceDescriptor kSecrets{"", "v1", "secrets", "Secret", true};

// Shared by both kinds, which differ only in the descriptor. The descriptor goes to the client and
// to the lister, so both speak of the same resource.
std::shared_ptr<singleObjectInformer> NewSingleObject(const ResourceClientFactory& clients,
                                                      const platform::kube::ResourceDescriptor& d,
                                                      std::string_view ns, std::string_view name,
                                                      Duration resync) {
  kinformer::InformerOptions options;
  options.resync_period = resync;
  options.indexers.emplace(std::string(kinformer::kNamespaceIndex),
                           kinformer::MetaNamespaceIndexFunc);
  auto shared = kinformer::NewSingleObjectInformer(clients(d, std::string(ns)), name, options);
  // The lister takes the indexer before shared is moved from in the next statement.
  kinformer::Lister lister(shared->GetIndexer(), d);
  return std::make_shared<singleObjectInformer>(std::move(shared), std::move(lister));
}

}  // namespace

std::shared_ptr<configMapInformer> NewConfigMapInformer(const ResourceClientFactory& clients,
                                                        std::string_view ns, std::string_view name,
                                                        Duration resync) {
  return NewSingleObject(clients, kConfigMaps, ns, name, resync);
}

std::shared_ptr<secretInformer> NewSecretInformer(const ResourceClientFactory& clients,
                                                  std::string_view ns, std::string_view name,
                                                  Duration resync) {
  return NewSingleObject(clients, kSecrets, ns, name, resync);
}

void StartInformers(const Context& ctx, const Informers& informers) {
  for (const auto& i : informers) {
    i->Informer()->Start(ctx);
  }
}

bool WaitForCacheSync(const Context& ctx, const logging::Logger&, const Informers& informers) {
  std::vector<std::function<bool()>> synced;
  for (const auto& i : informers) {
    // Each check holds its own reference to the informer, so it stays valid apart from the list it
    // came from.
    synced.push_back([shared = i->Informer()] { return shared->HasSynced(); });
  }
  return kinformer::WaitForCacheSync(ctx, synced);
}

bool StartInformersAndWaitForCacheSync(const Context& ctx, const logging::Logger& logger,
                                       const Informers& informers) {
  // This thread would only wait: it makes the last informer's first list itself, while the
  // others list on their own threads.
  for (size_t i = 0; i < informers.size(); ++i) {
    // With three informers, 0 and 1 get Start and 2 gets StartAfterListing; a single informer
    // lists on this thread, and an empty list starts nothing.
    if (i + 1 < informers.size()) {
      informers[i]->Informer()->Start(ctx);
    } else {
      informers[i]->Informer()->StartAfterListing(ctx);
    }
  }
  return WaitForCacheSync(ctx, logger, informers);
}

void StartInformers(const Context& ctx, const Factories& factories) {
  for (const auto& factory : factories) {
    factory->Start(ctx);
  }
}

bool WaitForCacheSync(const Context& ctx, const logging::Logger& logger,
                      const Factories& factories) {
  // A failure does not end the loop: later factories are still waited for, so the log names each
  // type that did not sync.
  bool all = true;
  for (const auto& factory : factories) {
    for (const auto& [type, synced] : factory->WaitForCacheSync(ctx)) {
      if (!synced) {
        // The empty Error leaves the "error" field out of the log line; the type alone tells what
        // failed.
        logger.Error(Error(), "failed to wait for cache sync", "type", type);
        all = false;
      }
    }
  }
  return all;
}

bool StartInformersAndWaitForCacheSync(const Context& ctx, const logging::Logger& logger,
                                       const Factories& factories) {
  // Unlike the overload for informers, no list is made on this thread.
  StartInformers(ctx, factories);
  return WaitForCacheSync(ctx, logger, factories);
}

}  // namespace velmora::pkg::informers
