#pragma once

#include <cstdint>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/result.h"

namespace velmora::platform::apimachinery {

// apiVersion and kind of an object or list.
struct TypeMeta {
  std::string api_version;  // "apiVersion"
  std::string kind;         // "kind"

  bool operator==(const TypeMeta&) const = default;
};

// The metadata of a list response.
struct ListMeta {
  std::string resource_version;                 // "resourceVersion"
  std::string continue_token;                   // "continue"
  std::optional<int64_t> remaining_item_count;  // "remainingItemCount"

  bool operator==(const ListMeta&) const = default;
};

struct OwnerReference {
  std::string api_version;  // "apiVersion"
  std::string kind;
  std::string name;
  std::string uid;
  std::optional<bool> controller;
  std::optional<bool> block_owner_deletion;  // "blockOwnerDeletion"

  bool operator==(const OwnerReference&) const = default;
};

// The metadata every persisted object carries. Timestamps stay in their RFC 3339 text form;
// managedFields is kept as the server sent it, since only the server interprets it.
struct ObjectMeta {
  std::string name;
  std::string generate_name;  // "generateName"
  std::string namespace_;     // "namespace"
  std::string uid;
  std::string resource_version;  // "resourceVersion"
  int64_t generation = 0;
  std::string creation_timestamp;                        // "creationTimestamp"
  std::optional<std::string> deletion_timestamp;         // "deletionTimestamp"
  std::optional<int64_t> deletion_grace_period_seconds;  // "deletionGracePeriodSeconds"
  std::map<std::string, std::string> labels;
  std::map<std::string, std::string> annotations;
  std::vector<OwnerReference> owner_references;  // "ownerReferences"
  std::vector<std::string> finalizers;
  nlohmann::json managed_fields;  // "managedFields", null when absent

  bool operator==(const ObjectMeta&) const = default;
};

// Reading fails with a message naming the field whose JSON type is wrong; absent fields and
// JSON nulls read as empty.
Result<TypeMeta> ReadTypeMeta(const nlohmann::json& object);
Result<ListMeta> ReadListMeta(const nlohmann::json& metadata);
Result<ObjectMeta> ReadObjectMeta(const nlohmann::json& metadata);

// The JSON forms, empty fields left out.
nlohmann::json ToJSON(const TypeMeta& meta);
nlohmann::json ToJSON(const ListMeta& meta);
nlohmann::json ToJSON(const OwnerReference& ref);
nlohmann::json ToJSON(const ObjectMeta& meta);

// Writes meta into an existing metadata object: known fields are set (or removed when emptied),
// keys this model does not know are left as they are, so a read-modify-write keeps them.
void MergeInto(nlohmann::json& metadata, const ObjectMeta& meta);

// Typed views of a whole object held as JSON ({"apiVersion", "kind", "metadata", ...}).
Result<ObjectMeta> ObjectMetaOf(const nlohmann::json& object);
TypeMeta TypeMetaOf(const nlohmann::json& object);
// Replaces the object's metadata with meta, keeping its unknown metadata keys.
void SetObjectMeta(nlohmann::json& object, const ObjectMeta& meta);
// Cheap reads of the two fields most code needs; empty when absent or not text.
std::string_view NameOf(const nlohmann::json& object);
std::string_view NamespaceOf(const nlohmann::json& object);

// "group/version", or just "version" for the core group.
std::string APIVersion(std::string_view group, std::string_view version);

}  // namespace velmora::platform::apimachinery
