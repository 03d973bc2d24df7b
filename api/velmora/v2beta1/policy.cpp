#include "api/velmora/v2beta1/policy.h"

#include "api/velmora/v1/spec_impl.h"

namespace velmora::api::velmora::v1 {
template struct BasicSpec<v2beta1::Rule>;
template Findings ValidatePolicy<v2beta1::Rule>(const platform::apimachinery::ObjectMeta&,
                                                const BasicSpec<v2beta1::Rule>&, bool,
                                                const ClusterResources&);
}  // namespace velmora::api::velmora::v1

namespace velmora::api::velmora::v2beta1 {

using platform::jsonform::Always, platform::jsonform::Inline;

template <class Tag>
constexpr auto JSONFields(const BasicPolicy<Tag>*) {
  using R = BasicPolicy<Tag>;
  return std::tuple{Inline(&R::type_meta), Always("metadata", &R::metadata),
                    Always("spec", &R::spec), Always("status", &R::status)};
}

Error AddToScheme(platform::apimachinery::Scheme& scheme) {
  const platform::apimachinery::GroupVersion gv{std::string(kGroupName), std::string(kVersion)};
  for (const char* kind :
       {"CleanupPolicy", "CleanupPolicyList", "ClusterCleanupPolicy", "ClusterCleanupPolicyList"}) {
    scheme.AddKnownKind(gv.WithKind(kind));
  }
  scheme.AddKnownType<ClusterPolicy>(gv, "ClusterPolicy");
  scheme.AddKnownType<ClusterPolicyList>(gv, "ClusterPolicyList");
  for (const char* kind : {"GlobalContextEntry", "GlobalContextEntryList"}) {
    scheme.AddKnownKind(gv.WithKind(kind));
  }
  scheme.AddKnownType<Policy>(gv, "Policy");
  for (const char* kind : {"PolicyException", "PolicyExceptionList"}) {
    scheme.AddKnownKind(gv.WithKind(kind));
  }
  scheme.AddKnownType<PolicyList>(gv, "PolicyList");
  platform::apimachinery::AddToGroupVersion(scheme, gv);
  return {};
}

}  // namespace velmora::api::velmora::v2beta1

namespace velmora::platform::jsonform {
VELMORA_JSONFORM_DEFINE(::velmora::api::velmora::v2beta1::Spec)
VELMORA_JSONFORM_DEFINE(::velmora::api::velmora::v2beta1::ClusterPolicy)
VELMORA_JSONFORM_DEFINE(::velmora::api::velmora::v2beta1::Policy)
VELMORA_JSONFORM_DEFINE(::velmora::api::velmora::v2beta1::ClusterPolicyList)
VELMORA_JSONFORM_DEFINE(::velmora::api::velmora::v2beta1::PolicyList)
}  // namespace velmora::platform::jsonform
