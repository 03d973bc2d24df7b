#pragma once

#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/context.h"
#include "platform/base/result.h"
#include "platform/kube/rest_client.h"
#include "platform/kube/version.h"

namespace velmora::pkg::clients {

// The parts of the API server's discovery documents that the program reads.
struct GroupVersionForDiscovery {
  std::string group_version;  // "apps/v1", "v1"
  std::string version;        // "v1"

  bool operator==(const GroupVersionForDiscovery&) const = default;
};

struct APIGroup {
  std::string name;  // "" for the core group
  std::vector<GroupVersionForDiscovery> versions;
  GroupVersionForDiscovery preferred_version;

  bool operator==(const APIGroup&) const = default;
};

struct APIResource {
  std::string name;  // plural, or "<plural>/<subresource>"
  std::string singular_name;
  bool namespaced = false;
  std::string group;    // set only where it differs from the list's group
  std::string version;  // set only where it differs from the list's version
  std::string kind;
  std::vector<std::string> verbs;
  std::vector<std::string> short_names;
  std::vector<std::string> categories;

  bool operator==(const APIResource&) const = default;
};

struct APIResourceList {
  std::string group_version;
  std::vector<APIResource> resources;

  bool operator==(const APIResourceList&) const = default;
};

Result<std::vector<APIGroup>> ParseAPIGroupList(const nlohmann::json& doc);
Result<APIResourceList> ParseAPIResourceList(const nlohmann::json& doc);

// A preferred listing walks a group's versions with the preferred one first, so that a resource
// several versions serve is listed under the version the server prefers.
std::vector<const GroupVersionForDiscovery*> PreferredVersionsFirst(const APIGroup& group);

// The part of one version's list a preferred listing keeps: no subresources, no resource already
// listed under an earlier version (`seen` holds their names and gains this list's), and with
// `namespaced_only` no cluster-scoped resource.
APIResourceList KeepPreferred(const APIResourceList& list, std::set<std::string>& seen,
                              bool namespaced_only = false);

// What a walk over every group/version found; `error` names each group/version that failed while
// the others' results are kept.
struct DiscoveredResources {
  std::vector<APIGroup> groups;
  std::vector<APIResourceList> resources;
  Error error;
};

// The server's OpenAPI v3 documents: an index of paths ("apis/apps/v1") and one document per
// path.
class OpenAPIV3Interface {
 public:
  virtual ~OpenAPIV3Interface() = default;
  // Path -> the server-relative URL of its document, as the index at /openapi/v3 gives them.
  virtual Result<std::map<std::string, std::string>> Paths(const Context& ctx) = 0;
  // The document of one path of the index.
  virtual Result<nlohmann::json> Schema(const Context& ctx, std::string_view path) = 0;
};

// Which groups, versions and resources the server serves, and its version. Instrumentation layers
// implement this interface around another instance and forward every call.
class DiscoveryInterface {
 public:
  virtual ~DiscoveryInterface() = default;

  // The OpenAPI v3 client over the same REST client.
  virtual std::shared_ptr<OpenAPIV3Interface> OpenAPIV3() = 0;
  // The discovery client that reads the per-group documents only, never the aggregated form.
  virtual std::shared_ptr<DiscoveryInterface> WithLegacy() = 0;

  // The raw REST client the discovery requests go through.
  virtual std::shared_ptr<platform::kube::RestClient> RESTClient() = 0;
  // The OpenAPI v2 document in its JSON form.
  virtual Result<nlohmann::json> OpenAPISchema(const Context& ctx) = 0;
  // The core group (from /api) first, then the groups of /apis in the server's order.
  virtual Result<std::vector<APIGroup>> ServerGroups(const Context& ctx) = 0;
  virtual Result<APIResourceList> ServerResourcesForGroupVersion(
      const Context& ctx, std::string_view group_version) = 0;
  // Every version of every group.
  virtual DiscoveredResources ServerGroupsAndResources(const Context& ctx) = 0;
  // For each group, its resources at the preferred version, then those that only older versions
  // serve; subresources left out.
  virtual DiscoveredResources ServerPreferredResources(const Context& ctx) = 0;
  // ServerPreferredResources restricted to namespaced resources.
  virtual DiscoveredResources ServerPreferredNamespacedResources(const Context& ctx) = 0;
  virtual Result<platform::kube::VersionInfo> ServerVersion(const Context& ctx) = 0;
};

// The discovery client over a REST client (GET /version, /api, /api/v1, /apis, /apis/<g>/<v>).
std::shared_ptr<DiscoveryInterface> NewDiscoveryClient(
    std::shared_ptr<platform::kube::RestClient> client);

}  // namespace velmora::pkg::clients
