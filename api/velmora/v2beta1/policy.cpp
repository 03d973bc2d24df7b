/*
 * Binds the v1 policy code to the v2beta1 rule type, gives both policy kinds their JSON layout,
 * and registers the kinds of this API version with a scheme. Registration also covers the cleanup,
 * global context and exception kinds, which is why their headers are included here.
 */
#include "api/velmora/v2beta1/policy.h"

#include "api/velmora/v1/spec_impl.h"
#include "api/velmora/v2beta1/cleanup_policy.h"
#include "api/velmora/v2beta1/global_context_entry.h"
#include "api/velmora/v2beta1/policy_exception.h"

namespace velmora::api::velmora::v1 {
// The header declares these two instantiations extern, so other units rely on the single copy made
// here; without it their calls would not link.
template struct BasicSpec<v2beta1::Rule>;
template Findings ValidatePolicy<v2beta1::Rule>(const platform::apimachinery::ObjectMeta&,
                                                const BasicSpec<v2beta1::Rule>&, bool,
                                                const ClusterResources&);
}  // namespace velmora::api::velmora::v1

namespace velmora::api::velmora::v2beta1 {

using platform::jsonform::Always, platform::jsonform::Inline;

// One template serves ClusterPolicy and Policy, since the tag changes behaviour but no field. The
// return type is deduced, so this body must come before its first use.
template <class Tag>
constexpr auto JSONFields(const BasicPolicy<Tag>*) {
  using R = BasicPolicy<Tag>;
  // Inline puts the type fields beside metadata instead of in an object of their own. Status is
  // written even for a fresh policy.
  return std::tuple{Inline(&R::type_meta), Always("metadata", &R::metadata),
                    Always("spec", &R::spec), Always("status", &R::status)};
}

Error AddToScheme(platform::apimachinery::Scheme& scheme) {
  // The explicit strings are needed because a string_view does not convert to std::string
  // implicitly.
  const platform::apimachinery::GroupVersion gv{std::string(kGroupName), std::string(kVersion)};
  scheme.AddKnownType<CleanupPolicy>(gv, "CleanupPolicy");
  scheme.AddKnownType<CleanupPolicyList>(gv, "CleanupPolicyList");
  scheme.AddKnownType<ClusterCleanupPolicy>(gv, "ClusterCleanupPolicy");
  scheme.AddKnownType<ClusterCleanupPolicyList>(gv, "ClusterCleanupPolicyList");
  scheme.AddKnownType<ClusterPolicy>(gv, "ClusterPolicy");
  scheme.AddKnownType<ClusterPolicyList>(gv, "ClusterPolicyList");
  scheme.AddKnownType<GlobalContextEntry>(gv, "GlobalContextEntry");
  scheme.AddKnownType<GlobalContextEntryList>(gv, "GlobalContextEntryList");
  scheme.AddKnownType<Policy>(gv, "Policy");
  scheme.AddKnownType<PolicyException>(gv, "PolicyException");
  scheme.AddKnownType<PolicyExceptionList>(gv, "PolicyExceptionList");
  scheme.AddKnownType<PolicyList>(gv, "PolicyList");
  platform::apimachinery::AddToGroupVersion(scheme, gv);
  // An empty Error means success, and no step above has a failure path.
  return {};
}

Error Install(platform::apimachinery::Scheme& scheme) { return AddToScheme(scheme); }

}  // namespace velmora::api::velmora::v2beta1

namespace velmora::platform::jsonform {
// One definition for each type the header declares with the matching macro; Rule has its own in
// rule.cpp.
VELMORA_JSONFORM_DEFINE(::velmora::api::velmora::v2beta1::Spec)
VELMORA_JSONFORM_DEFINE(::velmora::api::velmora::v2beta1::ClusterPolicy)
VELMORA_JSONFORM_DEFINE(::velmora::api::velmora::v2beta1::Policy)
VELMORA_JSONFORM_DEFINE(::velmora::api::velmora::v2beta1::ClusterPolicyList)
VELMORA_JSONFORM_DEFINE(::velmora::api::velmora::v2beta1::PolicyList)
}  // namespace velmora::platform::jsonform
