#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace velmora::tools::local_apiserver {

struct Resource;

// The schemas the server knows, in the OpenAPI v3 form its documents publish. Built-in kinds
// refer to shared definitions with "$ref": "#/components/schemas/<name>"; a custom resource's
// schema is its definition's openAPIV3Schema with apiVersion, kind and metadata added.

// Named definitions every document may refer to (ObjectMeta and the like).
const nlohmann::json& SharedSchemas();

// The schema name and body of a resource's kind; a custom resource without a schema gets one
// that keeps every field.
std::string SchemaName(const Resource& res);
nlohmann::json KindSchema(const Resource& res);

// Follows "$ref" to a shared definition; null when it names none.
const nlohmann::json* ResolveSchema(const nlohmann::json& schema);
// The schema of a property of an object schema, or of the items of an array schema (key "[]");
// null when it has none.
const nlohmann::json* ChildSchema(const nlohmann::json* schema, const std::string& key);

// The fields of `object` its schema does not declare, as "spec.foo" or "items[0].bar" paths.
std::vector<std::string> UnknownFields(const Resource& res, const nlohmann::json& object);

}  // namespace velmora::tools::local_apiserver
