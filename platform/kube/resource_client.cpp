/*
 * Turns operations on one resource into REST requests and checks the JSON that comes back. Most
 * methods start from Base, which fixes group, version, namespace and resource, then add name,
 * parameters and body, send the request and pass the decoded answer through ExpectObject or
 * ExpectList. Do serves the less common verbs from the table in the header, and log and proxy
 * requests are returned unsent. The base-class defaults near the end route to the interface's
 * other methods or fail with a 405 status.
 */
#include "platform/kube/resource_client.h"

#include <fmt/format.h>

#include "platform/apimachinery/meta.h"
#include "platform/base/json_reader.h"
#include "platform/kube/rest_client.h"

namespace velmora::platform::kube {
namespace {

using nlohmann::json;

void AddWriteParams(Request& r, const std::vector<std::string>& dry_run,
                    std::string_view field_manager, std::string_view field_validation) {
  // One dryRun parameter is added per value, so a list of two gives the parameter twice.
  for (const std::string& value : dry_run) {
    r.Param("dryRun", value);
  }
  if (!field_manager.empty()) {
    r.Param("fieldManager", field_manager);
  }
  if (!field_validation.empty()) {
    r.Param("fieldValidation", field_validation);
  }
}

// An empty string counts as not set, while limit and timeoutSeconds are optionals, so an explicit
// 0 is still sent. The bookmark option is not handled here because it only concerns Watch, which
// adds it itself.
void AddListParams(Request& r, const ListOptions& o) {
  if (!o.label_selector.empty()) {
    r.Param("labelSelector", o.label_selector);
  }
  if (!o.field_selector.empty()) {
    r.Param("fieldSelector", o.field_selector);
  }
  if (!o.resource_version.empty()) {
    r.Param("resourceVersion", o.resource_version);
  }
  if (!o.resource_version_match.empty()) {
    r.Param("resourceVersionMatch", o.resource_version_match);
  }
  if (o.limit) {
    r.Param("limit", std::to_string(*o.limit));
  }
  if (!o.continue_token.empty()) {
    r.Param("continue", o.continue_token);
  }
  if (o.timeout_seconds) {
    r.Param("timeoutSeconds", std::to_string(*o.timeout_seconds));
  }
}

json DeleteBody(const DeleteOptions& o) {
  json body = {{"kind", "DeleteOptions"}, {"apiVersion", "v1"}};
  // A grace period of 0 is a real request for immediate deletion and differs from an absent one,
  // so the test is for presence and not for the value.
  if (o.grace_period_seconds) {
    body["gracePeriodSeconds"] = *o.grace_period_seconds;
  }
  if (o.preconditions) {
    json pre = json::object();
    if (o.preconditions->uid) {
      pre["uid"] = *o.preconditions->uid;
    }
    if (o.preconditions->resource_version) {
      pre["resourceVersion"] = *o.preconditions->resource_version;
    }
    body["preconditions"] = std::move(pre);
  }
  if (o.propagation_policy) {
    body["propagationPolicy"] = *o.propagation_policy;
  }
  if (!o.dry_run.empty()) {
    body["dryRun"] = o.dry_run;
  }
  return body;
}

// Every object and list the server returns is a JSON object; anything else is refused here so
// that no caller indexes into an array or a number.
Result<json> ExpectObject(Result<json> response, const ResourceDescriptor& d) {
  // A failed response passes through unchanged, which keeps the original error for the caller.
  if (response && !response->is_object()) {
    return Fail(Error::Format("the server's response for {} is not a JSON object but {}",
                              d.resource, response->type_name()));
  }
  return response;
}

Result<json> ExpectList(Result<json> response, const ResourceDescriptor& d) {
  response = ExpectObject(std::move(response), d);
  if (!response) {
    return response;
  }
  // A missing or null items member is accepted as well as an array, so callers must be ready for a
  // list object without an array in it.
  if (auto items = response->find("items");
      items != response->end() && !items->is_array() && !items->is_null()) {
    return Fail(
        Error::Format("the server's list of {} holds items that are not a list", d.resource));
  }
  return response;
}

// How a verb is sent.
struct VerbShape {
  // Both views point at string literals from the verb table, so a VerbShape can be copied and kept
  // freely.
  std::string_view http;
  std::string_view subresource;
  bool event_namespace;  // written into the event's own namespace
};

VerbShape ShapeOf(Verb verb) {
  switch (verb) {
// Expands to one case per table entry. The last field is derived: it is true for an empty
// subresource with an HTTP verb that is neither empty nor GET. CreateWithEventNamespace ("POST",
// "") gives true, GetScale ("GET", "scale") and GetFieldSelector ("", "") give false. A new table
// entry that writes without a subresource is therefore treated as an event verb.
#define VELMORA_VERB_SHAPE(method, http, subresource, context)                          \
  case Verb::k##method:                                                                 \
    return {http, subresource,                                                          \
            std::string_view(subresource).empty() && std::string_view(http) != "GET" && \
                !std::string_view(http).empty()};
    VELMORA_RESOURCE_VERBS(VELMORA_VERB_SHAPE)
#undef VELMORA_VERB_SHAPE
  }
  return {};
}

// "involvedObject.<key>=<value>" for each of kind, name, namespace and uid the reference holds,
// in key order.
std::string InvolvedObjectSelector(const json& ref) {
  std::string out;
  for (const char* key : {"kind", "name", "namespace", "uid"}) {
    const auto found = ref.is_object() ? ref.find(key) : ref.end();
    // Missing keys and values that are not strings are skipped, but an empty string still yields a
    // term. A reference that is not an object yields an empty selector.
    if (found == ref.end() || !found->is_string()) {
      continue;
    }
    if (!out.empty()) {
      out += ',';
    }
    out += FieldSelectorEquals(std::string("involvedObject.") + key, found->get<std::string>());
  }
  return out;
}

// The reference an event search looks for: name and namespace always, kind and uid when set.
json ReferenceOf(const json& target) {
  // A full object keeps name, namespace and uid under metadata, while an object reference has them
  // at the top level; kind is at the top level in both. The contains test also guards the lookup
  // below, since operator[] on a const json must not be given a missing key.
  const bool object = target.is_object() && target.contains("metadata");
  const json& fields = object ? target["metadata"] : target;
  auto text = [](const json& from, const char* key) {
    const auto found = from.is_object() ? from.find(key) : from.end();
    return found != from.end() && found->is_string() ? found->get<std::string>() : std::string();
  };
  // Name and namespace are written even when empty. SearchEvents relies on this when it reads the
  // namespace back as a string.
  json ref = {{"name", text(fields, "name")}, {"namespace", text(fields, "namespace")}};
  for (auto [key, value] :
       {std::pair{"kind", text(target, "kind")}, std::pair{"uid", text(fields, "uid")}}) {
    // An empty kind or uid is left out, since as a selector term it would match only events whose
    // reference has that field empty.
    if (!value.empty()) {
      ref[key] = value;
    }
  }
  return ref;
}

// The object to apply under a name: one without a name takes it; one with another name is
// refused here, as the server would refuse it.
Result<json> WithName(const json& object, std::string_view name) {
  std::string_view own = apimachinery::NameOf(object);
  // With no name to apply under, the object goes on unchanged, even if it has no name of its own.
  if (name.empty() || own == name) {
    return object;
  }
  if (!own.empty()) {
    return Fail(Error::Format(
        "the name of the object ({:?}) does not match the name it is applied under ({:?})", own,
        name));
  }
  // Setting a member by key throws on an array or a scalar, so those are turned into an error
  // first. A null is refused too, though the assignment would silently make an object of it.
  if (!object.is_object()) {
    return Fail(Error("the object to apply is not a JSON object"));
  }
  // The caller's object is const, so the name goes into a copy; only this path needs to change
  // anything.
  json named = object;
  named["metadata"]["name"] = std::string(name);
  return named;
}

// Talks to the API server for one resource. Its own fields are all const after construction, so
// calls on one instance share no changing state here beyond what client_ keeps.
class RestResourceClient final : public ResourceClient {
 public:
  RestResourceClient(std::shared_ptr<RestClient> client, ResourceDescriptor descriptor,
                     std::string ns, ResponseForm form)
      : client_(std::move(client)),
        descriptor_(std::move(descriptor)),
        namespace_(descriptor_.namespaced ? std::move(ns) : std::string()),
        form_(std::move(form)) {}

  const ResourceDescriptor& Descriptor() const override { return descriptor_; }
  const std::string& Namespace() const override { return namespace_; }

  Result<json> Get(const Context& ctx, std::string_view name, const GetOptions& o) override {
    Request r = GetRequest(name, o);
    return ExpectObject(r.DoJSON(ctx), descriptor_);
  }

  Error Lookup(const Context& ctx, std::string_view name, const GetOptions& o) override {
    Request r = GetRequest(name, o);
    // Do hands back the raw body, so in the usual case it is only checked for being an object and
    // no JSON tree is built, unlike in Get.
    Result<HttpResponse> response = r.Do(ctx);
    if (!response) {
      return response.error();
    }
    if (IsJSONObject(response->body)) {
      return {};
    }
    // Anything else is read as Get reads it, for the same error.
    Result<json> object = ExpectObject(r.DecodeJSON(response->body), descriptor_);
    // The decoder has the last word: if it accepts an object that the quick check turned down, the
    // lookup still succeeds.
    return object ? Error() : object.error();
  }

  Result<json> List(const Context& ctx, const ListOptions& o) override {
    Request r = Base("GET", form_.list);
    AddListParams(r, o);
    return ExpectList(r.DoJSON(ctx), descriptor_);
  }

  Result<json> Create(const Context& ctx, const json& object, const CreateOptions& o) override {
    if (Error err = CheckNamespace(object)) {
      return Fail(err);
    }
    // A create is posted to the collection, so no name is set on the request; the body carries it.
    // No Accept form is passed either: Create, Put and Do leave form_ aside, while reads of the
    // object, lists, watches and patches use it.
    Request r = Base("POST");
    AddWriteParams(r, o.dry_run, o.field_manager, o.field_validation);
    r.Body(object);
    return ExpectObject(r.DoJSON(ctx), descriptor_);
  }

  Result<json> Update(const Context& ctx, const json& object, const UpdateOptions& o) override {
    return Put(ctx, object, o, "");
  }

  Result<json> UpdateStatus(const Context& ctx, const json& object,
                            const UpdateOptions& o) override {
    return Put(ctx, object, o, "status");
  }

  Error Delete(const Context& ctx, std::string_view name, const DeleteOptions& o) override {
    Request r = Base("DELETE");
    r.Name(name);
    r.Body(DeleteBody(o));
    Result<HttpResponse> response = r.Do(ctx);
    // The body of the answer is not inspected, so the outcome rests on Do alone.
    return response ? Error() : response.error();
  }

  Error DeleteCollection(const Context& ctx, const DeleteOptions& o,
                         const ListOptions& list) override {
    Request r = Base("DELETE");
    // The selectors go into the query and the delete options into the body. With empty list
    // options nothing narrows the request, and it covers the whole collection in the client's
    // namespace.
    AddListParams(r, list);
    r.Body(DeleteBody(o));
    Result<HttpResponse> response = r.Do(ctx);
    return response ? Error() : response.error();
  }

  Result<json> Patch(const Context& ctx, std::string_view name, PatchType type,
                     std::string_view data, const PatchOptions& o,
                     std::string_view subresource) override {
    // Both checks fail before anything is sent. The second looks at whether force is set at all,
    // so an explicit false is refused for the other patch types too.
    if (type == PatchType::kApply && o.field_manager.empty()) {
      return Fail(Error("fieldManager is required for apply requests"));
    }
    if (type != PatchType::kApply && o.force.has_value()) {
      return Fail(Error("force is only allowed for apply requests"));
    }
    Request r = Base("PATCH", form_.object);
    r.Name(name).SubResource(subresource);
    AddWriteParams(r, o.dry_run, o.field_manager, o.field_validation);
    // For an apply, an explicit false is sent as "false"; only an unset force leaves the parameter
    // out.
    if (o.force) {
      r.Param("force", *o.force ? "true" : "false");
    }
    // The patch text is sent as given, without being parsed here; the content type alone tells the
    // server how to read it.
    r.Body(std::string(data), ContentType(type));
    return ExpectObject(r.DoJSON(ctx), descriptor_);
  }

  Result<json> Apply(const Context& ctx, const json& object, const ApplyOptions& o) override {
    return ApplyTo(ctx, apimachinery::NameOf(object), object, o, {});
  }

  Result<json> GetSubresource(const Context& ctx, std::string_view name, const GetOptions& o,
                              std::string_view subresource) override {
    // The configured Accept form applies only to the object itself. A subresource is requested
    // without it, so a metadata-only client does not ask for a reduced scale or status.
    Request r = Base("GET", subresource.empty() ? std::string_view(form_.object) : "");
    r.Name(name).SubResource(subresource);
    if (!o.resource_version.empty()) {
      r.Param("resourceVersion", o.resource_version);
    }
    return ExpectObject(r.DoJSON(ctx), descriptor_);
  }

  Result<json> UpdateSubresource(const Context& ctx, const json& object, const UpdateOptions& o,
                                 std::string_view subresource) override {
    return Put(ctx, object, o, subresource);
  }

  // The object is sent as it is, under the given name.
  Result<json> ApplySubresource(const Context& ctx, std::string_view name, const json& object,
                                const ApplyOptions& o, std::string_view subresource) override {
    return ApplyTo(ctx, name, object, o, subresource);
  }

  Result<json> ApplyStatus(const Context& ctx, const json& object, const ApplyOptions& o) override {
    return ApplyTo(ctx, apimachinery::NameOf(object), object, o, "status");
  }

  Result<json> Do(const Context& ctx, const VerbRequest& request) override {
    switch (request.verb) {
      case Verb::kGetFieldSelector:
        // This verb is answered locally, without a request, and returns a JSON string; the other
        // verbs return a JSON object or an error.
        return json(InvolvedObjectSelector(request.object));
      case Verb::kSearch:
      case Verb::kSearchWithContext:
        return SearchEvents(ctx, request.object);
      default:
        break;
    }
    const VerbShape shape = ShapeOf(request.verb);
    std::string ns = namespace_;
    std::string name = request.name;
    if (shape.event_namespace) {
      // The event's own namespace, which a client bound to another one must not write into.
      ns = std::string(apimachinery::NamespaceOf(request.object));
      // This is stricter than CheckNamespace: a bound client also refuses an event that has no
      // namespace, because the empty string differs from its own. A client without a namespace
      // accepts any event.
      if (!namespace_.empty() && ns != namespace_) {
        return Fail(Error::Format("can't {} an event with namespace {:?} in namespace {:?}",
                                  shape.http == "POST"  ? "create"
                                  : shape.http == "PUT" ? "update"
                                                        : "patch",
                                  ns, namespace_));
      }
      // For event verbs the name comes from the event itself, and request.name is ignored.
      name = std::string(apimachinery::NameOf(request.object));
    }
    Request r = client_->Verb(std::string(shape.http));
    if (shape.subresource == "eviction") {
      // An eviction is a subresource of the core pods, also for the policy group's client.
      r.GroupVersion("", "v1").Namespace(ns).Resource("pods");
    } else {
      r.GroupVersion(descriptor_.group, descriptor_.version).Namespace(ns);
      r.Resource(descriptor_.resource);
    }
    // A new event is posted to the collection, so its name stays out of the path. Other verbs
    // address an object: binding the pod "web" posts to pods/web/binding.
    if (!(shape.event_namespace && shape.http == "POST")) {
      r.Name(name);
    }
    r.SubResource(shape.subresource);
    // A resource version is used for reads only and the write options for writes only; what a
    // request carries for the other case is ignored.
    if (shape.http == "GET") {
      if (!request.resource_version.empty()) {
        r.Param("resourceVersion", request.resource_version);
      }
    } else {
      AddWriteParams(r, request.options.dry_run, request.options.field_manager,
                     request.options.field_validation);
    }
    // The patch verbs send request.patch. For an event patch the object only supplied the
    // namespace and name above and is not sent.
    if (shape.http == "PATCH") {
      if (request.patch_type == PatchType::kApply) {
        if (request.options.field_manager.empty()) {
          return Fail(Error("fieldManager is required for apply requests"));
        }
        // Only a true force is sent. For patch types other than apply it is ignored here, whereas
        // Patch returns an error.
        if (request.force) {
          r.Param("force", "true");
        }
      }
      r.Body(request.patch, ContentType(request.patch_type));
    } else if (!request.object.is_null()) {
      r.Body(request.object);
    }
    return ExpectObject(r.DoJSON(ctx), descriptor_);
  }

  Result<Request> GetLogs(std::string_view name, const LogOptions& o) override {
    Request r = Base("GET");
    r.Name(name).SubResource("log");
    if (!o.container.empty()) {
      r.Param("container", o.container);
    }
    for (const auto& [key, set] : {std::pair{"follow", o.follow}, std::pair{"previous", o.previous},
                                   std::pair{"timestamps", o.timestamps}}) {
      if (set) {
        r.Param(key, "true");
      }
    }
    for (const auto& [key, value] :
         {std::pair{"sinceSeconds", o.since_seconds}, std::pair{"tailLines", o.tail_lines},
          std::pair{"limitBytes", o.limit_bytes}}) {
      // These are optionals, so a set value of 0 is sent: tail_lines 0 becomes tailLines=0, while
      // an unset one adds nothing.
      if (value) {
        r.Param(key, std::to_string(*value));
      }
    }
    return r;
  }

  Result<Request> ProxyGet(std::string_view scheme, std::string_view name, std::string_view port,
                           std::string_view path, const ProxyParams& params) override {
    // Builds the "[scheme:]name[:port]" form. Name "web" with port "8443" gives "web:8443", and
    // scheme "https" makes it "https:web:8443". With a scheme but no port the second colon stays,
    // as in "https:web:".
    std::string target(name);
    if (!scheme.empty()) {
      target = fmt::format("{}:{}:{}", scheme, name, port);
    } else if (!port.empty()) {
      target = fmt::format("{}:{}", name, port);
    }
    Request r = Base("GET");
    r.Name(target).SubResource("proxy").Suffix(path);
    for (const auto& [key, value] : params) {
      r.Param(key, value);
    }
    return r;
  }

  Result<std::shared_ptr<WatchStream>> Watch(const Context& ctx, const ListOptions& o) override {
    // A watch is a GET of the collection with watch=true, yet it asks for the object form and not
    // the list form, because its events each carry a single object.
    Request r = Base("GET", form_.object);
    AddListParams(r, o);
    r.Param("watch", "true");
    if (o.allow_watch_bookmarks) {
      r.Param("allowWatchBookmarks", "true");
    }
    return r.Watch(ctx);
  }

 private:
  // Each call starts a fresh request, so nothing set for one operation leaks into the next. An
  // empty accept adds no header.
  Request Base(std::string verb, std::string_view accept = {}) {
    Request r = client_->Verb(std::move(verb));
    r.GroupVersion(descriptor_.group, descriptor_.version).Namespace(namespace_);
    r.Resource(descriptor_.resource);
    if (!accept.empty()) {
      r.Header("Accept", accept);
    }
    return r;
  }

  // The request of Get and Lookup.
  Request GetRequest(std::string_view name, const GetOptions& o) {
    Request r = Base("GET", form_.object);
    r.Name(name);
    if (!o.resource_version.empty()) {
      r.Param("resourceVersion", o.resource_version);
    }
    return r;
  }

  Result<json> ApplyTo(const Context& ctx, std::string_view name, const json& object,
                       const ApplyOptions& o, std::string_view subresource) {
    // Without a name the patch would address the collection and not an object. Patch makes the
    // remaining check, that a field manager is given.
    if (name.empty()) {
      return Fail(Error("the object to apply has no metadata.name"));
    }
    if (Error err = CheckNamespace(object)) {
      return Fail(err);
    }
    PatchOptions patch;
    patch.dry_run = o.dry_run;
    patch.field_manager = o.field_manager;
    // A false force becomes unset and not false, so the parameter is left out of the request.
    patch.force = o.force ? std::optional<bool>(true) : std::nullopt;
    // The apply content type names YAML, and the JSON dump is valid for it because JSON is a
    // subset of YAML.
    return Patch(ctx, name, PatchType::kApply, object.dump(), patch, subresource);
  }

  Error CheckNamespace(const json& object) const {
    std::string_view ns = apimachinery::NamespaceOf(object);
    // Only two non-empty, different namespaces conflict. An object without a namespace passes, and
    // so does any object when the client is not bound to one: object "a" with client "b" fails,
    // object "" with client "b" does not.
    if (!ns.empty() && !namespace_.empty() && ns != namespace_) {
      return Error::Format(
          "the namespace of the object ({:?}) does not match the namespace of the client ({:?})",
          ns, namespace_);
    }
    return {};
  }

  Result<json> SearchEvents(const Context& ctx, const json& target) {
    const json ref = ReferenceOf(target);
    const std::string ns = ref["namespace"];
    // Compared exactly, so a bound client also refuses a target without a namespace.
    if (!namespace_.empty() && ns != namespace_) {
      return Fail(Error::Format(
          "won't be able to find any events of namespace {:?} in namespace {:?}", ns, namespace_));
    }
    Request r = client_->Verb("GET");
    // The target's namespace is used in place of the client's, which is why Base does not fit
    // here: a client for all namespaces still searches only where the target lives. For pod "web"
    // in "a" the selector asks for kind Pod, name web and namespace a.
    r.GroupVersion(descriptor_.group, descriptor_.version).Namespace(ns);
    r.Resource(descriptor_.resource);
    r.Param("fieldSelector", InvolvedObjectSelector(ref));
    return ExpectList(r.DoJSON(ctx), descriptor_);
  }

  Result<json> Put(const Context& ctx, const json& object, const UpdateOptions& o,
                   std::string_view subresource) {
    // Serves Update, UpdateStatus and UpdateSubresource. The path needs the object's own name, so
    // an unnamed object is refused before a request is built.
    std::string_view name = apimachinery::NameOf(object);
    if (name.empty()) {
      return Fail(Error("the object to update has no metadata.name"));
    }
    if (Error err = CheckNamespace(object)) {
      return Fail(err);
    }
    Request r = Base("PUT");
    r.Name(name).SubResource(subresource);
    AddWriteParams(r, o.dry_run, o.field_manager, o.field_validation);
    r.Body(object);
    return ExpectObject(r.DoJSON(ctx), descriptor_);
  }

  const std::shared_ptr<RestClient> client_;
  // Must stay declared before namespace_, whose initialiser reads descriptor_.namespaced; members
  // are initialised in declaration order.
  const ResourceDescriptor descriptor_;
  const std::string namespace_;
  const ResponseForm form_;
};

}  // namespace

Result<json> ResourceClient::ApplyStatus(const Context&, const json&, const ApplyOptions&) {
  return Fail(NotSupported(Descriptor(), "ApplyStatus"));
}

Error ResourceClient::Lookup(const Context& ctx, std::string_view name, const GetOptions& options) {
  Result<json> object = Get(ctx, name, options);
  return object ? Error() : object.error();
}

Result<json> ResourceClient::GetSubresource(const Context& ctx, std::string_view name,
                                            const GetOptions& options,
                                            std::string_view subresource) {
  // Goes through the virtual Get, so a client that overrides only Get serves the empty subresource
  // as well.
  if (subresource.empty()) {
    return Get(ctx, name, options);
  }
  return Fail(NotSupported(Descriptor(), fmt::format("Get of subresource {:?}", subresource)));
}

Result<json> ResourceClient::UpdateSubresource(const Context& ctx, const json& object,
                                               const UpdateOptions& options,
                                               std::string_view subresource) {
  if (subresource.empty()) {
    return Update(ctx, object, options);
  }
  if (subresource == "status") {
    return UpdateStatus(ctx, object, options);
  }
  return Fail(NotSupported(Descriptor(), fmt::format("Update of subresource {:?}", subresource)));
}

Result<json> ResourceClient::ApplySubresource(const Context& ctx, std::string_view name,
                                              const json& object, const ApplyOptions& options,
                                              std::string_view subresource) {
  // Apply and ApplyStatus take no separate name and read it from the metadata, so the given name
  // has to be in the object before either is called.
  Result<json> named = WithName(object, name);
  if (!named) {
    return Fail(named.error());
  }
  if (subresource.empty()) {
    return Apply(ctx, *named, options);
  }
  if (subresource == "status") {
    return ApplyStatus(ctx, *named, options);
  }
  return Fail(NotSupported(Descriptor(), fmt::format("Apply of subresource {:?}", subresource)));
}

// The error carries a full APIStatus beside its text, so callers can recognise it by code and
// reason. UpdateStatus on the core ConfigMap reads "operation not supported: UpdateStatus of
// ConfigMap (core/v1, resource configmaps)".
Error NotSupported(const ResourceDescriptor& d, std::string_view method) {
  APIStatus status;
  status.code = 405;
  status.reason = std::string(reasons::kMethodNotAllowed);
  status.group = d.group;
  status.kind = d.kind;
  status.message = fmt::format("operation not supported: {} of {} ({}/{}, resource {})", method,
                               d.kind.empty() ? d.resource : d.kind,
                               d.group.empty() ? "core" : d.group, d.version, d.resource);
  // Copied before status is moved. Reading status.message inside the call below would depend on
  // the order in which the arguments are evaluated.
  std::string message = status.message;
  return Error(std::move(message), std::move(status));
}

std::string_view ContentType(PatchType type) {
  switch (type) {
    case PatchType::kJSON:
      return "application/json-patch+json";
    case PatchType::kMerge:
      return "application/merge-patch+json";
    case PatchType::kStrategicMerge:
      return "application/strategic-merge-patch+json";
    case PatchType::kApply:
      return "application/apply-patch+yaml";
  }
  // Reached only by a value outside the enumerators. The switch has no default, which lets
  // compilers warn when a new patch type lacks a case.
  return "application/json";
}

std::shared_ptr<ResourceClient> NewResourceClient(std::shared_ptr<RestClient> client,
                                                  ResourceDescriptor descriptor, std::string ns,
                                                  ResponseForm form) {
  return std::make_shared<RestResourceClient>(std::move(client), std::move(descriptor),
                                              std::move(ns), std::move(form));
}

}  // namespace velmora::platform::kube
