/*
 * Compiles the kinds of this group/version and registers them with a scheme. The rows of kinds.def
 * are expanded twice, first into template instantiations and JSON forms, then into registration
 * calls, so both follow one list.
 */
#include "api/policies.velmora.io/v1alpha1/kinds.h"

#include "api/policies.velmora.io/v1alpha1/kind_impl.h"

// Expanded outside any namespace because the instantiation macro opens velmora::platform::jsonform
// itself.
#define KIND(Alias, Name, Spec, Status, Base)                                                 \
  VELMORA_POLICY_KIND_INSTANTIATE(::velmora::api::policies_velmora_io::v1alpha1, Alias, Name, \
                                  Spec, Status, Base)
#include "api/policies.velmora.io/v1alpha1/kinds.def"
#undef KIND

namespace velmora::api::policies_velmora_io::v1alpha1 {

namespace {

using platform::apimachinery::GroupVersion;
using platform::apimachinery::Scheme;

Error addKnownTypes(Scheme& scheme) {
  const GroupVersion gv{std::string(SchemeGroupVersion::kGroup),
                        std::string(SchemeGroupVersion::kVersion)};
// Name must be a string literal: the list kind's name comes from joining adjacent literals, as in
// "MutatingPolicy" "List".
#define KIND(Alias, Name, Spec, Status, Base) \
  scheme.AddKnownType<Alias>(gv, Name);       \
  scheme.AddKnownType<Alias##List>(gv, Name "List");
#include "api/policies.velmora.io/v1alpha1/kinds.def"
#undef KIND
  platform::apimachinery::AddToGroupVersion(scheme, gv);
  return {};
}

}  // namespace

const platform::apimachinery::SchemeBuilder& GetSchemeBuilder() {
  static const platform::apimachinery::SchemeBuilder builder({addKnownTypes});
  return builder;
}

Error AddToScheme(Scheme& scheme) { return GetSchemeBuilder().AddToScheme(scheme); }
Error Install(Scheme& scheme) { return GetSchemeBuilder().AddToScheme(scheme); }

}  // namespace velmora::api::policies_velmora_io::v1alpha1
