#include "platform/apimachinery/meta.h"

#include <fmt/core.h>

namespace velmora::platform::apimachinery {
namespace {

using nlohmann::json;

const json* Field(const json& object, std::string_view key) {
  auto it = object.find(key);
  if (it == object.end() || it->is_null()) {
    return nullptr;
  }
  return &*it;
}

Error TypeError(std::string_view path, std::string_view want) {
  return Error::Format("metadata field \"{}\": expected {}", path, want);
}

Error ReadString(const json& object, std::string_view key, std::string& out) {
  const json* v = Field(object, key);
  if (v == nullptr) {
    return {};
  }
  if (!v->is_string()) {
    return TypeError(key, "a string");
  }
  out = v->get<std::string>();
  return {};
}

Error ReadOptString(const json& object, std::string_view key, std::optional<std::string>& out) {
  const json* v = Field(object, key);
  if (v == nullptr) {
    return {};
  }
  if (!v->is_string()) {
    return TypeError(key, "a string");
  }
  out = v->get<std::string>();
  return {};
}

template <class Int>
Error ReadInt(const json& object, std::string_view key, Int& out) {
  const json* v = Field(object, key);
  if (v == nullptr) {
    return {};
  }
  if (!v->is_number_integer()) {
    return TypeError(key, "an integer");
  }
  out = v->get<int64_t>();
  return {};
}

Error ReadOptBool(const json& object, std::string_view key, std::optional<bool>& out) {
  const json* v = Field(object, key);
  if (v == nullptr) {
    return {};
  }
  if (!v->is_boolean()) {
    return TypeError(key, "a boolean");
  }
  out = v->get<bool>();
  return {};
}

Error ReadStringMap(const json& object, std::string_view key,
                    std::map<std::string, std::string>& out) {
  const json* v = Field(object, key);
  if (v == nullptr) {
    return {};
  }
  if (!v->is_object()) {
    return TypeError(key, "an object of strings");
  }
  for (const auto& [k, value] : v->items()) {
    if (!value.is_string()) {
      return TypeError(fmt::format("{}.{}", key, k), "a string");
    }
    out.emplace(k, value.get<std::string>());
  }
  return {};
}

Error ReadStringList(const json& object, std::string_view key, std::vector<std::string>& out) {
  const json* v = Field(object, key);
  if (v == nullptr) {
    return {};
  }
  if (!v->is_array()) {
    return TypeError(key, "a list of strings");
  }
  for (const json& item : *v) {
    if (!item.is_string()) {
      return TypeError(key, "a list of strings");
    }
    out.push_back(item.get<std::string>());
  }
  return {};
}

Result<OwnerReference> ReadOwnerReference(const json& v) {
  if (!v.is_object()) {
    return Fail(TypeError("ownerReferences", "a list of objects"));
  }
  OwnerReference ref;
  for (Error err : {ReadString(v, "apiVersion", ref.api_version), ReadString(v, "kind", ref.kind),
                    ReadString(v, "name", ref.name), ReadString(v, "uid", ref.uid),
                    ReadOptBool(v, "controller", ref.controller),
                    ReadOptBool(v, "blockOwnerDeletion", ref.block_owner_deletion)}) {
    if (err) {
      return Fail(Wrap(err, "ownerReferences"));
    }
  }
  return ref;
}

Error FirstError(std::initializer_list<Error> errors) {
  for (const Error& err : errors) {
    if (err) {
      return err;
    }
  }
  return {};
}

// Sets a key to a value, or removes it when the value is empty. A key that already reads as the
// same empty value (null versus absent) is left alone, so an untouched field keeps its form.
void Put(json& target, const char* key, json value, bool empty) {
  if (!empty) {
    target[key] = std::move(value);
    return;
  }
  auto it = target.find(key);
  if (it == target.end() || it->is_null()) {
    return;
  }
  target.erase(it);
}

template <class T>
json ListJSON(const std::vector<T>& items) {
  json out = json::array();
  for (const T& item : items) {
    if constexpr (std::is_same_v<T, std::string>) {
      out.push_back(item);
    } else {
      out.push_back(ToJSON(item));
    }
  }
  return out;
}

}  // namespace

Result<TypeMeta> ReadTypeMeta(const json& object) {
  TypeMeta meta;
  if (!object.is_object()) {
    return Fail(Error("object: expected a JSON object"));
  }
  if (Error err = FirstError({ReadString(object, "apiVersion", meta.api_version),
                              ReadString(object, "kind", meta.kind)})) {
    return Fail(err);
  }
  return meta;
}

Result<ListMeta> ReadListMeta(const json& metadata) {
  ListMeta meta;
  if (metadata.is_null()) {
    return meta;
  }
  if (!metadata.is_object()) {
    return Fail(Error("metadata: expected a JSON object"));
  }
  std::optional<int64_t> remaining;
  int64_t count = 0;
  if (Error err = FirstError({ReadString(metadata, "resourceVersion", meta.resource_version),
                              ReadString(metadata, "continue", meta.continue_token),
                              ReadInt(metadata, "remainingItemCount", count)})) {
    return Fail(err);
  }
  if (Field(metadata, "remainingItemCount") != nullptr) {
    meta.remaining_item_count = count;
  }
  return meta;
}

Result<ObjectMeta> ReadObjectMeta(const json& metadata) {
  ObjectMeta meta;
  if (metadata.is_null()) {
    return meta;
  }
  if (!metadata.is_object()) {
    return Fail(Error("metadata: expected a JSON object"));
  }
  int64_t grace = 0;
  if (Error err = FirstError({ReadString(metadata, "name", meta.name),
                              ReadString(metadata, "generateName", meta.generate_name),
                              ReadString(metadata, "namespace", meta.namespace_),
                              ReadString(metadata, "uid", meta.uid),
                              ReadString(metadata, "resourceVersion", meta.resource_version),
                              ReadInt(metadata, "generation", meta.generation),
                              ReadString(metadata, "creationTimestamp", meta.creation_timestamp),
                              ReadOptString(metadata, "deletionTimestamp", meta.deletion_timestamp),
                              ReadInt(metadata, "deletionGracePeriodSeconds", grace),
                              ReadStringMap(metadata, "labels", meta.labels),
                              ReadStringMap(metadata, "annotations", meta.annotations),
                              ReadStringList(metadata, "finalizers", meta.finalizers)})) {
    return Fail(err);
  }
  if (Field(metadata, "deletionGracePeriodSeconds") != nullptr) {
    meta.deletion_grace_period_seconds = grace;
  }
  if (const json* refs = Field(metadata, "ownerReferences")) {
    if (!refs->is_array()) {
      return Fail(TypeError("ownerReferences", "a list of objects"));
    }
    for (const json& item : *refs) {
      Result<OwnerReference> ref = ReadOwnerReference(item);
      if (!ref) {
        return Fail(ref.error());
      }
      meta.owner_references.push_back(*std::move(ref));
    }
  }
  if (const json* managed = Field(metadata, "managedFields")) {
    meta.managed_fields = *managed;
  }
  return meta;
}

json ToJSON(const TypeMeta& meta) {
  json out = json::object();
  Put(out, "apiVersion", meta.api_version, meta.api_version.empty());
  Put(out, "kind", meta.kind, meta.kind.empty());
  return out;
}

json ToJSON(const ListMeta& meta) {
  json out = json::object();
  Put(out, "resourceVersion", meta.resource_version, meta.resource_version.empty());
  Put(out, "continue", meta.continue_token, meta.continue_token.empty());
  if (meta.remaining_item_count) {
    out["remainingItemCount"] = *meta.remaining_item_count;
  }
  return out;
}

json ToJSON(const OwnerReference& ref) {
  json out = {
      {"apiVersion", ref.api_version}, {"kind", ref.kind}, {"name", ref.name}, {"uid", ref.uid}};
  if (ref.controller) {
    out["controller"] = *ref.controller;
  }
  if (ref.block_owner_deletion) {
    out["blockOwnerDeletion"] = *ref.block_owner_deletion;
  }
  return out;
}

json ToJSON(const ObjectMeta& meta) {
  json out = json::object();
  MergeInto(out, meta);
  return out;
}

void MergeInto(json& metadata, const ObjectMeta& meta) {
  if (!metadata.is_object()) {
    metadata = json::object();
  }
  Put(metadata, "name", meta.name, meta.name.empty());
  Put(metadata, "generateName", meta.generate_name, meta.generate_name.empty());
  Put(metadata, "namespace", meta.namespace_, meta.namespace_.empty());
  Put(metadata, "uid", meta.uid, meta.uid.empty());
  Put(metadata, "resourceVersion", meta.resource_version, meta.resource_version.empty());
  Put(metadata, "generation", meta.generation, meta.generation == 0);
  Put(metadata, "creationTimestamp", meta.creation_timestamp, meta.creation_timestamp.empty());
  Put(metadata, "deletionTimestamp", meta.deletion_timestamp.value_or(""),
      !meta.deletion_timestamp.has_value());
  Put(metadata, "deletionGracePeriodSeconds", meta.deletion_grace_period_seconds.value_or(0),
      !meta.deletion_grace_period_seconds.has_value());
  Put(metadata, "labels", meta.labels, meta.labels.empty());
  Put(metadata, "annotations", meta.annotations, meta.annotations.empty());
  Put(metadata, "ownerReferences", ListJSON(meta.owner_references), meta.owner_references.empty());
  Put(metadata, "finalizers", ListJSON(meta.finalizers), meta.finalizers.empty());
  Put(metadata, "managedFields", meta.managed_fields, meta.managed_fields.is_null());
}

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
  ReadString(object, "apiVersion", meta.api_version);
  ReadString(object, "kind", meta.kind);
  return meta;
}

void SetObjectMeta(json& object, const ObjectMeta& meta) {
  if (!object.is_object()) {
    object = json::object();
  }
  MergeInto(object["metadata"], meta);
}

namespace {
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
