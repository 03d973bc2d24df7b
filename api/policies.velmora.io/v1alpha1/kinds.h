#pragma once

// The kinds of policies.velmora.io/v1alpha1 with their list kinds, and the registration of the
// group/version. No scheme of the system applies this registration; code works on the records.

#include <string_view>

#include "api/policies.velmora.io/v1alpha1/exception.h"
#include "api/policies.velmora.io/v1alpha1/kind.h"
#include "api/policies.velmora.io/v1alpha1/mutating.h"
#include "api/policies.velmora.io/v1alpha1/validating.h"
#include "platform/apimachinery/scheme.h"

namespace velmora::api::policies_velmora_io::v1alpha1 {

struct SchemeGroupVersion {
  static constexpr std::string_view kGroup = "policies.velmora.io";
  static constexpr std::string_view kVersion = "v1alpha1";
};

#define KIND(Alias, Name, Spec, Status, Base)                             \
  using Alias = PolicyKind<SchemeGroupVersion, Name, Spec, Status, Base>; \
  using Alias##List = PolicyList<Alias>;
#include "api/policies.velmora.io/v1alpha1/kinds.def"
#undef KIND

// The registration list of this group/version; it holds addKnownTypes only.
const platform::apimachinery::SchemeBuilder& GetSchemeBuilder();
// Registers every kind and list kind in order, then the group/version's common kinds.
Error AddToScheme(platform::apimachinery::Scheme& scheme);
// The same registration under its second name.
Error Install(platform::apimachinery::Scheme& scheme);

}  // namespace velmora::api::policies_velmora_io::v1alpha1

#define KIND(Alias, Name, Spec, Status, Base) \
  VELMORA_POLICY_KIND_CODECS(::velmora::api::policies_velmora_io::v1alpha1::Alias)
#include "api/policies.velmora.io/v1alpha1/kinds.def"
#undef KIND
