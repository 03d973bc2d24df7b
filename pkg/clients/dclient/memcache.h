#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json_fwd.hpp>
#include <string>
#include <vector>

#include "pkg/clients/discovery.h"
#include "platform/base/context.h"
#include "platform/base/result.h"

namespace velmora::pkg::clients::dclient {

// What a question for groups and resources found. `failed` holds each group/version whose
// resources could not be read, with its error; `error` is set when anything failed (the group
// list itself, or some group/versions, the lists of the others still being given).
struct CachedResources {
  std::vector<APIGroup> groups;
  std::vector<APIResourceList> resources;
  std::map<std::string, Error> failed;  // group/version -> its error
  Error error;
};

// Keeps the server's discovery documents in memory: the first question fetches every group and
// each of their group/versions, later questions are answered from memory until Invalidate. A
// group/version that failed stays failed until the next invalidation, so a server whose metrics
// group never answers is not asked again on every question. A fill whose group list fails keeps
// nothing and leaves the cache not fresh, so the next question fetches again.
class MemCacheClient {
 public:
  // Fetches go through `delegate` (with its instrumentation) and end when ctx ends.
  MemCacheClient(std::shared_ptr<DiscoveryInterface> delegate, Context ctx);

  // Every version of every group, in the server's order.
  CachedResources ServerGroupsAndResources();
  // For each group its resources at the preferred version, then those only other versions
  // serve; subresources left out.
  CachedResources ServerPreferredResources();
  // The OpenAPI v2 document: fetched at the first question, then answered from memory until
  // Invalidate. A failed fetch is not kept, so the next question asks again.
  Result<nlohmann::json> OpenAPISchema();

  // Filled since the last invalidation.
  bool Fresh() const;
  void Invalidate();

  const std::shared_ptr<DiscoveryInterface>& Delegate() const { return delegate_; }

 private:
  struct Snapshot;
  std::shared_ptr<const Snapshot> Fill();

  const std::shared_ptr<DiscoveryInterface> delegate_;
  const Context ctx_;

  // Serialises fills, so that concurrent first questions fetch once.
  std::mutex fill_mu_;
  mutable std::mutex mu_;
  std::shared_ptr<const Snapshot> snapshot_;       // guarded by mu_; null until filled
  uint64_t generation_ = 0;                        // guarded by mu_; counts invalidations
  std::shared_ptr<const nlohmann::json> openapi_;  // guarded by mu_; null until fetched
};

}  // namespace velmora::pkg::clients::dclient
