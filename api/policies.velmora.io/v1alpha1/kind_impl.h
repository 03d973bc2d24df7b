/*
 * Supplies the member bodies of PolicyKind and the field list that gives a kind its JSON form. The
 * object kind is not stored separately: its getter and setter translate to and from the API
 * version and kind strings in the type metadata, which are also what JSON carries. Marshalling and
 * unmarshalling go through jsonform on the whole concrete kind, so callers that hold only an
 * Object still handle every field.
 */
#pragma once

// Definitions behind kind.h, for the one source per version that instantiates its kinds.

#include "api/policies.velmora.io/v1alpha1/kind.h"
#include "platform/jsonform/jsonform.h"

namespace velmora::api::policies_velmora_io::v1alpha1 {

// The pointer parameter has no name and is never read; its type alone selects the kind whose
// member pointers are listed.
template <class GV, KindName kName, class S, class St, template <class> class B>
constexpr auto JSONFields(const PolicyKind<GV, kName, S, St, B>*) {
  using R = PolicyKind<GV, kName, S, St, B>;
  using platform::jsonform::Always, platform::jsonform::Inline;
  // The two tuples have different types, so the deduced return type works only because if
  // constexpr discards the branch not taken.
  if constexpr (R::kHasStatus) {
    return std::tuple{Inline(&R::type_meta), Always("metadata", &R::metadata),
                      Always("spec", &R::spec), Always("status", &R::status)};
  } else {
    return std::tuple{Inline(&R::type_meta), Always("metadata", &R::metadata),
                      Always("spec", &R::spec)};
  }
}

template <class GV, KindName kName, class S, class St, template <class> class B>
GroupVersionKind PolicyKind<GV, kName, S, St, B>::GetObjectKind() const {
  return platform::apimachinery::FromAPIVersionAndKind(type_meta.api_version, type_meta.kind);
}

template <class GV, KindName kName, class S, class St, template <class> class B>
void PolicyKind<GV, kName, S, St, B>::SetObjectKind(const GroupVersionKind& gvk) {
  type_meta.api_version = gvk.ToGroupVersion().String();
  type_meta.kind = gvk.kind;
}

template <class GV, KindName kName, class S, class St, template <class> class B>
std::unique_ptr<Object> PolicyKind<GV, kName, S, St, B>::DeepCopyObject() const {
  return std::make_unique<PolicyKind>(*this);
}

template <class GV, KindName kName, class S, class St, template <class> class B>
Result<std::string> PolicyKind<GV, kName, S, St, B>::MarshalObject() const {
  return platform::jsonform::Marshal(*this);
}

template <class GV, KindName kName, class S, class St, template <class> class B>
Error PolicyKind<GV, kName, S, St, B>::UnmarshalObject(std::string_view text) {
  // Parsing into a separate record leaves this object unchanged on error, and on success replaces
  // it whole, so no old field values survive.
  Result<PolicyKind> read = platform::jsonform::Parse<PolicyKind>(text);
  if (!read) {
    return read.error();
  }
  *this = *std::move(read);
  return {};
}

}  // namespace velmora::api::policies_velmora_io::v1alpha1

// Defines, at global scope, the kind of the X-macro row KIND(Alias, "Name", Spec, Status, Base)
// declared in namespace NS, and the JSON forms of the kind and its list kind.
#define VELMORA_POLICY_KIND_INSTANTIATE(NS, Alias, Name, Spec, Status, Base)  \
  template class ::velmora::api::policies_velmora_io::v1alpha1::PolicyKind<   \
      NS::SchemeGroupVersion, Name, NS::Spec, NS::Status, NS::Base>;          \
  namespace velmora::platform::jsonform {                                     \
  VELMORA_JSONFORM_DEFINE(NS::Alias)                                          \
  VELMORA_JSONFORM_DEFINE(::velmora::platform::apimachinery::List<NS::Alias>) \
  }
