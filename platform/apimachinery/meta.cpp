/*
 * Moves object metadata between generic JSON values and the typed records. Reading decodes into a
 * fresh record and reports type errors, while the small lookups at the end skip decoding and
 * answer with empty text instead of an error. Writing ObjectMeta goes through MergeInto, which
 * touches only the keys in that record's field table and so preserves the others.
 */
#include "platform/apimachinery/meta.h"

#include <fmt/core.h>

namespace velmora::platform::apimachinery {
namespace {

using nlohmann::json;

// Null gives a default record. On a decoding error only the error is returned, so a half-filled
// record never gets out.
template <class T>
Result<T> ReadRecord(const json& value) {
  T out;
  if (value.is_null()) {
    return out;
  }
  if (Error err = jsonform::Decode(value, out)) {
    return Fail(err);
  }
  return out;
}

// The written form as a generic value. Only a non-finite float can fail to write, and these
// records hold none.
template <class T>
json Value(const T& record) {
  return jsonform::ToValue(record).value_or(json::object());
}

}  // namespace

// ReadRecord would take null as an empty record; this check makes it an error here.
Result<TypeMeta> ReadTypeMeta(const json& object) {
  if (!object.is_object()) {
    return Fail(Error("object: expected a JSON object"));
  }
  return ReadRecord<TypeMeta>(object);
}

Result<ListMeta> ReadListMeta(const json& metadata) { return ReadRecord<ListMeta>(metadata); }

Result<ObjectMeta> ReadObjectMeta(const json& metadata) { return ReadRecord<ObjectMeta>(metadata); }

json ToJSON(const TypeMeta& meta) { return Value(meta); }
json ToJSON(const ListMeta& meta) { return Value(meta); }
json ToJSON(const OwnerReference& ref) { return Value(ref); }

// Merging into an empty object, rather than returning Value(meta), keeps a null creationTimestamp
// out of the result.
json ToJSON(const ObjectMeta& meta) {
  json out = json::object();
  MergeInto(out, meta);
  return out;
}

void MergeInto(json& metadata, const ObjectMeta& meta) {
  if (!metadata.is_object()) {
    metadata = json::object();
  }
  json written = Value(meta);
  static const std::vector<std::string_view> keys = jsonform::Keys<ObjectMeta>();
  for (std::string_view key : keys) {
    // A key that is missing or null in the written form, such as an empty creationTimestamp, falls
    // through to the removal step.
    auto value = written.find(key);
    if (value != written.end() && !value->is_null()) {
      metadata[std::string(key)] = std::move(*value);
      continue;
    }
    // An emptied field goes; one that already reads as empty (null or absent) keeps its form.
    auto it = metadata.find(key);
    if (it != metadata.end() && !it->is_null()) {
      metadata.erase(it);
    }
  }
}

// Missing metadata is not an error: it reads as an empty record, as does a null.
Result<ObjectMeta> ObjectMetaOf(const json& object) {
  if (!object.is_object()) {
    return Fail(Error("object: expected a JSON object"));
  }
  auto it = object.find("metadata");
  if (it == object.end()) {
    return ObjectMeta{};
  }
  return ReadObjectMeta(*it);
}

TypeMeta TypeMetaOf(const json& object) {
  TypeMeta meta;
  if (!object.is_object()) {
    return meta;
  }
  // The first letter picks the target member, so another key in this list needs a new way to
  // choose.
  for (const char* key : {"apiVersion", "kind"}) {
    auto it = object.find(key);
    if (it != object.end() && it->is_string()) {
      (key[0] == 'a' ? meta.api_version : meta.kind) = it->get<std::string>();
    }
  }
  return meta;
}

void SetObjectMeta(json& object, const ObjectMeta& meta) {
  if (!object.is_object()) {
    object = json::object();
  }
  // Indexing inserts a null when "metadata" is missing, and MergeInto turns that into an object.
  // Even an empty meta therefore leaves "metadata": {}.
  MergeInto(object["metadata"], meta);
}

namespace {
// The view points into the string held by object, so it must not outlive that value or a change to
// it.
std::string_view MetadataString(const json& object, const char* key) {
  if (!object.is_object()) {
    return {};
  }
  auto meta = object.find("metadata");
  if (meta == object.end() || !meta->is_object()) {
    return {};
  }
  auto it = meta->find(key);
  if (it == meta->end() || !it->is_string()) {
    return {};
  }
  return it->get_ref<const std::string&>();
}
}  // namespace

std::string_view NameOf(const json& object) { return MetadataString(object, "name"); }
std::string_view NamespaceOf(const json& object) { return MetadataString(object, "namespace"); }

std::string APIVersion(std::string_view group, std::string_view version) {
  if (group.empty()) {
    return std::string(version);
  }
  return fmt::format("{}/{}", group, version);
}

}  // namespace velmora::platform::apimachinery
