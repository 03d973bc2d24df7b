/*
 * Builds the OpenAPI schemas of resource kinds and lists the fields of an object that its schema
 * does not declare. KindSchema assembles the schema, from the small helpers for a built-in kind or
 * from the resource's own schema for a custom one, and Walk then goes through schema and object
 * side by side. Schemas point at common definitions by "$ref", which ResolveSchema looks up in the
 * one table SharedSchemas owns. The lookups return pointers rather than copies, so a result is
 * valid only as long as that table or the schema passed in.
 */
#include "tools/local-apiserver/schema.h"

#include <fmt/core.h>

#include "tools/local-apiserver/resource.h"

namespace velmora::tools::local_apiserver {

using nlohmann::json;

namespace {

// Ref writes this prefix and ResolveSchema strips it again, so the rest of the string must equal a
// key of the shared table.
constexpr std::string_view kRefPrefix = "#/components/schemas/";

json Str() { return {{"type", "string"}}; }
json Int() { return {{"type", "integer"}, {"format", "int64"}}; }
json Bool() { return {{"type", "boolean"}}; }
json Time() { return {{"type", "string"}, {"format", "date-time"}}; }
json Ref(std::string_view name) { return {{"$ref", fmt::format("{}{}", kRefPrefix, name)}}; }
json Array(json items) { return {{"type", "array"}, {"items", std::move(items)}}; }
json MapOf(json values) {
  return {{"type", "object"}, {"additionalProperties", std::move(values)}};
}
json Object(json properties) { return {{"type", "object"}, {"properties", std::move(properties)}}; }
// The flag makes Walk stop at this node, so nothing beneath it is reported as unknown.
json Free() { return {{"type", "object"}, {"x-kubernetes-preserve-unknown-fields", true}}; }

json Condition() {
  return Object({{"type", Str()},
                 {"status", Str()},
                 {"reason", Str()},
                 {"message", Str()},
                 {"lastTransitionTime", Time()},
                 {"observedGeneration", Int()}});
}

// The keys returned here are the names given to Ref(); a reference to a name left out would
// resolve to null, and Walk would skip that part unchecked.
json BuildShared() {
  json owner = Object({{"apiVersion", Str()},
                       {"kind", Str()},
                       {"name", Str()},
                       {"uid", Str()},
                       {"controller", Bool()},
                       {"blockOwnerDeletion", Bool()}});
  json managed = Object({{"manager", Str()},
                         {"operation", Str()},
                         {"apiVersion", Str()},
                         {"time", Time()},
                         {"fieldsType", Str()},
                         {"fieldsV1", Free()},
                         {"subresource", Str()}});
  json meta = Object({{"name", Str()},
                      {"generateName", Str()},
                      {"namespace", Str()},
                      {"selfLink", Str()},
                      {"uid", Str()},
                      {"resourceVersion", Str()},
                      {"generation", Int()},
                      {"creationTimestamp", Time()},
                      {"deletionTimestamp", Time()},
                      {"deletionGracePeriodSeconds", Int()},
                      {"labels", MapOf(Str())},
                      {"annotations", MapOf(Str())},
                      {"ownerReferences", Array(Ref("meta.v1.OwnerReference"))},
                      {"finalizers", Array(Str())},
                      {"managedFields", Array(Ref("meta.v1.ManagedFieldsEntry"))}});
  // The patch hints sit beside the array's own type. Owner references are merged by their uid,
  // while finalizers are plain strings and so carry a strategy but no merge key.
  meta["properties"]["ownerReferences"]["x-kubernetes-patch-merge-key"] = "uid";
  meta["properties"]["ownerReferences"]["x-kubernetes-patch-strategy"] = "merge";
  meta["properties"]["finalizers"]["x-kubernetes-patch-strategy"] = "merge";
  json reference = Object({{"apiVersion", Str()},
                           {"kind", Str()},
                           {"name", Str()},
                           {"namespace", Str()},
                           {"uid", Str()},
                           {"resourceVersion", Str()},
                           {"fieldPath", Str()}});
  return {{"meta.v1.ObjectMeta", std::move(meta)},
          {"meta.v1.OwnerReference", std::move(owner)},
          {"meta.v1.ManagedFieldsEntry", std::move(managed)},
          {"core.v1.ObjectReference", std::move(reference)}};
}

// The properties of each built-in kind besides apiVersion, kind and metadata.
json BuiltinProperties(const std::string& storage_key) {
  // Keys have the form group/plural without a version; the core group is empty, which is why its
  // keys start with a slash.
  if (storage_key == "/namespaces") {
    json status = Object({{"phase", Str()}, {"conditions", Array(Condition())}});
    status["properties"]["conditions"]["x-kubernetes-patch-merge-key"] = "type";
    status["properties"]["conditions"]["x-kubernetes-patch-strategy"] = "merge";
    return {{"spec", Object({{"finalizers", Array(Str())}})}, {"status", std::move(status)}};
  }
  if (storage_key == "/configmaps") {
    return {{"data", MapOf(Str())}, {"binaryData", MapOf(Str())}, {"immutable", Bool()}};
  }
  if (storage_key == "/secrets") {
    return {{"data", MapOf(Str())},
            {"stringData", MapOf(Str())},
            {"type", Str()},
            {"immutable", Bool()}};
  }
  if (storage_key == "/events") {
    return {{"involvedObject", Ref("core.v1.ObjectReference")},
            {"reason", Str()},
            {"message", Str()},
            {"source", Object({{"component", Str()}, {"host", Str()}})},
            {"firstTimestamp", Time()},
            {"lastTimestamp", Time()},
            {"count", Int()},
            {"type", Str()},
            {"eventTime", Time()},
            {"series", Object({{"count", Int()}, {"lastObservedTime", Time()}})},
            {"action", Str()},
            {"related", Ref("core.v1.ObjectReference")},
            {"reportingComponent", Str()},
            {"reportingInstance", Str()}};
  }
  if (storage_key == "coordination.k8s.io/leases") {
    return {{"spec", Object({{"holderIdentity", Str()},
                             {"leaseDurationSeconds", Int()},
                             {"acquireTime", Time()},
                             {"renewTime", Time()},
                             {"leaseTransitions", Int()},
                             {"strategy", Str()},
                             {"preferredHolder", Str()}})}};
  }
  if (storage_key == std::string(kCRDGroup) + "/customresourcedefinitions") {
    json names = Object({{"plural", Str()},
                         {"singular", Str()},
                         {"kind", Str()},
                         {"listKind", Str()},
                         {"shortNames", Array(Str())},
                         {"categories", Array(Str())}});
    json version = Object({{"name", Str()},
                           {"served", Bool()},
                           {"storage", Bool()},
                           {"deprecated", Bool()},
                           {"deprecationWarning", Str()},
                           {"schema", Object({{"openAPIV3Schema", Free()}})},
                           {"subresources", Free()},
                           {"additionalPrinterColumns", Array(Free())},
                           {"selectableFields", Array(Free())}});
    // names is copied here and moved into status below, so spec has to be built first.
    json spec = Object({{"group", Str()},
                        {"names", names},
                        {"scope", Str()},
                        {"versions", Array(std::move(version))},
                        {"conversion", Free()},
                        {"preserveUnknownFields", Bool()}});
    json status = Object({{"acceptedNames", std::move(names)},
                          {"storedVersions", Array(Str())},
                          {"conditions", Array(Condition())}});
    return {{"spec", std::move(spec)}, {"status", std::move(status)}};
  }
  return nullptr;
}

}  // namespace

// A schema without a reference comes back as the same pointer, so the caller's json must outlive
// the result; a resolved one points into the static shared table.
const json* ResolveSchema(const json& schema) {
  const json* at = &schema;
  // The hop limit ends the loop even if definitions refer to each other in a circle.
  for (int hops = 0; hops < 8 && at->is_object() && at->contains("$ref"); ++hops) {
    std::string ref = (*at)["$ref"].get<std::string>();
    auto found = SharedSchemas().find(ref.substr(kRefPrefix.size()));
    if (!ref.starts_with(kRefPrefix) || found == SharedSchemas().end()) {
      return nullptr;
    }
    at = &*found;
  }
  return at;
}

// Null in gives null out, so calls can be chained down a path without checking each step. Both the
// starting schema and the child are resolved, so asking a kind's schema for "metadata" yields the
// body of ObjectMeta, not the reference.
const json* ChildSchema(const json* schema, const std::string& key) {
  const json* s = schema == nullptr ? nullptr : ResolveSchema(*schema);
  if (s == nullptr || !s->is_object()) {
    return nullptr;
  }
  if (key == "[]") {
    return s->contains("items") ? ResolveSchema((*s)["items"]) : nullptr;
  }
  // Declared properties win over additionalProperties. The contains() tests are needed because
  // operator[] on a const json requires the key to exist.
  if (s->contains("properties") && (*s)["properties"].contains(key)) {
    return ResolveSchema((*s)["properties"][key]);
  }
  if (s->contains("additionalProperties") && (*s)["additionalProperties"].is_object()) {
    return ResolveSchema((*s)["additionalProperties"]);
  }
  return nullptr;
}

namespace {

// Collects undeclared names only; a value of the wrong type is not reported. If spec does not
// declare foo, {"spec":{"foo":{"bar":1}}} gives "spec.foo" alone, since an unknown field is not
// descended into.
void Walk(const json& schema, const json& value, const std::string& path,
          std::vector<std::string>& unknown) {
  const json* s = ResolveSchema(schema);
  // is_object() must come before value(), which throws on other types. The flag also leaves
  // properties declared beside it unchecked.
  if (s == nullptr || !s->is_object() || s->value("x-kubernetes-preserve-unknown-fields", false)) {
    return;
  }
  if (value.is_array() && s->contains("items")) {
    for (size_t i = 0; i < value.size(); ++i) {
      Walk((*s)["items"], value[i], fmt::format("{}[{}]", path, i), unknown);
    }
    return;
  }
  auto properties = s->find("properties");
  auto additional = s->find("additionalProperties");
  // A schema of type "object" with neither properties nor additionalProperties declares no fields,
  // so each key counts as unknown; without that type it says nothing about keys and is skipped.
  if (!value.is_object() ||
      (properties == s->end() && additional == s->end() && s->value("type", "") != "object")) {
    return;
  }
  for (const auto& [key, item] : value.items()) {
    std::string at = path.empty() ? key : path + "." + key;
    if (properties != s->end() && properties->contains(key)) {
      Walk((*properties)[key], item, at, unknown);
    } else if (additional != s->end() && additional->is_object()) {
      Walk(*additional, item, at, unknown);
    } else if (additional == s->end() || (additional->is_boolean() && !additional->get<bool>())) {
      unknown.push_back(at);
    }
  }
}

}  // namespace

const json& SharedSchemas() {
  static const json shared = BuildShared();
  return shared;
}

std::string SchemaName(const Resource& res) {
  std::string group = res.group.empty() ? "core" : res.group;
  return fmt::format("{}.{}.{}", group, res.version, res.kind);
}

json KindSchema(const Resource& res) {
  json properties;
  if (res.custom) {
    // This is a copy, so the additions below leave the resource's stored schema alone.
    json schema = res.schema ? *res.schema : Free();
    if (!schema.is_object()) {
      schema = Free();
    }
    if (!schema.contains("type")) {
      schema["type"] = "object";
    }
    // These replace whatever the definition declared under the same names. When the schema came
    // from Free(), its flag is still at the root, so a custom resource without a schema reports no
    // unknown fields.
    schema["properties"]["apiVersion"] = Str();
    schema["properties"]["kind"] = Str();
    schema["properties"]["metadata"] = Ref("meta.v1.ObjectMeta");
    schema["x-kubernetes-group-version-kind"] =
        json::array({{{"group", res.group}, {"version", res.version}, {"kind", res.kind}}});
    return schema;
  }
  properties = BuiltinProperties(res.StorageKey());
  if (properties.is_null()) {
    properties = json::object();
  }
  // A kind that BuiltinProperties does not know ends up with these three alone, so its spec would
  // count as unknown.
  properties["apiVersion"] = Str();
  properties["kind"] = Str();
  properties["metadata"] = Ref("meta.v1.ObjectMeta");
  json schema = Object(std::move(properties));
  schema["x-kubernetes-group-version-kind"] =
      json::array({{{"group", res.group}, {"version", res.version}, {"kind", res.kind}}});
  return schema;
}

std::vector<std::string> UnknownFields(const Resource& res, const json& object) {
  std::vector<std::string> unknown;
  // The temporary schema lives until Walk returns, which is long enough because unknown holds path
  // strings and no pointers. The empty starting path keeps a dot from leading the top-level names.
  Walk(KindSchema(res), object, "", unknown);
  return unknown;
}

}  // namespace velmora::tools::local_apiserver
