#pragma once

#include <cstdint>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/context.h"
#include "platform/base/result.h"
#include "platform/kube/watch.h"

namespace velmora::platform::kube {

// What a generic client needs to know about one kind of resource.
struct ResourceDescriptor {
  std::string group;     // "" for the core group
  std::string version;   // "v1"
  std::string resource;  // plural, lower case: "configmaps"
  std::string kind;      // "ConfigMap"
  bool namespaced = false;

  bool operator==(const ResourceDescriptor&) const = default;
};

struct GetOptions {
  std::string resource_version;
};

struct ListOptions {
  std::string label_selector;
  std::string field_selector;  // build values with FieldSelectorEquals / EscapeFieldSelectorValue
  std::string resource_version;
  std::string resource_version_match;  // "Exact", "NotOlderThan"
  std::optional<int64_t> limit;
  std::string continue_token;
  std::optional<int64_t> timeout_seconds;  // server-side bound of a list or watch
  bool allow_watch_bookmarks = false;
};

struct CreateOptions {
  std::vector<std::string> dry_run;  // {"All"}
  std::string field_manager;
  std::string field_validation;  // "Ignore", "Warn", "Strict"
};

using UpdateOptions = CreateOptions;

struct Preconditions {
  std::optional<std::string> uid;
  std::optional<std::string> resource_version;
};

struct DeleteOptions {
  std::optional<int64_t> grace_period_seconds;
  std::optional<Preconditions> preconditions;
  std::optional<std::string> propagation_policy;  // "Orphan", "Background", "Foreground"
  std::vector<std::string> dry_run;
};

enum class PatchType {
  kJSON,            // application/json-patch+json (RFC 6902)
  kMerge,           // application/merge-patch+json (RFC 7386)
  kStrategicMerge,  // application/strategic-merge-patch+json
  kApply,           // application/apply-patch+yaml (server-side apply)
};
std::string_view ContentType(PatchType type);

struct PatchOptions {
  std::vector<std::string> dry_run;
  std::string field_manager;  // required for kApply
  std::optional<bool> force;  // only for kApply
  std::string field_validation;
};

struct ApplyOptions {
  std::string field_manager;  // required
  bool force = false;
  std::vector<std::string> dry_run;
};

// The operations on one resource in one namespace (or cluster-wide). Objects travel as JSON so
// that fields this program does not model survive a read-modify-write. Instrumentation layers
// implement this interface around another instance and forward every call.
class ResourceClient {
 public:
  virtual ~ResourceClient() = default;

  virtual const ResourceDescriptor& Descriptor() const = 0;
  // The namespace the client is bound to; empty for cluster-wide resources or all namespaces.
  virtual const std::string& Namespace() const = 0;

  virtual Result<nlohmann::json> Get(const Context& ctx, std::string_view name,
                                     const GetOptions& options) = 0;
  // The list object ({"metadata": {...}, "items": [...]}).
  virtual Result<nlohmann::json> List(const Context& ctx, const ListOptions& options) = 0;
  virtual Result<nlohmann::json> Create(const Context& ctx, const nlohmann::json& object,
                                        const CreateOptions& options) = 0;
  virtual Result<nlohmann::json> Update(const Context& ctx, const nlohmann::json& object,
                                        const UpdateOptions& options) = 0;
  virtual Result<nlohmann::json> UpdateStatus(const Context& ctx, const nlohmann::json& object,
                                              const UpdateOptions& options) = 0;
  virtual Error Delete(const Context& ctx, std::string_view name, const DeleteOptions& options) = 0;
  virtual Error DeleteCollection(const Context& ctx, const DeleteOptions& options,
                                 const ListOptions& list_options) = 0;
  // subresource: "" for the object itself, "status", "scale", ...
  virtual Result<nlohmann::json> Patch(const Context& ctx, std::string_view name, PatchType type,
                                       std::string_view data, const PatchOptions& options,
                                       std::string_view subresource = {}) = 0;
  // Server-side apply of a (partial) object named by its metadata.
  virtual Result<nlohmann::json> Apply(const Context& ctx, const nlohmann::json& object,
                                       const ApplyOptions& options) = 0;
  virtual Result<std::shared_ptr<WatchStream>> Watch(const Context& ctx,
                                                     const ListOptions& options) = 0;
  // Server-side apply of the status subresource. Clients that cannot write status keep this
  // default, which fails with NotSupported.
  virtual Result<nlohmann::json> ApplyStatus(const Context& ctx, const nlohmann::json& object,
                                             const ApplyOptions& options);
};

// The error of an operation a client does not offer: a 405 MethodNotAllowed status that
// IsMethodNotSupported recognises, naming the method ("UpdateStatus") and the resource.
Error NotSupported(const ResourceDescriptor& descriptor, std::string_view method);

class RestClient;

// The media types a REST resource client asks for: empty keeps plain JSON; the metadata client
// asks for object metadata only.
struct ResponseForm {
  std::string object;  // Accept of requests answered by one object (and of watches)
  std::string list;    // Accept of list requests
};

// The REST implementation over a shared RestClient. For a cluster-wide resource the namespace
// is ignored; for a namespaced one an empty namespace lists and watches all namespaces.
std::shared_ptr<ResourceClient> NewResourceClient(std::shared_ptr<RestClient> client,
                                                  ResourceDescriptor descriptor,
                                                  std::string ns = {}, ResponseForm form = {});

}  // namespace velmora::platform::kube
