#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/base/context.h"
#include "platform/base/result.h"
#include "platform/kube/rest_client.h"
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

// The verbs some resources offer beyond the common ones, written once:
//   X(method, HTTP verb, subresource, takes a context)
// An empty subresource addresses the object (or, for a search, the collection) itself.
#define VELMORA_RESOURCE_VERBS(X)                                  \
  X(ApplyScale, "PATCH", "scale", true)                            \
  X(Bind, "POST", "binding", true)                                 \
  X(CreateToken, "POST", "token", true)                            \
  X(CreateWithEventNamespace, "POST", "", false)                   \
  X(CreateWithEventNamespaceWithContext, "POST", "", true)         \
  X(Evict, "POST", "eviction", true)                               \
  X(EvictV1, "POST", "eviction", true)                             \
  X(EvictV1beta1, "POST", "eviction", true)                        \
  X(Finalize, "PUT", "finalize", true)                             \
  X(GetFieldSelector, "", "", false)                               \
  X(GetScale, "GET", "scale", true)                                \
  X(PatchStatus, "PATCH", "status", true)                          \
  X(PatchWithEventNamespace, "PATCH", "", false)                   \
  X(PatchWithEventNamespaceWithContext, "PATCH", "", true)         \
  X(Rollback, "POST", "rollback", true)                            \
  X(Search, "GET", "", false)                                      \
  X(SearchWithContext, "GET", "", true)                            \
  X(UpdateApproval, "PUT", "approval", true)                       \
  X(UpdateEphemeralContainers, "PUT", "ephemeralcontainers", true) \
  X(UpdateResize, "PUT", "resize", true)                           \
  X(UpdateScale, "PUT", "scale", true)                             \
  X(UpdateWithEventNamespace, "PUT", "", false)                    \
  X(UpdateWithEventNamespaceWithContext, "PUT", "", true)

#define VELMORA_VERB_ENUM(method, http, subresource, context) k##method,
enum class Verb : uint8_t { VELMORA_RESOURCE_VERBS(VELMORA_VERB_ENUM) };
#undef VELMORA_VERB_ENUM
inline constexpr size_t kVerbCount = 0
#define VELMORA_VERB_COUNT(method, http, subresource, context) +1
    VELMORA_RESOURCE_VERBS(VELMORA_VERB_COUNT);
#undef VELMORA_VERB_COUNT

// The method name of a verb ("GetScale").
std::string_view VerbName(Verb verb);

// One call of a verb: the object it is about and what is sent.
struct VerbRequest {
  Verb verb;
  std::string name;       // the object addressed; empty where the body names it
  nlohmann::json object;  // the body sent (null for none)
  std::string patch;      // the patch document of the patch verbs
  PatchType patch_type = PatchType::kStrategicMerge;
  CreateOptions options;         // dry run, field manager and validation of writes
  bool force = false;            // apply verbs only
  std::string resource_version;  // GetScale
};

// What a pod's log request reads.
struct LogOptions {
  std::string container;
  bool follow = false;
  bool previous = false;
  bool timestamps = false;
  std::optional<int64_t> since_seconds;
  std::optional<int64_t> tail_lines;
  std::optional<int64_t> limit_bytes;
};

using ProxyParams = std::vector<std::pair<std::string, std::string>>;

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
  // Get for a caller that only asks whether the object can be read: the same request, and the
  // same error where Get fails, but the object read is not kept (nor, over REST, built). The
  // default calls Get.
  virtual Error Lookup(const Context& ctx, std::string_view name, const GetOptions& options);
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
  // A named subresource ("status", "scale", any other) of the object; an empty one is the object
  // itself. The defaults reach the object itself and (for updates and applies) its status through
  // the methods above, and fail with NotSupported for any other subresource.
  virtual Result<nlohmann::json> GetSubresource(const Context& ctx, std::string_view name,
                                                const GetOptions& options,
                                                std::string_view subresource);
  virtual Result<nlohmann::json> UpdateSubresource(const Context& ctx, const nlohmann::json& object,
                                                   const UpdateOptions& options,
                                                   std::string_view subresource);
  // Server-side apply of the object under the given name; an object without a name takes it.
  virtual Result<nlohmann::json> ApplySubresource(const Context& ctx, std::string_view name,
                                                  const nlohmann::json& object,
                                                  const ApplyOptions& options,
                                                  std::string_view subresource);
  // One verb of VELMORA_RESOURCE_VERBS; the default fails with NotSupported. Callers use the
  // named methods below.
  virtual Result<nlohmann::json> Do(const Context& ctx, const VerbRequest& request);
  // The request that reads a pod's log; it is built, not sent (Request::Do or Stream sends it).
  virtual Result<Request> GetLogs(std::string_view name, const LogOptions& options);
  // The GET request through the API server's proxy to "[scheme:]name[:port]" and path; built,
  // not sent.
  virtual Result<Request> ProxyGet(std::string_view scheme, std::string_view name,
                                   std::string_view port, std::string_view path,
                                   const ProxyParams& params);

  // The verbs by name. Binding, eviction and rollback objects name their target in
  // metadata.name ("name" for a rollback); an eviction without apiVersion is sent as the
  // policy version its method names. The event verbs without a context write into the event's
  // own namespace; Search takes an object or an object reference.
  Result<nlohmann::json> ApplyScale(const Context& ctx, std::string_view name,
                                    const nlohmann::json& scale, const ApplyOptions& options);
  Error Bind(const Context& ctx, const nlohmann::json& binding, const CreateOptions& options);
  Result<nlohmann::json> CreateToken(const Context& ctx, std::string_view name,
                                     const nlohmann::json& token_request,
                                     const CreateOptions& options);
  Result<nlohmann::json> CreateWithEventNamespace(const nlohmann::json& event);
  Result<nlohmann::json> CreateWithEventNamespaceWithContext(const Context& ctx,
                                                             const nlohmann::json& event,
                                                             const CreateOptions& options);
  Error Evict(const Context& ctx, const nlohmann::json& eviction);
  Error EvictV1(const Context& ctx, const nlohmann::json& eviction);
  Error EvictV1beta1(const Context& ctx, const nlohmann::json& eviction);
  Result<nlohmann::json> Finalize(const Context& ctx, const nlohmann::json& ns,
                                  const UpdateOptions& options);
  // The field selector of the events about an object; empty when the client offers none.
  std::string GetFieldSelector(const std::optional<std::string>& name,
                               const std::optional<std::string>& ns,
                               const std::optional<std::string>& kind,
                               const std::optional<std::string>& uid);
  Result<nlohmann::json> GetScale(const Context& ctx, std::string_view name,
                                  const GetOptions& options);
  Result<nlohmann::json> PatchStatus(const Context& ctx, std::string_view name,
                                     std::string_view data);
  Result<nlohmann::json> PatchWithEventNamespace(const nlohmann::json& event,
                                                 std::string_view data);
  Result<nlohmann::json> PatchWithEventNamespaceWithContext(const Context& ctx,
                                                            const nlohmann::json& event,
                                                            std::string_view data,
                                                            const PatchOptions& options);
  Error Rollback(const Context& ctx, const nlohmann::json& rollback, const CreateOptions& options);
  Result<nlohmann::json> Search(const nlohmann::json& object_or_ref);
  Result<nlohmann::json> SearchWithContext(const Context& ctx, const nlohmann::json& object_or_ref);
  Result<nlohmann::json> UpdateApproval(const Context& ctx, std::string_view name,
                                        const nlohmann::json& csr, const UpdateOptions& options);
  Result<nlohmann::json> UpdateEphemeralContainers(const Context& ctx, std::string_view name,
                                                   const nlohmann::json& pod,
                                                   const UpdateOptions& options);
  Result<nlohmann::json> UpdateResize(const Context& ctx, std::string_view name,
                                      const nlohmann::json& pod, const UpdateOptions& options);
  Result<nlohmann::json> UpdateScale(const Context& ctx, std::string_view name,
                                     const nlohmann::json& scale, const UpdateOptions& options);
  Result<nlohmann::json> UpdateWithEventNamespace(const nlohmann::json& event);
  Result<nlohmann::json> UpdateWithEventNamespaceWithContext(const Context& ctx,
                                                             const nlohmann::json& event,
                                                             const UpdateOptions& options);
};

// The error of an operation a client does not offer: a 405 MethodNotAllowed status that
// IsMethodNotSupported recognises, naming the method ("UpdateStatus") and the resource.
Error NotSupported(const ResourceDescriptor& descriptor, std::string_view method);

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
