/*
 * Turns group, version, kind and resource questions into answers taken from discovery lists held
 * by a shared memory cache. The public lookups run a single-attempt helper, and when it fails they
 * may invalidate the cache and run it once more; pattern search also repeats on an empty result,
 * while the exact lookups repeat only if the cache is not fresh. The helpers pass discovery errors
 * through one screening step, which lets partial results through. Custom resource definition
 * events log the change, invalidate the cache and then run the registered callbacks, in that
 * order. The callback list is the state guarded here; the lists themselves live in the cache.
 */
#include "pkg/clients/dclient/discovery.h"

#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <mutex>
#include <nlohmann/json.hpp>
#include <utility>

#include "ext/wildcard/wildcard.h"
#include "pkg/clients/dclient/log.h"
#include "pkg/utils/kube/kube.h"

namespace velmora::pkg::clients::dclient {

using platform::apimachinery::GroupVersion;
using platform::apimachinery::GroupVersionKind;
using platform::apimachinery::GroupVersionResource;
using platform::apimachinery::ParseGroupVersion;

platform::apimachinery::GroupVersionResource TopLevelApiDescription::GroupVersionResource() const {
  return {GroupVersion.group, GroupVersion.version, Resource};
}

platform::apimachinery::GroupVersionKind TopLevelApiDescription::GroupVersionKind() const {
  return {GroupVersion.group, GroupVersion.version, Kind};
}

std::string TopLevelApiDescription::ResourceSubresource() const {
  return SubResource.empty() ? Resource : Resource + "/" + SubResource;
}

// The copy keeps the parent's group/version, kind and resource, so a subresource entry is keyed by
// its parent's identity and not by its own kind: deployments/scale stays under kind Deployment
// although it serves Scale.
TopLevelApiDescription TopLevelApiDescription::WithSubResource(std::string_view subresource) const {
  TopLevelApiDescription copy = *this;
  copy.SubResource = std::string(subresource);
  return copy;
}

namespace {

const Error& ResourceNotFound() {
  static const Error err("resource not found");
  return err;
}

// The group/version a resource of a list belongs to: its own group (with its own version) when
// set, its own version alone (the core group) when only that is set, else the list's.
GroupVersion Effective(const APIResource& resource, std::string_view list_gv) {
  // A scale subresource in the list apps/v1 that names group autoscaling and version v1 gives
  // autoscaling/v1. One that names neither gives apps/v1.
  std::string text;
  if (!resource.group.empty()) {
    text = resource.group + "/" + resource.version;
  } else if (!resource.version.empty()) {
    text = resource.version;
  } else {
    text = std::string(list_gv);
  }
  auto gv = ParseGroupVersion(text);
  // Text that does not parse gives an empty group and version instead of an error, so callers get
  // no failure signal from here.
  return gv ? *gv : GroupVersion{};
}

// Takes the resource by value, so the filled-in group and version change the caller's copy and not
// the entry in the list being walked.
APIResource TakeEffective(APIResource resource, std::string_view list_gv) {
  GroupVersion gv = Effective(resource, list_gv);
  resource.group = std::move(gv.group);
  resource.version = std::move(gv.version);
  return resource;
}

bool IsSubresource(const APIResource& resource) {
  return resource.name.find('/') != std::string::npos;
}

// An empty pattern means any group/version and must be tested first, before the pattern reaches
// the matcher.
bool MatchesGroupVersion(std::string_view pattern, std::string_view group_version) {
  return pattern.empty() || utils::kube::GroupVersionMatches(pattern, group_version);
}

logging::RawJSON ResourceValue(const APIResource& r) {
  nlohmann::json doc = {{"name", r.name},
                        {"singularName", r.singular_name},
                        {"namespaced", r.namespaced},
                        {"group", r.group},
                        {"version", r.version},
                        {"kind", r.kind},
                        {"verbs", r.verbs}};
  return logging::RawJSON{doc.dump()};
}

std::string GVRText(const GroupVersionResource& gvr) { return gvr.String(); }

// The case is recognised by message text, so this depends on the wording of the error raised
// during discovery.
bool IsEmptyResponse(const Error& err) {
  return err.message().find("Got empty response for") != std::string::npos;
}

// Selects the log level when the server cannot handle the request yet: an error line for pattern
// search, verbosity 3 for the other lookups. The outcome is the same for both.
enum class Caller { kFindResources, kResolve };

// Decides whether an error of a question for all groups and resources ends the work. Failed
// group/versions are logged and the lists that arrived are used; an aggregated API server that
// is not ready yet does not stop the work either.
Error Screen(const CachedResources& found, Caller caller) {
  // An empty Error as the result means the caller goes on with whatever lists are in `found`,
  // which may be none; the lookup then ends in its own "not found" error.
  const Error& err = found.error;
  if (!err || IsEmptyResponse(err)) {
    return {};
  }
  // Tested before the remaining message checks, so once failed group/versions are recorded, the
  // overall error no longer stops the work. If x.example.io/v1 fails, a Pod from v1 still
  // resolves.
  if (!found.failed.empty()) {
    for (const auto& [gv, cause] : found.failed) {
      // A group/version that cannot be parsed counts as an empty group and is therefore logged at
      // error level with the non-metrics groups.
      auto parsed = ParseGroupVersion(gv);
      const std::string group = parsed ? parsed->group : std::string();
      if (group == "custom.metrics.k8s.io" || group == "metrics.k8s.io" ||
          group == "external.metrics.k8s.io") {
        kLogger.V(3).Info("failed to retrieve metrics API group", "gv", gv);
      } else {
        kLogger.Error(cause, "failed to retrieve API group", "gv", gv);
      }
    }
    return {};
  }
  if (err.message().find("the server is currently unable to handle the request") !=
      std::string::npos) {
    if (caller == Caller::kFindResources) {
      kLogger.Error(err, "failed to find preferred resource version");
    } else {
      kLogger.V(3).Info("failed to find preferred resource version", "error", err.message());
    }
    return {};
  }
  kLogger.Error(err, "failed to find preferred resource version");
  return err;
}

// The resource named `name` in the list of `gv`, with its own group and version when it names
// them, else its list's.
Result<GroupVersionKind> FindByName(const std::vector<APIResourceList>& lists,
                                    const GroupVersion& gv, std::string_view name,
                                    APIResource* found = nullptr) {
  // Lists are walked in order and the first name match wins. A list whose group/version does not
  // parse ends the search with that error if it comes before the match.
  for (const APIResourceList& list : lists) {
    auto list_gv = ParseGroupVersion(list.group_version);
    if (!list_gv) {
      return Fail(list_gv.error());
    }
    if (*list_gv != gv) {
      continue;
    }
    for (const APIResource& resource : list.resources) {
      if (resource.name != name) {
        continue;
      }
      // The resource is handed out as listed, so its group and version may be empty even though
      // the returned kind has them filled in.
      if (found != nullptr) {
        *found = resource;
      }
      if (!resource.group.empty() || !resource.version.empty()) {
        return GroupVersionKind{resource.group, resource.version, resource.kind};
      }
      return GroupVersionKind{list_gv->group, list_gv->version, resource.kind};
    }
  }
  return Fail(Error::Format("resource {} not found in group {}", name, gv.String()));
}

// Keeps the list's group/version beside the resource because the resource's own fields have been
// overwritten with the effective ones. For deployments/scale these are apps/v1 and autoscaling/v1,
// and the parent has to be sought under apps/v1.
struct Candidate {
  APIResource apiResource;
  std::string listGV;
};

void LogMatched(const APIResource& resource, std::string_view kind) {
  kLogger.V(6).Info("matched API resource to kind", "apiResource", ResourceValue(resource), "kind",
                    kind);
}

// Expects a resource that went through TakeEffective: the resource to call is built from its group
// and version fields, which would otherwise be empty for entries relying on their list.
ResolvedKind Resolved(const APIResource& resource, std::optional<APIResource> parent = {}) {
  return ResolvedKind{resource, std::move(parent),
                      GroupVersionResource{resource.group, resource.version, resource.name}};
}

}  // namespace

ServerResources::ServerResources(std::shared_ptr<MemCacheClient> cached)
    : cached_(std::move(cached)) {}

Result<nlohmann::json> ServerResources::OpenAPISchema() { return cached_->OpenAPISchema(); }

Result<ResourceMap> ServerResources::FindResources(std::string_view group, std::string_view version,
                                                   std::string_view kind,
                                                   std::string_view subresource) {
  auto found = Search(group, version, kind, subresource);
  // An error and an empty map both lead to the second attempt. Freshness is not consulted here, so
  // a pattern that matches nothing costs an invalidation and a refill before it is reported.
  if (found && !found->empty()) {
    return found;
  }
  cached_->Invalidate();
  found = Search(group, version, kind, subresource);
  if (!found) {
    return found;
  }
  // An empty map becomes an error, so a successful result holds at least one entry.
  if (found->empty()) {
    return Fail(ResourceNotFound());
  }
  return found;
}

// Works in two passes over one snapshot: the first collects main resources that match the
// patterns, the second attaches subresources to them. The kind pattern is thus applied to the
// parent, and a subresource's own kind is not compared.
Result<ResourceMap> ServerResources::Search(std::string_view group, std::string_view version,
                                            std::string_view kind, std::string_view subresource) {
  CachedResources all = cached_->ServerGroupsAndResources();
  if (Error err = Screen(all, Caller::kFindResources)) {
    return Fail(err);
  }
  ResourceMap main;
  // The main entries in discovery order, each with the group/version of its list.
  std::vector<std::pair<TopLevelApiDescription, GroupVersion>> order;
  // The map sorts by key and loses discovery order, which the fallback choice of a parent needs;
  // `order` preserves it.
  for (const APIResourceList& list : all.resources) {
    auto gv = ParseGroupVersion(list.group_version);
    if (!gv) {
      return Fail(gv.error());
    }
    for (const APIResource& resource : list.resources) {
      if (IsSubresource(resource)) {
        continue;
      }
      // The patterns are tested against the resource's own group and version where set, while the
      // key built below carries the list's.
      const std::string& g = resource.group.empty() ? gv->group : resource.group;
      const std::string& v = resource.version.empty() ? gv->version : resource.version;
      if (!ext::wildcard::Match(group, g) || !ext::wildcard::Match(version, v) ||
          !ext::wildcard::Match(kind, resource.kind)) {
        continue;
      }
      TopLevelApiDescription key{*gv, resource.kind, resource.name, ""};
      // On a duplicate key the first entry stays, and `order` grows only on a real insertion, so
      // both hold the same set.
      if (main.emplace(key, resource).second) {
        order.emplace_back(std::move(key), *gv);
      }
    }
  }
  if (subresource.empty()) {
    return main;
  }
  ResourceMap subs;
  for (const APIResourceList& list : all.resources) {
    auto gv = ParseGroupVersion(list.group_version);
    if (!gv) {
      return Fail(gv.error());
    }
    for (const APIResource& resource : list.resources) {
      auto matches = [&](const TopLevelApiDescription& key) {
        return ext::wildcard::Match(fmt::format("{}/{}", key.Resource, subresource), resource.name);
      };
      // A parent of the subresource's own group/version first; only when none of them matches,
      // the first matching parent in discovery order.
      const TopLevelApiDescription* parent = nullptr;
      // Without this first look, deployments/scale of extensions/v1beta1 would be attached to the
      // apps/v1 parent. Its key would then equal the one already stored and the entry would be
      // dropped.
      for (const auto& [key, key_gv] : order) {
        if (key_gv == *gv && matches(key)) {
          parent = &key;
          break;
        }
      }
      for (auto it = order.begin(); parent == nullptr && it != order.end(); ++it) {
        if (matches(it->first)) {
          parent = &it->first;
        }
      }
      if (parent == nullptr) {
        continue;
      }
      std::string_view name = resource.name;
      const size_t slash = name.find('/');
      // Takes the text between the first and second slash: "deployments/scale" gives "scale", and
      // "a/b/c" would give "b".
      std::string_view piece = slash == std::string_view::npos ? "" : name.substr(slash + 1);
      piece = piece.substr(0, piece.find('/'));
      subs.emplace(parent->WithSubResource(piece), resource);
    }
  }
  // Asking for everything returns main resources and subresources together. With any narrower kind
  // or subresource pattern the result holds subresources alone.
  if (kind == "*" && subresource == "*") {
    main.merge(subs);
    return main;
  }
  return subs;
}

Result<ResolvedKind> ServerResources::FindResource(std::string_view group_version,
                                                   std::string_view kind) {
  auto resolved = ResolveOnce(group_version, kind);
  // A failure from a fresh cache is taken as the answer. Freshness is read after the attempt
  // because the attempt itself may fill the cache.
  if (resolved || cached_->Fresh()) {
    return resolved;
  }
  cached_->Invalidate();
  return ResolveOnce(group_version, kind);
}

Result<ResolvedKind> ServerResources::ResolveOnce(std::string_view group_version,
                                                  std::string_view kind) {
  CachedResources preferred = cached_->ServerPreferredResources();
  CachedResources all = cached_->ServerGroupsAndResources();
  // The group/version text is validated here only when discovery reported an error, and a parse
  // failure is then returned ahead of the discovery error.
  if (all.error && !IsEmptyResponse(all.error)) {
    if (auto gv = ParseGroupVersion(group_version); !gv) {
      kLogger.Error(gv.error(), "failed to parse group/version", "groupVersion", group_version);
      return Fail(gv.error());
    }
    if (Error err = Screen(all, Caller::kResolve)) {
      return Fail(err);
    }
  }
  auto [base, sub] = utils::kube::SplitSubresource(kind);
  if (!sub.empty()) {
    // Resolves the base kind first to learn the resource name: "Pod/Status" needs "pods" before
    // "pods/status" can be looked for.
    auto parent = ResolveOnce(group_version, base);
    if (!parent) {
      kLogger.Error(parent.error(), "Unable to find parent resource", "kind", kind);
      return Fail(parent.error());
    }
    std::string lower = sub;
    // Only the subresource part is lowered. The unsigned char parameter matters because
    // std::tolower is undefined for negative values other than EOF.
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    const std::string wanted = parent->resource.name + "/" + lower;
    for (const APIResourceList& list : all.resources) {
      // Compares the list's group/version, not the resource's own. Deployment/scale asked for in
      // apps/v1 is found in that list and answers with autoscaling/v1.
      if (!MatchesGroupVersion(group_version, list.group_version)) {
        continue;
      }
      for (const APIResource& resource : list.resources) {
        if (resource.name != wanted) {
          continue;
        }
        LogMatched(resource, kind);
        ResolvedKind out =
            Resolved(TakeEffective(resource, list.group_version), std::move(parent->resource));
        kLogger.V(6).Info("gv with resource", "gvWithResource", GVRText(out.gvr));
        return out;
      }
    }
    return Fail(Error::Format("resource not found for kind {}", kind));
  }

  std::vector<Candidate> candidates;
  for (const APIResourceList& list : all.resources) {
    for (const APIResource& resource : list.resources) {
      if (resource.kind != kind && resource.singular_name != kind) {
        continue;
      }
      APIResource effective = TakeEffective(resource, list.group_version);
      // Here the effective group/version is compared, so a bare Scale from the apps/v1 list is a
      // candidate for autoscaling/v1.
      if (!MatchesGroupVersion(group_version,
                               GroupVersion{effective.group, effective.version}.String())) {
        continue;
      }
      candidates.push_back({std::move(effective), list.group_version});
    }
  }
  // The emptiness test is needed because std::all_of is true for an empty range, and the branch
  // below reads the first candidate.
  const bool only_subresources =
      !candidates.empty() && std::all_of(candidates.begin(), candidates.end(),
                                         [](auto& c) { return IsSubresource(c.apiResource); });
  if (only_subresources) {
    const Candidate& first = candidates.front();
    LogMatched(first.apiResource, kind);
    ResolvedKind out = Resolved(first.apiResource);
    kLogger.V(6).Info("gv with resource", "gvWithResource", GVRText(out.gvr));
    auto list_gv = ParseGroupVersion(first.listGV);
    if (!list_gv) {
      return Fail(Error::Format("failed to parse group version {}: {}", first.listGV,
                                list_gv.error().message()));
    }
    const std::string& name = first.apiResource.name;
    APIResource parent;
    // The parent's name is the part before the slash, looked up in the preferred lists under the
    // list's group/version: deployments/scale from apps/v1 leads to deployments in apps/v1. No
    // match there fails the whole resolution.
    auto found = FindByName(preferred.resources, *list_gv, name.substr(0, name.find('/')), &parent);
    if (!found) {
      return Fail(Error::Format("failed to find parent resource for subresource {}: {}", name,
                                found.error().message()));
    }
    kLogger.V(6).Info("parent API resource", "parentAPIResource", ResourceValue(parent));
    out.parent = std::move(parent);
    return out;
  }
  // With candidates present, at least one is a main resource at this point, so the loop returns.
  // The error after it is reached when there are no candidates.
  if (!group_version.empty() || candidates.empty()) {
    for (const Candidate& candidate : candidates) {
      if (IsSubresource(candidate.apiResource)) {
        continue;
      }
      LogMatched(candidate.apiResource, kind);
      ResolvedKind out = Resolved(candidate.apiResource);
      kLogger.V(6).Info("gv with resource", "groupVersionResource", GVRText(out.gvr));
      return out;
    }
    return Fail(Error::Format("kind '{}' not found in groupVersion '{}'", kind, group_version));
  }
  // No group/version was given, so the preferred lists decide. A Thing served as v1beta1 and v1,
  // with v1 preferred, resolves to v1 even if v1beta1 is discovered first.
  for (const APIResourceList& list : preferred.resources) {
    for (const APIResource& resource : list.resources) {
      if (resource.kind != kind && resource.singular_name != kind) {
        continue;
      }
      APIResource effective = TakeEffective(resource, list.group_version);
      LogMatched(effective, kind);
      return Resolved(effective);
    }
  }
  return Fail(Error::Format("kind '{}' not found in groupVersion '{}'", kind, group_version));
}

Result<GroupVersionResource> ServerResources::GetGVRFromGVK(const GroupVersionKind& gvk) {
  const std::string gv = GroupVersion{gvk.group, gvk.version}.String();
  auto resolved = FindResource(gv, gvk.kind);
  if (!resolved) {
    kLogger.Error(resolved.error(), "schema not found", "gvk", gvk.String());
    return Fail(resolved.error());
  }
  return resolved->gvr;
}

Result<GroupVersionKind> ServerResources::GetGVKFromGVR(const GroupVersionResource& gvr) {
  auto first = LookUpOnce(gvr);
  if (first || cached_->Fresh()) {
    return first;
  }
  cached_->Invalidate();
  auto second = LookUpOnce(gvr);
  // The second attempt counts only if it succeeds; otherwise the caller sees the first error.
  // FindResource differs and returns the second attempt's result.
  if (second) {
    return second;
  }
  return first;
}

Result<GroupVersionKind> ServerResources::LookUpOnce(const GroupVersionResource& gvr) {
  CachedResources all = cached_->ServerGroupsAndResources();
  if (Error err = Screen(all, Caller::kResolve)) {
    return Fail(err);
  }
  return FindByName(all.resources, gvr.ToGroupVersion(), gvr.resource);
}

void ServerResources::OnChanged(std::function<void()> callback) {
  std::unique_lock lock(mux_);
  callbacks_.push_back(std::move(callback));
}

void ServerResources::Changed(std::string_view event, const platform::kube::informer::Object& crd) {
  std::string name;
  std::string ns;
  // Without a metadata object the event is still handled, with an empty name and namespace in the
  // log.
  if (auto meta = crd.find("metadata"); meta != crd.end() && meta->is_object()) {
    name = meta->value("name", "");
    ns = meta->value("namespace", "");
  }
  kLogger.Info(fmt::format("CRD {}", event == "add"      ? "added"
                                     : event == "update" ? "updated"
                                                         : "deleted"),
               "name", name, "namespace", ns);
  // Must come before the callbacks, so that one which queries discovery does not get the documents
  // from before the change.
  cached_->Invalidate();
  kLogger.Info(fmt::format("Discovery cache invalidated after CRD {}", event));
  std::vector<std::function<void()>> callbacks;
  {
    std::shared_lock lock(mux_);
    // The callbacks run from a copy with the lock released. A callback may call OnChanged, which
    // takes the lock exclusively and would otherwise block on its own thread; what it registers
    // first runs at the next change.
    callbacks = callbacks_;
  }
  for (const auto& callback : callbacks) {
    callback();
  }
}

void ServerResources::OnCRDAdd(const platform::kube::informer::Object& crd) { Changed("add", crd); }

void ServerResources::OnCRDUpdate(const platform::kube::informer::Object&,
                                  const platform::kube::informer::Object& new_crd) {
  Changed("update", new_crd);
}

void ServerResources::OnCRDDelete(const platform::kube::informer::DeletedObject& crd) {
  // A deletion may arrive as a tombstone holding the last known object instead of the object
  // itself; both forms are unwrapped to the same handling.
  if (const auto* tombstone =
          std::get_if<platform::kube::informer::DeletedFinalStateUnknown>(&crd)) {
    Changed("delete", tombstone->obj);
  } else {
    Changed("delete", std::get<platform::kube::informer::Object>(crd));
  }
}

}  // namespace velmora::pkg::clients::dclient
