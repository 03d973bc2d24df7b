/*
 * Gives the policy records their JSON keys, keeps the "Ready" condition and registers the policy
 * kinds with a scheme. Each JSONFields overload lists keys in the order they are written, and the
 * definitions at the end tie the types to the jsonform library. The one BasicPolicy method defined
 * here serves both kinds through their tag.
 */
#include "api/velmora/v1/policy.h"

namespace velmora::api::velmora::v1 {

using platform::jsonform::Always, platform::jsonform::Inline, platform::jsonform::Omit;

constexpr auto JSONFields(const AutogenStatus*) {
  return std::tuple{Omit("rules", &AutogenStatus::rules)};
}

constexpr auto JSONFields(const RuleCountStatus*) {
  using R = RuleCountStatus;
  // Zero counts are written too, so a fresh policy shows all four keys with 0.
  return std::tuple{Always("validate", &R::validate), Always("generate", &R::generate),
                    Always("mutate", &R::mutate), Always("verifyimages", &R::verifyimages)};
}

constexpr auto JSONFields(const ValidatingAdmissionPolicyStatus*) {
  using R = ValidatingAdmissionPolicyStatus;
  return std::tuple{Always("generated", &R::generated), Always("message", &R::message)};
}

constexpr auto JSONFields(const PolicyStatus*) {
  using R = PolicyStatus;
  return std::tuple{Omit("ready", &R::ready), Omit("conditions", &R::conditions),
                    Always("autogen", &R::autogen), Always("rulecount", &R::rule_count),
                    Always("validatingadmissionpolicy", &R::validating_admission_policy)};
}

template <class Tag>
constexpr auto JSONFields(const BasicPolicy<Tag>*) {
  using R = BasicPolicy<Tag>;
  // The type metadata sits at the top level as apiVersion and kind, and both keys vanish when
  // empty; metadata, spec and status always appear.
  return std::tuple{Inline(&R::type_meta), Always("metadata", &R::metadata),
                    Always("spec", &R::spec), Always("status", &R::status)};
}

bool PolicyStatus::IsReady() const {
  return platform::apimachinery::IsStatusConditionTrue(conditions, "Ready");
}

void PolicyStatus::SetReady(bool is_ready, std::string message, platform::apimachinery::Time now) {
  // IsReady ignores this flag, so a leftover value could contradict the condition set below; once
  // reset, its key also drops out of the JSON.
  ready.reset();
  platform::apimachinery::Condition condition;
  condition.type = "Ready";
  condition.status =
      is_ready ? platform::apimachinery::kConditionTrue : platform::apimachinery::kConditionFalse;
  condition.reason = is_ready ? "Succeeded" : "Failed";
  condition.message = std::move(message);
  // Updates an existing "Ready" entry instead of adding a second one. Its transition time moves to
  // now only when the status changes; reason and message are replaced either way.
  platform::apimachinery::SetStatusCondition(conditions, std::move(condition), now);
}

template <class Tag>
bool BasicPolicy<Tag>::HasMutateOrValidateOrGenerate() const {
  for (const Rule& rule : spec.rules) {
    // A mutate block holding nothing but targets counts for a ClusterPolicy but not for a Policy.
    const bool mutate = Tag::kNamespaced ? rule.HasMutateStandard() : rule.HasMutate();
    if (mutate || rule.HasValidate() || rule.HasGenerate()) {
      return true;
    }
  }
  return false;
}

// The method body above is visible only in this source file, so without these two instantiations
// callers elsewhere would fail to link.
template struct BasicPolicy<ClusterPolicyTag>;
template struct BasicPolicy<PolicyTag>;

Error AddToScheme(platform::apimachinery::Scheme& scheme) {
  const platform::apimachinery::GroupVersion gv{std::string(kGroupName), std::string(kVersion)};
  scheme.AddKnownType<ClusterPolicy>(gv, "ClusterPolicy");
  scheme.AddKnownType<ClusterPolicyList>(gv, "ClusterPolicyList");
  scheme.AddKnownType<Policy>(gv, "Policy");
  scheme.AddKnownType<PolicyList>(gv, "PolicyList");
  platform::apimachinery::AddToGroupVersion(scheme, gv);
  // A default Error tests false, which callers read as success.
  return {};
}

Error Install(platform::apimachinery::Scheme& scheme) { return AddToScheme(scheme); }

}  // namespace velmora::api::velmora::v1

namespace velmora::platform::jsonform {
VELMORA_JSONFORM_DEFINE(::velmora::api::velmora::v1::AutogenStatus)
VELMORA_JSONFORM_DEFINE(::velmora::api::velmora::v1::RuleCountStatus)
VELMORA_JSONFORM_DEFINE(::velmora::api::velmora::v1::ValidatingAdmissionPolicyStatus)
VELMORA_JSONFORM_DEFINE(::velmora::api::velmora::v1::PolicyStatus)
VELMORA_JSONFORM_DEFINE(::velmora::api::velmora::v1::ClusterPolicy)
VELMORA_JSONFORM_DEFINE(::velmora::api::velmora::v1::Policy)
VELMORA_JSONFORM_DEFINE(::velmora::api::velmora::v1::ClusterPolicyList)
VELMORA_JSONFORM_DEFINE(::velmora::api::velmora::v1::PolicyList)
}  // namespace velmora::platform::jsonform
