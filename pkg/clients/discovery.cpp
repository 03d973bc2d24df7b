/*
 * Reads a Kubernetes API server's discovery documents over REST and turns their JSON into typed
 * groups, versions and resources. The discovery client first lists the groups, then requests one
 * resource list for each group/version, and caches nothing between calls. The parsers check the
 * type of each field they read and reject a whole document at its first malformed part. A failed
 * group list ends a combined query, whereas a failed resource list is noted and the rest is still
 * returned. The preferred-version helpers work on parsed data alone, without requests, so a cache
 * can apply them too.
 */
#include "pkg/clients/discovery.h"

#include <fmt/core.h>

#include <set>
#include <utility>

#include "platform/kube/errors.h"

namespace velmora::pkg::clients {
namespace {

using nlohmann::json;

// For example, "APIGroup", "versions" and "a list" give: APIGroup: field "versions" is not a list.
Error FieldError(std::string_view doc, std::string_view field, std::string_view want) {
  return Error::Format("{}: field \"{}\" is not {}", doc, field, want);
}

// Reads an optional text field; absent and null read as empty.
Error ReadString(const json& obj, std::string_view doc, const char* field, std::string& out) {
  // `obj` must be an object, which the callers check first. When the field is absent or null,
  // `out` is left untouched, so it reads as empty only because callers pass a fresh string.
  auto it = obj.find(field);
  if (it == obj.end() || it->is_null()) {
    return {};
  }
  if (!it->is_string()) {
    return FieldError(doc, field, "a string");
  }
  out = it->get<std::string>();
  return {};
}

// Appends to `out`, with absent and null adding nothing. On a wrong item the earlier ones stay in
// `out`, so callers give up the whole result on an error.
Error ReadStrings(const json& obj, std::string_view doc, const char* field,
                  std::vector<std::string>& out) {
  auto it = obj.find(field);
  if (it == obj.end() || it->is_null()) {
    return {};
  }
  if (!it->is_array()) {
    return FieldError(doc, field, "a list");
  }
  for (const json& item : *it) {
    if (!item.is_string()) {
      return FieldError(doc, field, "a list of strings");
    }
    out.push_back(item.get<std::string>());
  }
  return {};
}

// Both fields are optional here: a version without them parses to empty strings, and only a wrong
// type is an error.
Result<GroupVersionForDiscovery> ReadGroupVersion(const json& obj) {
  GroupVersionForDiscovery gv;
  if (!obj.is_object()) {
    return Fail(Error("APIGroup: a version is not an object"));
  }
  if (Error err = ReadString(obj, "APIGroup", "groupVersion", gv.group_version); err) {
    return Fail(err);
  }
  if (Error err = ReadString(obj, "APIGroup", "version", gv.version); err) {
    return Fail(err);
  }
  return gv;
}

// One malformed version fails the group.
Result<APIGroup> ReadAPIGroup(const json& obj) {
  if (!obj.is_object()) {
    return Fail(Error("APIGroupList: a group is not an object"));
  }
  APIGroup group;
  if (Error err = ReadString(obj, "APIGroup", "name", group.name); err) {
    return Fail(err);
  }
  if (auto it = obj.find("versions"); it != obj.end() && !it->is_null()) {
    if (!it->is_array()) {
      return Fail(FieldError("APIGroup", "versions", "a list"));
    }
    for (const json& v : *it) {
      auto gv = ReadGroupVersion(v);
      if (!gv) {
        return Fail(gv.error());
      }
      group.versions.push_back(std::move(*gv));
    }
  }
  // Without this field the preferred group/version stays empty, and PreferredVersionsFirst then
  // finds no named version to move to the front.
  if (auto it = obj.find("preferredVersion"); it != obj.end() && !it->is_null()) {
    auto gv = ReadGroupVersion(*it);
    if (!gv) {
      return Fail(gv.error());
    }
    group.preferred_version = std::move(*gv);
  }
  return group;
}

// A group/version as it appears in a discovery path: one or two path segments.
Result<std::string> DiscoveryPath(std::string_view group_version) {
  const size_t slash = group_version.find('/');
  // No slash means the core group, whose paths have their own root: "v1" becomes /api/v1, while
  // "apps/v1" is split at the slash and becomes /apis/apps/v1.
  if (slash == std::string_view::npos) {
    if (Error err = platform::kube::ValidatePathSegment("version", group_version); err) {
      return Fail(err);
    }
    return fmt::format("/api/{}", group_version);
  }
  const std::string_view group = group_version.substr(0, slash);
  const std::string_view version = group_version.substr(slash + 1);
  // The parts come from the server's own group list or from a caller, so each is checked before it
  // is put into a request path.
  if (Error err = platform::kube::ValidatePathSegment("group", group); err) {
    return Fail(err);
  }
  if (Error err = platform::kube::ValidatePathSegment("version", version); err) {
    return Fail(err);
  }
  return fmt::format("/apis/{}/{}", group, version);
}

// Shares the REST client of the discovery client that created it, and so may outlive that client.
class OpenAPIV3Client final : public OpenAPIV3Interface {
 public:
  explicit OpenAPIV3Client(std::shared_ptr<platform::kube::RestClient> client)
      : client_(std::move(client)) {}

  // Maps each path of the index to the URL the server gives for its schema. One entry without a
  // text URL fails the whole index.
  Result<std::map<std::string, std::string>> Paths(const Context& ctx) override {
    auto doc = client_->Get().AbsPath("/openapi/v3").DoJSON(ctx);
    if (!doc) {
      return Fail(doc.error());
    }
    // find on a JSON value that is not an object returns end(), so it may run before the type is
    // checked.
    const auto paths = doc->find("paths");
    if (!doc->is_object() || paths == doc->end() || !paths->is_object()) {
      return Fail(Error("OpenAPI v3 index: \"paths\" is not an object"));
    }
    std::map<std::string, std::string> out;
    for (const auto& [path, entry] : paths->items()) {
      const auto url = entry.is_object() ? entry.find("serverRelativeURL") : entry.end();
      if (!entry.is_object() || url == entry.end() || !url->is_string()) {
        return Fail(Error::Format("OpenAPI v3 index: path {:?} has no serverRelativeURL", path));
      }
      out.emplace(path, url->get<std::string>());
    }
    return out;
  }

  Result<json> Schema(const Context& ctx, std::string_view path) override {
    // Each segment is checked so that a path cannot leave /openapi/v3.
    std::string abs = "/openapi/v3";
    // "apis/apps/v1" is taken apart as "apis", "apps" and "v1", giving /openapi/v3/apis/apps/v1.
    // An empty path skips the loop and requests the index itself.
    std::string_view rest = path;
    while (!rest.empty()) {
      const size_t slash = rest.find('/');
      const std::string_view segment = rest.substr(0, slash);
      if (Error err = platform::kube::ValidatePathSegment("OpenAPI v3 path", segment); err) {
        return Fail(err);
      }
      abs += "/";
      abs += segment;
      // With the slash at index 4, five characters go and "apps/v1" remains; without a slash this
      // was the last segment, and emptying `rest` ends the loop.
      rest.remove_prefix(slash == std::string_view::npos ? rest.size() : slash + 1);
    }
    return client_->Get().AbsPath(abs).DoJSON(ctx);
  }

 private:
  const std::shared_ptr<platform::kube::RestClient> client_;
};

// Holds no state but the shared REST client, so every query goes to the server again.
class DiscoveryClient final : public DiscoveryInterface {
 public:
  explicit DiscoveryClient(std::shared_ptr<platform::kube::RestClient> client)
      : client_(std::move(client)) {}

  std::shared_ptr<OpenAPIV3Interface> OpenAPIV3() override {
    return std::make_shared<OpenAPIV3Client>(client_);
  }
  // This client reads only the per-group documents already, so its legacy form behaves the
  // same.
  std::shared_ptr<DiscoveryInterface> WithLegacy() override {
    return std::make_shared<DiscoveryClient>(client_);
  }
  std::shared_ptr<platform::kube::RestClient> RESTClient() override { return client_; }

  Result<json> OpenAPISchema(const Context& ctx) override {
    // JSON is requested explicitly because DoJSON has to parse the reply.
    return client_->Get().AbsPath("/openapi/v2").Header("Accept", "application/json").DoJSON(ctx);
  }

  // Joins two sources: the core group's version list, which comes first in the result, and the
  // named groups under /apis. Any failure other than a missing core group fails the call, since a
  // partial group list could not be told from a full one.
  Result<std::vector<APIGroup>> ServerGroups(const Context& ctx) override {
    std::vector<APIGroup> groups;
    auto core = client_->Get().AbsPath(client_->api_path()).DoJSON(ctx);
    if (!core) {
      // A server without the legacy core group still serves the named groups.
      if (!platform::kube::IsNotFound(core.error())) {
        return Fail(core.error());
      }
    } else {
      // The name stays empty, which is how the core group is identified.
      APIGroup group;
      std::vector<std::string> versions;
      if (!core->is_object()) {
        return Fail(Error("APIVersions: the document is not an object"));
      }
      if (Error err = ReadStrings(*core, "APIVersions", "versions", versions); err) {
        return Fail(err);
      }
      for (const std::string& v : versions) {
        // A core group/version is the version alone, so "v1" fills both fields, and the missing
        // slash later sends DiscoveryPath to /api/v1.
        group.versions.push_back({v, v});
      }
      // A core document without versions adds no group; the check also guards the call to front().
      if (!group.versions.empty()) {
        group.preferred_version = group.versions.front();
        groups.push_back(std::move(group));
      }
    }
    auto named = client_->Get().AbsPath("/apis").DoJSON(ctx);
    if (!named) {
      return Fail(named.error());
    }
    auto list = ParseAPIGroupList(*named);
    if (!list) {
      return Fail(list.error());
    }
    for (APIGroup& group : *list) {
      groups.push_back(std::move(group));
    }
    return groups;
  }

  // Makes one request for one group/version, with the path checked before anything is sent.
  Result<APIResourceList> ServerResourcesForGroupVersion(const Context& ctx,
                                                         std::string_view group_version) override {
    auto path = DiscoveryPath(group_version);
    if (!path) {
      return Fail(path.error());
    }
    auto doc = client_->Get().AbsPath(*path).DoJSON(ctx);
    if (!doc) {
      return Fail(doc.error());
    }
    auto list = ParseAPIResourceList(*doc);
    // A list that does not name its group/version gets the one asked for, so that callers can
    // still tell where its resources belong.
    if (list && list->group_version.empty()) {
      list->group_version = std::string(group_version);
    }
    return list;
  }

  // Requests the lists one after another. With three versions of which the second fails,
  // `resources` holds the first and third, and `error` names the second.
  DiscoveredResources ServerGroupsAndResources(const Context& ctx) override {
    DiscoveredResources out;
    auto groups = ServerGroups(ctx);
    if (!groups) {
      out.error = groups.error();
      return out;
    }
    out.groups = std::move(*groups);
    std::vector<Error> failures;
    for (const APIGroup& group : out.groups) {
      for (const GroupVersionForDiscovery& gv : group.versions) {
        auto list = ServerResourcesForGroupVersion(ctx, gv.group_version);
        if (!list) {
          failures.push_back(Wrap(list.error(), gv.group_version));
          continue;
        }
        out.resources.push_back(std::move(*list));
      }
    }
    out.error = Incomplete(failures);
    return out;
  }

  DiscoveredResources ServerPreferredResources(const Context& ctx) override {
    return Preferred(ctx, false);
  }

  DiscoveredResources ServerPreferredNamespacedResources(const Context& ctx) override {
    return Preferred(ctx, true);
  }

  Result<platform::kube::VersionInfo> ServerVersion(const Context& ctx) override {
    return platform::kube::ServerVersion(ctx, *client_);
  }

 private:
  // The empty Error means that every list was read.
  static Error Incomplete(const std::vector<Error>& failures) {
    if (failures.empty()) {
      return {};
    }
    return Wrap(Join(failures), "unable to retrieve the complete list of server APIs");
  }

  // Queries each group's preferred version first, then its others, and lets KeepPreferred drop
  // names already taken. The other versions must be queried as well, because some resources may be
  // served only there.
  DiscoveredResources Preferred(const Context& ctx, bool namespaced_only) {
    DiscoveredResources out;
    auto groups = ServerGroups(ctx);
    if (!groups) {
      out.error = groups.error();
      return out;
    }
    out.groups = std::move(*groups);
    std::vector<Error> failures;
    for (const APIGroup& group : out.groups) {
      // Kept per group: the same resource name in two groups means two different resources.
      std::set<std::string> seen;
      for (const GroupVersionForDiscovery* gv : PreferredVersionsFirst(group)) {
        auto list = ServerResourcesForGroupVersion(ctx, gv->group_version);
        if (!list) {
          failures.push_back(Wrap(list.error(), gv->group_version));
          // None of this version's names enter `seen`, so another version of the group may provide
          // them instead.
          continue;
        }
        APIResourceList kept = KeepPreferred(*list, seen, namespaced_only);
        if (!kept.resources.empty()) {
          out.resources.push_back(std::move(kept));
        }
      }
    }
    out.error = Incomplete(failures);
    return out;
  }

  std::shared_ptr<platform::kube::RestClient> client_;
};

}  // namespace

// Moves the preferred version to the front and leaves the others in the server's order: v2, v1,
// v1beta1 with v1 preferred gives v1, v2, v1beta1. If no version matches, the order is unchanged.
// The pointers refer into `group.versions`, so the group must outlive the result and its versions
// must not be changed meanwhile.
std::vector<const GroupVersionForDiscovery*> PreferredVersionsFirst(const APIGroup& group) {
  std::vector<const GroupVersionForDiscovery*> order;
  for (const GroupVersionForDiscovery& gv : group.versions) {
    if (gv.group_version == group.preferred_version.group_version) {
      order.insert(order.begin(), &gv);
    } else {
      order.push_back(&gv);
    }
  }
  return order;
}

// Call this once per version of a group, in the order of PreferredVersionsFirst and with the same
// `seen`: the first version to offer a name wins. If v1 has "pods" and "pods/log", only "pods" is
// kept, and a later v1beta1 adds just the names v1 lacked.
APIResourceList KeepPreferred(const APIResourceList& list, std::set<std::string>& seen,
                              bool namespaced_only) {
  APIResourceList kept{list.group_version, {}};
  for (const APIResource& resource : list.resources) {
    // The insertion has to come last: a resource skipped as a subresource or as cluster-scoped
    // then never marks its name as seen, and a later version may still supply it.
    if (resource.name.find('/') != std::string::npos || (namespaced_only && !resource.namespaced) ||
        !seen.insert(resource.name).second) {
      continue;
    }
    kept.resources.push_back(resource);
  }
  return kept;
}

// A missing or null "groups" is a valid empty list, while a single malformed group fails the
// document.
Result<std::vector<APIGroup>> ParseAPIGroupList(const json& doc) {
  if (!doc.is_object()) {
    return Fail(Error("APIGroupList: the document is not an object"));
  }
  std::vector<APIGroup> groups;
  auto it = doc.find("groups");
  if (it == doc.end() || it->is_null()) {
    return groups;
  }
  if (!it->is_array()) {
    return Fail(FieldError("APIGroupList", "groups", "a list"));
  }
  for (const json& g : *it) {
    auto group = ReadAPIGroup(g);
    if (!group) {
      return Fail(group.error());
    }
    groups.push_back(std::move(*group));
  }
  return groups;
}

// Follows the same rule as the group list: missing or null "resources" gives an empty list, and
// one malformed resource rejects them all.
Result<APIResourceList> ParseAPIResourceList(const json& doc) {
  if (!doc.is_object()) {
    return Fail(Error("APIResourceList: the document is not an object"));
  }
  APIResourceList list;
  if (Error err = ReadString(doc, "APIResourceList", "groupVersion", list.group_version); err) {
    return Fail(err);
  }
  auto it = doc.find("resources");
  if (it == doc.end() || it->is_null()) {
    return list;
  }
  if (!it->is_array()) {
    return Fail(FieldError("APIResourceList", "resources", "a list"));
  }
  for (const json& r : *it) {
    if (!r.is_object()) {
      return Fail(Error("APIResourceList: a resource is not an object"));
    }
    APIResource resource;
    // Each pair ties a JSON field to the address of its member, so writing through `out` fills
    // `resource` although the pairs themselves are copies.
    for (auto [field, out] :
         {std::pair{"name", &resource.name}, std::pair{"singularName", &resource.singular_name},
          std::pair{"group", &resource.group}, std::pair{"version", &resource.version},
          std::pair{"kind", &resource.kind}}) {
      if (Error err = ReadString(r, "APIResource", field, *out); err) {
        return Fail(err);
      }
    }
    // When absent or null, the member keeps its default; any other non-boolean value is an error
    // rather than being converted.
    if (auto ns = r.find("namespaced"); ns != r.end() && !ns->is_null()) {
      if (!ns->is_boolean()) {
        return Fail(FieldError("APIResource", "namespaced", "a boolean"));
      }
      resource.namespaced = ns->get<bool>();
    }
    for (auto [field, out] :
         {std::pair{"verbs", &resource.verbs}, std::pair{"shortNames", &resource.short_names},
          std::pair{"categories", &resource.categories}}) {
      if (Error err = ReadStrings(r, "APIResource", field, *out); err) {
        return Fail(err);
      }
    }
    list.resources.push_back(std::move(resource));
  }
  return list;
}

// The only way to get this client from outside, since its class is local to this source file.
std::shared_ptr<DiscoveryInterface> NewDiscoveryClient(
    std::shared_ptr<platform::kube::RestClient> client) {
  return std::make_shared<DiscoveryClient>(std::move(client));
}

}  // namespace velmora::pkg::clients
