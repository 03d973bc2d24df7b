/*
 * Turns each extra Kubernetes verb into a VerbRequest and hands it to Do, so a layer that handles
 * Do handles them all. Make fills in the verb, name, object and write options, and a method then
 * sets what is particular to it, such as a patch or a resource version. Results come back as JSON,
 * are cut down to an Error, or, for a field selector, become a string. Do as defined here sends
 * nothing and answers that the verb is not supported, as do GetLogs and ProxyGet, which bypass it.
 * Methods that take no Context run under Context::Background().
 */
#include <utility>

#include "platform/apimachinery/meta.h"
#include "platform/kube/resource_client.h"

// The verbs by their own names, each one call of ResourceClient::Do, so that every layer sees
// them under their own method.
namespace velmora::platform::kube {

using nlohmann::json;

namespace {

// Takes the object by value and moves it in, so the caller's JSON stays as it was. Passing nullptr
// gives a JSON null object, used by verbs that carry a patch or only a name, and {} as the name
// gives an empty one.
VerbRequest Make(Verb verb, std::string_view name, json object, const CreateOptions& options = {}) {
  VerbRequest request{.verb = verb, .name = std::string(name), .object = std::move(object)};
  request.options = options;
  return request;
}

// Drops the returned JSON on success; an empty Error means the call worked.
Error ErrorOnly(const Result<json>& result) { return result ? Error() : result.error(); }

// The policy group version an eviction is sent as, unless the caller set one.
json Eviction(json eviction, std::string_view api_version) {
  // Only an object can take the two fields: operator[] with a key throws on an array or a string
  // and would turn a null into an object. Anything else therefore goes on unchanged. The test is
  // for presence, so a field the caller set to an empty string is kept too.
  if (eviction.is_object()) {
    if (!eviction.contains("apiVersion")) {
      eviction["apiVersion"] = api_version;
    }
    if (!eviction.contains("kind")) {
      eviction["kind"] = "Eviction";
    }
  }
  return eviction;
}

// Carries over just the two settings that become CreateOptions; force has its own place in
// VerbRequest and is set by ApplyScale.
CreateOptions WriteOptions(const ApplyOptions& options) {
  CreateOptions out;
  out.dry_run = options.dry_run;
  out.field_manager = options.field_manager;
  return out;
}

}  // namespace

std::string_view VerbName(Verb verb) {
  switch (verb) {
// The verb list expands to one case for each entry, with the enumerator and the text both made
// from the method column: GetScale gives Verb::kGetScale and "GetScale". A verb added to the list
// thus gets its name here without further edits.
#define VELMORA_VERB_NAME(method, http, subresource, context) \
  case Verb::k##method:                                       \
    return #method;
    VELMORA_RESOURCE_VERBS(VELMORA_VERB_NAME)
#undef VELMORA_VERB_NAME
  }
  // Reached by a value that matches no listed verb, such as an integer cast to Verb.
  return "?";
}

// Ignores the context and everything in the request but its verb, which goes into the error text.
Result<json> ResourceClient::Do(const Context&, const VerbRequest& request) {
  return Fail(NotSupported(Descriptor(), VerbName(request.verb)));
}

// The result is a Request for the caller to send, not JSON, so this cannot go through Do and gives
// its name as a literal.
Result<Request> ResourceClient::GetLogs(std::string_view, const LogOptions&) {
  return Fail(NotSupported(Descriptor(), "GetLogs"));
}

Result<Request> ResourceClient::ProxyGet(std::string_view, std::string_view, std::string_view,
                                         std::string_view, const ProxyParams&) {
  return Fail(NotSupported(Descriptor(), "ProxyGet"));
}

Result<json> ResourceClient::ApplyScale(const Context& ctx, std::string_view name,
                                        const json& scale, const ApplyOptions& options) {
  // The scale travels as patch text, not as the object, so the object stays null. This is the one
  // method here that sets patch_type; the other patching methods leave VerbRequest's default in
  // place.
  VerbRequest request = Make(Verb::kApplyScale, name, nullptr, WriteOptions(options));
  request.patch = scale.dump();
  request.patch_type = PatchType::kApply;
  request.force = options.force;
  return Do(ctx, request);
}

// The request's name comes from the binding itself, so it and the body cannot disagree.
Error ResourceClient::Bind(const Context& ctx, const json& binding, const CreateOptions& options) {
  return ErrorOnly(Do(ctx, Make(Verb::kBind, apimachinery::NameOf(binding), binding, options)));
}

Result<json> ResourceClient::CreateToken(const Context& ctx, std::string_view name,
                                         const json& token_request, const CreateOptions& options) {
  return Do(ctx, Make(Verb::kCreateToken, name, token_request, options));
}

// The name stays empty; a layer that needs one has to take it from the event in the object.
Result<json> ResourceClient::CreateWithEventNamespace(const json& event) {
  return Do(Context::Background(), Make(Verb::kCreateWithEventNamespace, {}, event));
}

Result<json> ResourceClient::CreateWithEventNamespaceWithContext(const Context& ctx,
                                                                 const json& event,
                                                                 const CreateOptions& options) {
  return Do(ctx, Make(Verb::kCreateWithEventNamespaceWithContext, {}, event, options));
}

Error ResourceClient::Evict(const Context& ctx, const json& eviction) {
  // The policy group's own client sends its version; the pods client the older one.
  const ResourceDescriptor& d = Descriptor();
  // With group "policy" and version "v1" this gives "policy/v1"; a descriptor of any other group
  // gives "policy/v1beta1". It is just a default, since Eviction keeps an apiVersion that is
  // already there.
  const std::string version = d.group == "policy" ? "policy/" + d.version : "policy/v1beta1";
  return ErrorOnly(
      Do(ctx, Make(Verb::kEvict, apimachinery::NameOf(eviction), Eviction(eviction, version))));
}

Error ResourceClient::EvictV1(const Context& ctx, const json& eviction) {
  return ErrorOnly(Do(
      ctx, Make(Verb::kEvictV1, apimachinery::NameOf(eviction), Eviction(eviction, "policy/v1"))));
}

Error ResourceClient::EvictV1beta1(const Context& ctx, const json& eviction) {
  return ErrorOnly(Do(ctx, Make(Verb::kEvictV1beta1, apimachinery::NameOf(eviction),
                                Eviction(eviction, "policy/v1beta1"))));
}

// Has no name parameter, unlike the Update verbs for subresources below, and reads the name from
// the namespace object.
Result<json> ResourceClient::Finalize(const Context& ctx, const json& ns,
                                      const UpdateOptions& options) {
  return Do(ctx, Make(Verb::kFinalize, apimachinery::NameOf(ns), ns, options));
}

std::string ResourceClient::GetFieldSelector(const std::optional<std::string>& name,
                                             const std::optional<std::string>& ns,
                                             const std::optional<std::string>& kind,
                                             const std::optional<std::string>& uid) {
  json ref = json::object();
  // The pairs hold pointers to the optionals so that no string is copied for the loop, hence the
  // double dereference below. Unset parts are left out, while a part set to "" is kept: name "web"
  // and kind "Pod" alone give {"kind":"Pod","name":"web"}.
  for (const auto& [key, value] : {std::pair{"name", &name}, std::pair{"namespace", &ns},
                                   std::pair{"kind", &kind}, std::pair{"uid", &uid}}) {
    if (value->has_value()) {
      ref[key] = **value;
    }
  }
  Result<json> selector = Do(Context::Background(), Make(Verb::kGetFieldSelector, {}, ref));
  // A failed call and an answer that is not a string both become "", so a caller cannot tell an
  // error from an empty selector.
  return selector && selector->is_string() ? selector->get<std::string>() : std::string();
}

Result<json> ResourceClient::GetScale(const Context& ctx, std::string_view name,
                                      const GetOptions& options) {
  VerbRequest request = Make(Verb::kGetScale, name, nullptr);
  request.resource_version = options.resource_version;
  return Do(ctx, request);
}

Result<json> ResourceClient::PatchStatus(const Context& ctx, std::string_view name,
                                         std::string_view data) {
  VerbRequest request = Make(Verb::kPatchStatus, name, nullptr);
  request.patch = std::string(data);
  return Do(ctx, request);
}

Result<json> ResourceClient::PatchWithEventNamespace(const json& event, std::string_view data) {
  // Both parts are sent on: the event as the object, to say what is patched, and the data as the
  // patch.
  VerbRequest request = Make(Verb::kPatchWithEventNamespace, {}, event);
  request.patch = std::string(data);
  return Do(Context::Background(), request);
}

Result<json> ResourceClient::PatchWithEventNamespaceWithContext(const Context& ctx,
                                                                const json& event,
                                                                std::string_view data,
                                                                const PatchOptions& options) {
  VerbRequest request = Make(Verb::kPatchWithEventNamespaceWithContext, {}, event);
  request.patch = std::string(data);
  // The options are copied field by field because the request holds CreateOptions, not
  // PatchOptions.
  request.options.dry_run = options.dry_run;
  request.options.field_manager = options.field_manager;
  request.options.field_validation = options.field_validation;
  return Do(ctx, request);
}

Error ResourceClient::Rollback(const Context& ctx, const json& rollback,
                               const CreateOptions& options) {
  // The name is read from the top level of the rollback object, not through NameOf. The is_object
  // test comes first because value() throws on JSON that is not an object; such input gets an
  // empty name.
  const std::string name = rollback.is_object() ? rollback.value("name", "") : "";
  return ErrorOnly(Do(ctx, Make(Verb::kRollback, name, rollback, options)));
}

Result<json> ResourceClient::Search(const json& object_or_ref) {
  return Do(Context::Background(), Make(Verb::kSearch, {}, object_or_ref));
}

Result<json> ResourceClient::SearchWithContext(const Context& ctx, const json& object_or_ref) {
  return Do(ctx, Make(Verb::kSearchWithContext, {}, object_or_ref));
}

// The name is passed apart from the body and is not compared with the one inside it; the Update
// methods for ephemeral containers, resize and scale work the same way.
Result<json> ResourceClient::UpdateApproval(const Context& ctx, std::string_view name,
                                            const json& csr, const UpdateOptions& options) {
  return Do(ctx, Make(Verb::kUpdateApproval, name, csr, options));
}

Result<json> ResourceClient::UpdateEphemeralContainers(const Context& ctx, std::string_view name,
                                                       const json& pod,
                                                       const UpdateOptions& options) {
  return Do(ctx, Make(Verb::kUpdateEphemeralContainers, name, pod, options));
}

Result<json> ResourceClient::UpdateResize(const Context& ctx, std::string_view name,
                                          const json& pod, const UpdateOptions& options) {
  return Do(ctx, Make(Verb::kUpdateResize, name, pod, options));
}

Result<json> ResourceClient::UpdateScale(const Context& ctx, std::string_view name,
                                         const json& scale, const UpdateOptions& options) {
  return Do(ctx, Make(Verb::kUpdateScale, name, scale, options));
}

Result<json> ResourceClient::UpdateWithEventNamespace(const json& event) {
  return Do(Context::Background(), Make(Verb::kUpdateWithEventNamespace, {}, event));
}

Result<json> ResourceClient::UpdateWithEventNamespaceWithContext(const Context& ctx,
                                                                 const json& event,
                                                                 const UpdateOptions& options) {
  return Do(ctx, Make(Verb::kUpdateWithEventNamespaceWithContext, {}, event, options));
}

}  // namespace velmora::platform::kube
