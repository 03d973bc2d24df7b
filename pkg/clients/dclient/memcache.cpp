/*
 * Answers discovery questions from one shared snapshot, which Fill builds through the delegate and
 * Invalidate drops. The two list methods take the snapshot from Fill and copy out of it without
 * holding a lock; the OpenAPI document is cached apart from it, under the same mutex. Both caches
 * compare a generation number taken before the fetch with the one after it. Where both locks are
 * needed, fill_mu_ is taken before mu_.
 */
#include "pkg/clients/dclient/memcache.h"

#include <nlohmann/json.hpp>
#include <set>
#include <utility>

namespace velmora::pkg::clients::dclient {

// Handed out as pointer to const, so a reader may go on using its snapshot after Invalidate has
// dropped the cache's reference.
struct MemCacheClient::Snapshot {
  std::vector<APIGroup> groups;
  // Per group/version, in the order of `groups`: its list, or the error of fetching it.
  std::vector<std::pair<std::string, Result<APIResourceList>>> lists;
  Error groups_error;  // set when the group list itself failed; nothing else is then held
};

namespace {

// An empty map gives the empty Error, which callers test as "nothing failed"; otherwise the errors
// are joined in the map's key order.
Error Incomplete(const std::map<std::string, Error>& failed) {
  if (failed.empty()) {
    return {};
  }
  std::vector<Error> parts;
  for (const auto& [gv, err] : failed) {
    parts.push_back(Wrap(err, gv));
  }
  return Wrap(Join(parts), "unable to retrieve the complete list of server APIs");
}

}  // namespace

MemCacheClient::MemCacheClient(std::shared_ptr<DiscoveryInterface> delegate, Context ctx)
    : delegate_(std::move(delegate)), ctx_(std::move(ctx)) {}

bool MemCacheClient::Fresh() const {
  std::lock_guard lock(mu_);
  return snapshot_ != nullptr;
}

// The generation rises under the same lock that clears the caches, so a fetch already under way
// can tell that its answer is outdated.
void MemCacheClient::Invalidate() {
  std::lock_guard lock(mu_);
  snapshot_.reset();
  openapi_.reset();
  ++generation_;
}

std::shared_ptr<const MemCacheClient::Snapshot> MemCacheClient::Fill() {
  {
    std::lock_guard lock(mu_);
    if (snapshot_) {
      return snapshot_;
    }
  }
  // mu_ is free during the requests, so Fresh and Invalidate never wait for the server. The
  // snapshot is looked up again below because another caller may have filled it while this one
  // waited here.
  std::lock_guard fill(fill_mu_);
  uint64_t generation = 0;
  {
    std::lock_guard lock(mu_);
    if (snapshot_) {
      return snapshot_;
    }
    generation = generation_;
  }
  auto snap = std::make_shared<Snapshot>();
  auto groups = delegate_->ServerGroups(ctx_);
  if (!groups) {
    snap->groups_error = groups.error();
    // Returned without being stored, so only this caller sees the error.
    return snap;
  }
  snap->groups = std::move(*groups);
  for (const APIGroup& group : snap->groups) {
    for (const GroupVersionForDiscovery& gv : group.versions) {
      snap->lists.emplace_back(gv.group_version,
                               delegate_->ServerResourcesForGroupVersion(ctx_, gv.group_version));
    }
  }
  std::lock_guard lock(mu_);
  // An invalidation during the fetch means the server changed meanwhile: the answer goes to the
  // caller that asked, but the next question fetches again.
  if (generation == generation_) {
    // For example, a fill that began at generation 3 and finds 4 here leaves snapshot_ null.
    snapshot_ = snap;
  }
  return snap;
}

CachedResources MemCacheClient::ServerGroupsAndResources() {
  std::shared_ptr<const Snapshot> snap = Fill();
  CachedResources out;
  if (snap->groups_error) {
    out.error = snap->groups_error;
    return out;
  }
  out.groups = snap->groups;
  for (const auto& [gv, list] : snap->lists) {
    if (list) {
      out.resources.push_back(*list);
    } else {
      out.failed.emplace(gv, list.error());
    }
  }
  out.error = Incomplete(out.failed);
  return out;
}

CachedResources MemCacheClient::ServerPreferredResources() {
  std::shared_ptr<const Snapshot> snap = Fill();
  CachedResources out;
  if (snap->groups_error) {
    out.error = snap->groups_error;
    return out;
  }
  out.groups = snap->groups;
  auto find = [&](const std::string& gv) -> const Result<APIResourceList>* {
    for (const auto& [name, list] : snap->lists) {
      if (name == gv) {
        return &list;
      }
    }
    return nullptr;
  };
  for (const APIGroup& group : snap->groups) {
    // Starts empty for each group, so equal resource names in different groups are both kept.
    std::set<std::string> seen;
    for (const GroupVersionForDiscovery* gv : PreferredVersionsFirst(group)) {
      const Result<APIResourceList>* list = find(gv->group_version);
      if (list == nullptr) {
        continue;
      }
      // A failed version adds no names to `seen`, so the group's other versions can still supply
      // those resources.
      if (!*list) {
        out.failed.emplace(gv->group_version, list->error());
        continue;
      }
      APIResourceList kept = KeepPreferred(**list, seen);
      if (!kept.resources.empty()) {
        out.resources.push_back(std::move(kept));
      }
    }
  }
  out.error = Incomplete(out.failed);
  return out;
}

Result<nlohmann::json> MemCacheClient::OpenAPISchema() {
  uint64_t generation = 0;
  {
    std::lock_guard lock(mu_);
    if (openapi_) {
      return *openapi_;
    }
    generation = generation_;
  }
  Result<nlohmann::json> doc = delegate_->OpenAPISchema(ctx_);
  if (!doc) {
    return doc;
  }
  // The copy is made before the lock is taken, which keeps the time under mu_ short.
  auto kept = std::make_shared<const nlohmann::json>(*doc);
  std::lock_guard lock(mu_);
  // Fetched across an invalidation: answered, but not kept.
  if (generation == generation_) {
    openapi_ = std::move(kept);
  }
  return doc;
}

}  // namespace velmora::pkg::clients::dclient
