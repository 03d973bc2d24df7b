#pragma once

#include <cstdint>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/result.h"
#include "platform/jsonform/jsonform.h"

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
  std::string self_link;                        // "selfLink", written first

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

// The metadata every persisted object carries. Timestamps stay in their RFC 3339 text form (an
// empty creationTimestamp is written as null, as the platform does for its zero time);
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
  std::string self_link;          // "selfLink", written after "namespace"

  bool operator==(const ObjectMeta&) const = default;
};

// creationTimestamp: text, written as null when empty and never left out.
struct TimestampTextCodec {
  template <class J>
  static bool Read(const J& v, std::string& out, jsonform::ReadFailure& f) {
    return jsonform::Codec<std::string>::Read(v, out, f);
  }
  static Error Write(std::string& out, const std::string& v) {
    if (v.empty()) {
      out += "null";
      return {};
    }
    return jsonform::Codec<std::string>::Write(out, v);
  }
  static bool IsEmpty(const std::string&) { return false; }
};

constexpr auto JSONFields(const TypeMeta*) {
  using R = TypeMeta;
  return std::tuple{jsonform::Omit("apiVersion", &R::api_version),
                    jsonform::Omit("kind", &R::kind)};
}

constexpr auto JSONFields(const ListMeta*) {
  using R = ListMeta;
  using jsonform::Omit;
  return std::tuple{Omit("selfLink", &R::self_link), Omit("resourceVersion", &R::resource_version),
                    Omit("continue", &R::continue_token),
                    Omit("remainingItemCount", &R::remaining_item_count)};
}

constexpr auto JSONFields(const OwnerReference*) {
  using R = OwnerReference;
  using jsonform::Always, jsonform::Omit;
  return std::tuple{Always("apiVersion", &R::api_version),
                    Always("kind", &R::kind),
                    Always("name", &R::name),
                    Always("uid", &R::uid),
                    Omit("controller", &R::controller),
                    Omit("blockOwnerDeletion", &R::block_owner_deletion)};
}

constexpr auto JSONFields(const ObjectMeta*) {
  using R = ObjectMeta;
  using jsonform::Omit;
  return std::tuple{
      Omit("name", &R::name),
      Omit("generateName", &R::generate_name),
      Omit("namespace", &R::namespace_),
      Omit("selfLink", &R::self_link),
      Omit("uid", &R::uid),
      Omit("resourceVersion", &R::resource_version),
      Omit("generation", &R::generation),
      jsonform::OmitWith<TimestampTextCodec>("creationTimestamp", &R::creation_timestamp),
      Omit("deletionTimestamp", &R::deletion_timestamp),
      Omit("deletionGracePeriodSeconds", &R::deletion_grace_period_seconds),
      Omit("labels", &R::labels),
      Omit("annotations", &R::annotations),
      Omit("ownerReferences", &R::owner_references),
      Omit("finalizers", &R::finalizers),
      Omit("managedFields", &R::managed_fields)};
}

// Reading fails with a message naming the field whose JSON type is wrong; absent fields and
// JSON nulls read as empty.
Result<TypeMeta> ReadTypeMeta(const nlohmann::json& object);
Result<ListMeta> ReadListMeta(const nlohmann::json& metadata);
Result<ObjectMeta> ReadObjectMeta(const nlohmann::json& metadata);

// The JSON forms as generic values, empty fields left out (an empty creationTimestamp too, so
// that merging into a stored object never adds a null). The text form of a record holding these
// is written through jsonform::Marshal.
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
