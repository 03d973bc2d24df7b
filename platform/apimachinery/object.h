/*
 * Provides the base classes that turn a plain record into an API object usable without knowing its
 * type. A record D passes itself as the template argument to ObjectBase or ListBase; TypedObject
 * then implements the Object interface by casting back to D and using its type_meta, its copy
 * constructor and its JSON field table. ObjectBase also adds the metadata accessors, which all go
 * through one virtual GetObjectMeta. List is a ready-made list record built on ListBase.
 */
#pragma once

#include <concepts>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/apimachinery/group_version.h"
#include "platform/apimachinery/meta.h"
#include "platform/jsonform/jsonform.h"

namespace velmora::platform::apimachinery {

// An API object of any kind: what the scheme creates and what generic code passes around.
class Object {
 public:
  // Copies are handed out as unique_ptr<Object>, so deletion through the base must reach the
  // derived destructor.
  virtual ~Object() = default;

  virtual GroupVersionKind GetObjectKind() const = 0;
  virtual void SetObjectKind(const GroupVersionKind& gvk) = 0;
  // The caller owns the copy.
  virtual std::unique_ptr<Object> DeepCopyObject() const = 0;
  // The object's JSON text, and reading it back over the object.
  virtual Result<std::string> MarshalObject() const = 0;
  virtual Error UnmarshalObject(std::string_view text) = 0;

  // Object has no data members, so this compares no content. It is here so that a defaulted
  // operator== in a derived record can compare its base parts.
  bool operator==(const Object&) const = default;
};

// The object-metadata accessors, written once over the object's ObjectMeta.
class ObjectMetaAccessor {
 public:
  virtual ~ObjectMetaAccessor() = default;
  // The one hook a derived class supplies; the accessors below are not virtual and hold no state
  // of their own.
  virtual ObjectMeta& GetObjectMeta() = 0;
  virtual const ObjectMeta& GetObjectMeta() const = 0;

  // Getters that return references point into the live metadata: a later setter call changes what
  // they show, and they end with the object. Setters take their argument by value and move it in,
  // so a caller can pass a temporary or std::move without a copy.
  const std::string& GetName() const { return GetObjectMeta().name; }
  void SetName(std::string v) { GetObjectMeta().name = std::move(v); }
  const std::string& GetGenerateName() const { return GetObjectMeta().generate_name; }
  void SetGenerateName(std::string v) { GetObjectMeta().generate_name = std::move(v); }
  const std::string& GetNamespace() const { return GetObjectMeta().namespace_; }
  void SetNamespace(std::string v) { GetObjectMeta().namespace_ = std::move(v); }
  const std::string& GetSelfLink() const { return GetObjectMeta().self_link; }
  void SetSelfLink(std::string v) { GetObjectMeta().self_link = std::move(v); }
  const std::string& GetUID() const { return GetObjectMeta().uid; }
  void SetUID(std::string v) { GetObjectMeta().uid = std::move(v); }
  const std::string& GetResourceVersion() const { return GetObjectMeta().resource_version; }
  void SetResourceVersion(std::string v) { GetObjectMeta().resource_version = std::move(v); }
  int64_t GetGeneration() const { return GetObjectMeta().generation; }
  void SetGeneration(int64_t v) { GetObjectMeta().generation = v; }
  const std::string& GetCreationTimestamp() const { return GetObjectMeta().creation_timestamp; }
  void SetCreationTimestamp(std::string v) { GetObjectMeta().creation_timestamp = std::move(v); }
  // No value means no deletion time is set. That is distinct from a set but empty string.
  const std::optional<std::string>& GetDeletionTimestamp() const {
    return GetObjectMeta().deletion_timestamp;
  }
  void SetDeletionTimestamp(std::optional<std::string> v) {
    GetObjectMeta().deletion_timestamp = std::move(v);
  }
  const std::optional<int64_t>& GetDeletionGracePeriodSeconds() const {
    return GetObjectMeta().deletion_grace_period_seconds;
  }
  void SetDeletionGracePeriodSeconds(std::optional<int64_t> v) {
    GetObjectMeta().deletion_grace_period_seconds = v;
  }
  const std::map<std::string, std::string>& GetLabels() const { return GetObjectMeta().labels; }
  void SetLabels(std::map<std::string, std::string> v) { GetObjectMeta().labels = std::move(v); }
  const std::map<std::string, std::string>& GetAnnotations() const {
    return GetObjectMeta().annotations;
  }
  void SetAnnotations(std::map<std::string, std::string> v) {
    GetObjectMeta().annotations = std::move(v);
  }
  const std::vector<std::string>& GetFinalizers() const { return GetObjectMeta().finalizers; }
  void SetFinalizers(std::vector<std::string> v) { GetObjectMeta().finalizers = std::move(v); }
  const std::vector<OwnerReference>& GetOwnerReferences() const {
    return GetObjectMeta().owner_references;
  }
  void SetOwnerReferences(std::vector<OwnerReference> v) {
    GetObjectMeta().owner_references = std::move(v);
  }
  // Null when the object carries no managed fields.
  const nlohmann::json& GetManagedFields() const { return GetObjectMeta().managed_fields; }
  void SetManagedFields(nlohmann::json v) { GetObjectMeta().managed_fields = std::move(v); }

  bool operator==(const ObjectMetaAccessor&) const = default;
};

namespace internal {

// D must be the class that derives from this one, and it must have a type_meta member.
template <class D>
class TypedObject : public Object {
 public:
  // Built from type_meta on each call, so there is no second copy of the kind to keep in step.
  GroupVersionKind GetObjectKind() const override {
    const TypeMeta& t = Self().type_meta;
    return FromAPIVersionAndKind(t.api_version, t.kind);
  }
  // Group and version are stored together as the single api_version text.
  void SetObjectKind(const GroupVersionKind& gvk) override {
    Self().type_meta.api_version = gvk.ToGroupVersion().String();
    Self().type_meta.kind = gvk.kind;
  }
  // Copies the whole D, not just the base part, and goes as deep as D's copy constructor does.
  std::unique_ptr<Object> DeepCopyObject() const override { return std::make_unique<D>(Self()); }
  Result<std::string> MarshalObject() const override { return jsonform::Marshal(Self()); }
  Error UnmarshalObject(std::string_view text) override {
    // Parsing fills a separate D, so a failure leaves the current object unchanged. On success the
    // whole object is replaced: a field missing from the text does not keep its former value.
    Result<D> read = jsonform::Parse<D>(text);
    if (!read) {
      return read.error();
    }
    Self() = *std::move(read);
    return {};
  }

  bool operator==(const TypedObject&) const = default;

 private:
  // The cast is unchecked and valid only because D derives from TypedObject<D>; naming another
  // record as D would be undefined behaviour.
  D& Self() { return static_cast<D&>(*this); }
  const D& Self() const { return static_cast<const D&>(*this); }
};

}  // namespace internal

// Base of a kind record D with members `TypeMeta type_meta` (inlined in its JSON form) and
// `ObjectMeta metadata`: D is then an Object with the metadata accessors. D keeps its own field
// table and defaulted operator==.
template <class D>
class ObjectBase : public internal::TypedObject<D>, public ObjectMetaAccessor {
 public:
  // D is still incomplete when this base is instantiated. Using its metadata member works because
  // the function body is instantiated later, when D is complete.
  ObjectMeta& GetObjectMeta() override { return static_cast<D&>(*this).metadata; }
  const ObjectMeta& GetObjectMeta() const override { return static_cast<const D&>(*this).metadata; }
  bool operator==(const ObjectBase&) const = default;
};

// Base of a list kind record with `TypeMeta type_meta` and `ListMeta metadata`.
template <class D>
class ListBase : public internal::TypedObject<D> {
 public:
  // A list gets no metadata accessors, since its metadata is a ListMeta and not an ObjectMeta.
  bool operator==(const ListBase&) const = default;
};

// The list kind of T: type metadata inline, list metadata, and the items, always written.
template <class T>
struct List : ListBase<List<T>> {
  // TypedObject reaches this member by name, so it cannot be renamed here alone.
  TypeMeta type_meta;
  ListMeta metadata;
  jsonform::Slice<T> items;

  bool operator==(const List&) const = default;
};

template <class T>
constexpr auto JSONFields(const List<T>*) {
  using R = List<T>;
  // Inline puts apiVersion and kind at the top level beside "metadata" and "items", instead of
  // nesting them under a key. An empty ListMeta is still written, as "metadata":{}.
  return std::tuple{jsonform::Inline(&R::type_meta), jsonform::Always("metadata", &R::metadata),
                    jsonform::Always("items", &R::items)};
}

}  // namespace velmora::platform::apimachinery
