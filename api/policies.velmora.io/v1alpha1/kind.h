#pragma once

// One generic layout for every kind of the group in both versions: type metadata, object
// metadata, spec and (except for exceptions) status. A kind's JSON form and object operations are
// compiled once, in the source that instantiates it (kind_impl.h); other sources see only the
// declarations.

#include <algorithm>
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include "platform/apimachinery/object.h"

namespace velmora::api::policies_velmora_io::v1alpha1 {

using platform::apimachinery::GroupVersionKind;
using platform::apimachinery::ListMeta;
using platform::apimachinery::Object;
using platform::apimachinery::ObjectMeta;
using platform::apimachinery::ObjectMetaAccessor;
using platform::apimachinery::TypeMeta;

// A kind name as a template argument.
template <size_t N>
struct KindName {
  char text[N]{};
  constexpr KindName(const char (&name)[N]) { std::copy_n(name, N, text); }
  constexpr std::string_view View() const { return {text, N - 1}; }
};

// The status of a kind that has none: no member of the JSON form.
struct NoStatus {
  bool operator==(const NoStatus&) const = default;
};

// An object with metadata accessors; the base of kinds that implement no further interface.
class KindObject : public Object, public ObjectMetaAccessor {
 public:
  bool operator==(const KindObject&) const = default;
};
template <class D>
using PlainBase = KindObject;

// GV names the group/version (static kGroup and kVersion); Base<D> is the interface the kind
// implements, given the kind itself so that it can reach the kind's fields.
template <class GV, KindName kName, class SpecT, class StatusT, template <class> class Base>
class PolicyKind final : public Base<PolicyKind<GV, kName, SpecT, StatusT, Base>> {
 public:
  using Spec = SpecT;
  using Status = StatusT;
  static constexpr std::string_view kGroup = GV::kGroup;
  static constexpr std::string_view kVersion = GV::kVersion;
  static constexpr std::string_view kKind = kName.View();
  static constexpr bool kHasStatus = !std::is_same_v<StatusT, NoStatus>;

  TypeMeta type_meta;
  ObjectMeta metadata;
  Spec spec;
  [[no_unique_address]] Status status;

  // The kind's own name, whatever the type metadata says.
  std::string GetKind() const { return std::string(kKind); }

  GroupVersionKind GetObjectKind() const override;
  void SetObjectKind(const GroupVersionKind& gvk) override;
  std::unique_ptr<Object> DeepCopyObject() const override;
  Result<std::string> MarshalObject() const override;
  Error UnmarshalObject(std::string_view text) override;
  ObjectMeta& GetObjectMeta() override { return metadata; }
  const ObjectMeta& GetObjectMeta() const override { return metadata; }

  bool operator==(const PolicyKind&) const = default;
};

// The list kind of K.
template <class K>
using PolicyList = platform::apimachinery::List<K>;

}  // namespace velmora::api::policies_velmora_io::v1alpha1

// Declares, at global scope, the JSON forms of the kind K (fully qualified) and its list kind,
// compiled where VELMORA_POLICY_KIND_INSTANTIATE names K.
#define VELMORA_POLICY_KIND_CODECS(K)                                  \
  namespace velmora::platform::jsonform {                              \
  VELMORA_JSONFORM_DECLARE(K)                                          \
  VELMORA_JSONFORM_DECLARE(::velmora::platform::apimachinery::List<K>) \
  }
