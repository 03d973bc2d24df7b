#pragma once

// The kinds of policies.velmora.io/v1beta1: each policy family as a cluster-wide kind and a
// namespaced twin over the v1alpha1 spec and status records, implementing the family's
// PolicyLike interface, and the exception kind; with the group/version's registration.

#include <string_view>

#include "api/policies.velmora.io/v1alpha1/kind.h"
#include "api/policies.velmora.io/v1beta1/bases.h"
#include "platform/apimachinery/scheme.h"

namespace velmora::api::policies_velmora_io::v1beta1 {

using v1alpha1::DeletingPolicySpec;
using v1alpha1::DeletingPolicyStatus;
using v1alpha1::GeneratingPolicySpec;
using v1alpha1::GeneratingPolicyStatus;
using v1alpha1::ImageValidatingPolicySpec;
using v1alpha1::ImageValidatingPolicyStatus;
using v1alpha1::MutatingPolicySpec;
using v1alpha1::MutatingPolicyStatus;
using v1alpha1::NoStatus;
using v1alpha1::PolicyExceptionSpec;
using v1alpha1::PolicyKind;
using v1alpha1::PolicyList;
using v1alpha1::ValidatingPolicySpec;
using v1alpha1::ValidatingPolicyStatus;

struct SchemeGroupVersion {
  static constexpr std::string_view kGroup = "policies.velmora.io";
  static constexpr std::string_view kVersion = "v1beta1";
};

#define KIND(Alias, Name, Spec, Status, Base)                             \
  using Alias = PolicyKind<SchemeGroupVersion, Name, Spec, Status, Base>; \
  using Alias##List = PolicyList<Alias>;
#include "api/policies.velmora.io/v1beta1/kinds.def"
#undef KIND

// The registration list of this group/version; it holds addKnownTypes only.
const platform::apimachinery::SchemeBuilder& GetSchemeBuilder();
// Registers every kind and list kind in order, then the group/version's common kinds.
Error AddToScheme(platform::apimachinery::Scheme& scheme);
// The same registration under its second name.
Error Install(platform::apimachinery::Scheme& scheme);

}  // namespace velmora::api::policies_velmora_io::v1beta1

#define KIND(Alias, Name, Spec, Status, Base) \
  VELMORA_POLICY_KIND_CODECS(::velmora::api::policies_velmora_io::v1beta1::Alias)
#include "api/policies.velmora.io/v1beta1/kinds.def"
#undef KIND
