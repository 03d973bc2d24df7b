/*
 * Generates OpenAPI documents from the resource table, with v3 as the source form and v2 derived
 * from it. AddPaths writes the path items of one resource, Schemas gathers the definitions they
 * refer to, and the public functions wrap both in a document. For v2, each path item is built in
 * v3 form first and then converted by V2Operation and ToV2, so a new verb or parameter is added in
 * one place. The converters rely on the exact shape that Operation and PathParam produce. Nothing
 * is cached: each call builds its result anew.
 */
#include "tools/local-apiserver/openapi.h"

#include <fmt/core.h>

#include <functional>
#include <span>

#include "tools/local-apiserver/schema.h"

namespace velmora::tools::local_apiserver {

using nlohmann::json;

namespace {

// Ref writes this prefix and ToV2 looks for it to swap in the v2 one, so a schema reference
// spelled in another way would reach the v2 document unchanged.
constexpr std::string_view kV3Ref = "#/components/schemas/";
constexpr std::string_view kV2Ref = "#/definitions/";

struct Param {
  const char* name;
  const char* type;
  const char* description;
};

constexpr Param kWriteParams[] = {
    {"dryRun", "string", "When present with the value All, the request is checked but not stored."},
    {"fieldManager", "string", "The name of the actor making the change."},
    {"fieldValidation", "string",
     "Ignore, Warn (the default) or Strict: what to do with fields the schema does not declare."},
};
// Shared by list and deletecollection, so an entry added here shows up on both.
constexpr Param kListParams[] = {
    {"labelSelector", "string", "Only objects whose labels match."},
    {"fieldSelector", "string", "Only objects whose metadata.name or metadata.namespace match."},
    {"limit", "integer", "At most this many items; continue with the token returned."},
    {"continue", "string", "The token of the previous page."},
    {"resourceVersion", "string", "For a watch: the version to start after."},
    {"watch", "boolean", "Stream the changes instead of listing."},
    {"allowWatchBookmarks", "boolean", "Send BOOKMARK events."},
    {"timeoutSeconds", "integer", "End the watch after this many seconds."},
};
constexpr Param kForce = {"force", "boolean", "Take over fields other managers own (apply only)."};

// Query parameters in the v3 form; the v2 form is made from it.
json QueryParams(std::initializer_list<std::span<const Param>> groups) {
  // Starting from an explicit array makes the result [] rather than null when there is nothing to
  // add.
  json out = json::array();
  for (std::span<const Param> group : groups) {
    for (const Param& p : group) {
      out.push_back({{"name", p.name},
                     {"in", "query"},
                     {"description", p.description},
                     {"schema", {{"type", p.type}}}});
    }
  }
  return out;
}

json PathParam(const char* name) {
  // OpenAPI demands "required": true on path parameters. There is no description, which is why
  // V2Operation tests for one before copying it.
  return {{"name", name}, {"in", "path"}, {"required", true}, {"schema", {{"type", "string"}}}};
}

json Ref(const std::string& name) { return {{"$ref", fmt::format("{}{}", kV3Ref, name)}}; }

json Content(const std::vector<std::string>& types, const json& schema) {
  json content = json::object();
  for (const std::string& type : types) {
    // Every media type gets the same schema; V2Operation depends on this when it takes the schema
    // of the first one.
    content[type] = {{"schema", schema}};
  }
  return content;
}

// Builds one verb's entry. An empty body_types means the operation has no request body, and
// body_schema is then ignored, which is why callers pass nullptr for it. The reply is described as
// a single 200 in JSON, the path V2Operation reads back.
json Operation(const Resource& res, const std::string& action, const std::string& id, json params,
               const json& body_schema, const std::vector<std::string>& body_types,
               const json& reply_schema) {
  json op = {
      {"operationId", id},
      {"tags",
       json::array({res.group.empty() ? "core_" + res.version : res.group + "_" + res.version})},
      {"parameters", std::move(params)},
      {"responses",
       {{"200",
         {{"description", "OK"}, {"content", Content({"application/json"}, reply_schema)}}}}},
      {"x-kubernetes-action", action},
      {"x-kubernetes-group-version-kind",
       {{"group", res.group}, {"version", res.version}, {"kind", res.kind}}}};
  if (!body_types.empty()) {
    op["requestBody"] = {{"content", Content(body_types, body_schema)}, {"required", true}};
  }
  return op;
}

std::string Prefix(const Resource& res) {
  // The core group lives under "/api/v1" without a group segment; others look like
  // "/apis/apps/v1".
  return res.group.empty() ? "/api/" + res.version : "/apis/" + res.group + "/" + res.version;
}

// Adds the collection, the single object and, where they apply, the all-namespaces list and the
// status subresource. For a namespaced kind Deployment with plural deployments in apps/v1, the
// collection is "/apis/apps/v1/namespaces/{namespace}/deployments" and its list operation is
// "listDeploymentNamespaced".
void AddPaths(const Resource& res, json& paths) {
  const std::string kind_ref = SchemaName(res);
  const json object = Ref(kind_ref);
  // Lists are described as a plain object, with no schema for their items.
  const json list = {{"type", "object"}};
  const std::string id = res.kind + (res.namespaced ? "Namespaced" : "");
  const json writes = QueryParams({kWriteParams});
  const json lists = QueryParams({kListParams});
  const json patch_params = QueryParams({kWriteParams, std::span<const Param>(&kForce, 1)});
  std::vector<std::string> patch_types = {"application/json-patch+json",
                                          "application/merge-patch+json",
                                          "application/apply-patch+yaml"};
  // Kubernetes does not support strategic merge patch for custom resources, so it is advertised
  // for built-in ones alone.
  if (!res.custom) {
    patch_types.push_back("application/strategic-merge-patch+json");
  }

  std::string collection =
      Prefix(res) + (res.namespaced ? "/namespaces/{namespace}/" : "/") + res.plural;
  // Path parameters sit on the path item, beside the verbs, and hold for all of them. Code that
  // walks a path item must therefore tell the "parameters" key from a verb, as OpenAPIV2 does. A
  // cluster-scoped collection gets an empty list.
  json scope_params = json::array();
  if (res.namespaced) {
    scope_params.push_back(PathParam("namespace"));
  }
  json with_name = scope_params;
  with_name.push_back(PathParam("name"));
  json& coll = paths[collection];
  coll["parameters"] = scope_params;
  coll["get"] = Operation(res, "list", "list" + id, lists, nullptr, {}, list);
  coll["post"] =
      Operation(res, "post", "create" + id, writes, object, {"application/json"}, object);
  coll["delete"] =
      Operation(res, "deletecollection", "deleteCollection" + id, lists, nullptr, {}, list);
  if (res.namespaced) {
    // This path has no {namespace} segment, so it gets no "parameters" entry and offers nothing
    // but the list.
    paths[Prefix(res) + "/" + res.plural]["get"] =
        Operation(res, "list", "list" + res.kind + "ForAllNamespaces", lists, nullptr, {}, list);
  }

  // Shared by the object and its status subresource. The suffix keeps operation ids distinct,
  // which OpenAPI requires: "readDeploymentNamespaced" against "readDeploymentNamespacedStatus".
  auto item_ops = [&](json& item, const std::string& suffix) {
    item["parameters"] = with_name;
    item["get"] = Operation(res, "get", "read" + id + suffix, json::array(), nullptr, {}, object);
    item["put"] = Operation(res, "put", "replace" + id + suffix, writes, object,
                            {"application/json"}, object);
    item["patch"] = Operation(res, "patch", "patch" + id + suffix, patch_params,
                              {{"type", "object"}}, patch_types, object);
  };
  json& item = paths[collection + "/{name}"];
  item_ops(item, "");
  // Set outside item_ops because the status subresource has no delete.
  item["delete"] = Operation(res, "delete", "delete" + id, writes, nullptr, {}, object);
  if (res.has_status) {
    item_ops(paths[collection + "/{name}/status"], "Status");
  }
}

json Schemas(const std::vector<const Resource*>& served) {
  json schemas = SharedSchemas();
  for (const Resource* res : served) {
    // Kinds are written after the shared schemas, so a kind whose SchemaName equals a shared name
    // replaces that entry.
    schemas[SchemaName(*res)] = KindSchema(*res);
  }
  return schemas;
}

std::vector<const Resource*> Select(const std::vector<Resource>& resources,
                                    const std::function<bool(const Resource&)>& keep) {
  std::vector<const Resource*> out;
  for (const Resource& res : resources) {
    if (keep(res)) {
      // The result points into `resources`, so it must not outlive that vector or be used after
      // the vector changes.
      out.push_back(&res);
    }
  }
  return out;
}

// A v3 schema or parameter in the v2 form: references into "definitions", a parameter's type
// beside it rather than in a schema.
json ToV2(const json& value) {
  // Rebuilds the value recursively and changes nothing but references: "#/components/schemas/X"
  // becomes "#/definitions/X". Flattening a parameter's schema into its type is done by
  // V2Operation and OpenAPIV2.
  if (value.is_array()) {
    json out = json::array();
    for (const json& item : value) {
      out.push_back(ToV2(item));
    }
    return out;
  }
  if (!value.is_object()) {
    return value;
  }
  json out = json::object();
  for (const auto& [key, item] : value.items()) {
    if (key == "$ref" && item.is_string() && item.get<std::string>().starts_with(kV3Ref)) {
      out[key] = std::string(kV2Ref) + item.get<std::string>().substr(kV3Ref.size());
    } else {
      out[key] = ToV2(item);
    }
  }
  return out;
}

// Expects an operation made by Operation. `op` is const, and operator[] on a const json does not
// insert missing keys, so every key read without a contains() test must be there.
json V2Operation(const json& op) {
  json out = {{"operationId", op["operationId"]},
              {"tags", op["tags"]},
              {"x-kubernetes-action", op["x-kubernetes-action"]},
              {"x-kubernetes-group-version-kind", op["x-kubernetes-group-version-kind"]},
              {"consumes", json::array({"*/*"})},
              {"produces", json::array({"application/json"})}};
  json params = json::array();
  for (const json& p : op["parameters"]) {
    json param = {{"name", p["name"]}, {"in", p["in"]}, {"type", p["schema"]["type"]}};
    if (p.contains("description")) {
      param["description"] = p["description"];
    }
    params.push_back(std::move(param));
  }
  if (op.contains("requestBody")) {
    json content = op["requestBody"]["content"];
    params.push_back({{"name", "body"},
                      {"in", "body"},
                      {"required", true},
                      {"schema", ToV2(content.begin().value()["schema"])}});
    json consumes = json::array();
    for (const auto& [type, unused] : content.items()) {
      consumes.push_back(type);
    }
    out["consumes"] = std::move(consumes);
  }
  out["parameters"] = std::move(params);
  out["responses"] = {
      {"200",
       {{"description", "OK"},
        {"schema", ToV2(op["responses"]["200"]["content"]["application/json"]["schema"])}}}};
  return out;
}

}  // namespace

json OpenAPIV3Index(const std::vector<Resource>& resources) {
  json paths = json::object();
  for (const Resource& res : resources) {
    // Dropping the leading slash gives the index key, such as "api/v1" or "apis/apps/v1".
    std::string key = Prefix(res).substr(1);
    // Several resources share a group/version, and the document built for the first already covers
    // them all, so the rest are skipped.
    if (paths.contains(key)) {
      continue;
    }
    // The whole document is generated just to be hashed, so the index costs about as much as
    // building every v3 document.
    json doc = OpenAPIV3(resources, res.group, res.version, "");
    // The hash changes with the document, so a client's cache follows the definitions.
    paths[key] = {{"serverRelativeURL", fmt::format("/openapi/v3/{}?hash={:016X}", key,
                                                    std::hash<std::string>()(doc.dump()))}};
  }
  return {{"paths", std::move(paths)}};
}

json OpenAPIV3(const std::vector<Resource>& resources, const std::string& group,
               const std::string& version, const std::string& git_version) {
  auto served = Select(resources,
                       [&](const Resource& r) { return r.group == group && r.version == version; });
  if (served.empty()) {
    // Becomes a JSON null, which a caller has to test for before sending the document.
    return nullptr;
  }
  json paths = json::object();
  for (const Resource* res : served) {
    AddPaths(*res, paths);
  }
  return {{"openapi", "3.0.0"},
          {"info", {{"title", "local-apiserver"}, {"version", git_version}}},
          {"paths", std::move(paths)},
          {"components", {{"schemas", Schemas(served)}}}};
}

json OpenAPIV2(const std::vector<Resource>& resources, const std::string& git_version) {
  auto served = Select(resources, [](const Resource&) { return true; });
  json paths = json::object();
  for (const Resource* res : served) {
    // A scratch object per resource keeps the v3 items apart from the converted ones in `paths`.
    json v3 = json::object();
    AddPaths(*res, v3);
    for (const auto& [path, item] : v3.items()) {
      json v2 = json::object();
      for (const auto& [verb, op] : item.items()) {
        v2[verb] = verb == "parameters" ? ToV2(op) : V2Operation(op);
      }
      // Path-level parameters come out of ToV2 still in v3 shape, with the type inside "schema".
      // They are flattened here; "string" can be fixed because PathParam makes no other type. The
      // all-namespaces path has none, hence the test.
      if (v2.contains("parameters")) {
        json params = json::array();
        for (const json& p : v2["parameters"]) {
          params.push_back(
              {{"name", p["name"]}, {"in", p["in"]}, {"required", true}, {"type", "string"}});
        }
        v2["parameters"] = std::move(params);
      }
      paths[path] = std::move(v2);
    }
  }
  return {{"swagger", "2.0"},
          {"info", {{"title", "local-apiserver"}, {"version", git_version}}},
          {"paths", std::move(paths)},
          {"definitions", ToV2(Schemas(served))}};
}

}  // namespace velmora::tools::local_apiserver
