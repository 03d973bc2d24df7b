#pragma once

#include <concepts>
#include <string>

#include "api/policies.velmora.io/v1alpha1/policy_like.h"
#include "platform/apimachinery/object.h"

// The expression-based policies as the metric families see them, whatever their family: object
// metadata, failure policy, matching and variables, and the four texts that label their series.
namespace velmora::pkg::metrics {

namespace policies = api::policies_velmora_io::v1alpha1;

class GenericPolicy : public platform::apimachinery::ObjectMetaAccessor {
 public:
  virtual platform::api::admissionregistration::FailurePolicyType GetFailurePolicy(
      bool force_ignore) const = 0;
  virtual const policies::MatchConditionList& GetMatchConditions() const = 0;
  virtual platform::api::admissionregistration::MatchResources GetMatchConstraints() const = 0;
  virtual const policies::VariableList& GetVariables() const = 0;
  // The policy object itself, to ask which family interface it implements.
  virtual const policies::KindObject& Object() const = 0;
};

// What a policy kind offers to be seen as a GenericPolicy.
template <class K>
concept GenericPolicyKind = std::derived_from<K, policies::KindObject> && requires(const K& k) {
  { k.GetFailurePolicy(true) } -> std::convertible_to<std::string>;
  { k.GetMatchConditions() } -> std::convertible_to<const policies::MatchConditionList&>;
  {
    k.GetMatchConstraints()
    } -> std::convertible_to<platform::api::admissionregistration::MatchResources>;
  { k.GetVariables() } -> std::convertible_to<const policies::VariableList&>;
};

// A policy of kind K seen as a GenericPolicy; it refers to the policy, which must outlive it.
template <GenericPolicyKind K>
class GenericPolicyOf final : public GenericPolicy {
 public:
  explicit GenericPolicyOf(K& policy) : policy_(policy) {}

  platform::apimachinery::ObjectMeta& GetObjectMeta() override { return policy_.GetObjectMeta(); }
  const platform::apimachinery::ObjectMeta& GetObjectMeta() const override {
    return policy_.GetObjectMeta();
  }
  platform::api::admissionregistration::FailurePolicyType GetFailurePolicy(
      bool force_ignore) const override {
    return policy_.GetFailurePolicy(force_ignore);
  }
  const policies::MatchConditionList& GetMatchConditions() const override {
    return policy_.GetMatchConditions();
  }
  platform::api::admissionregistration::MatchResources GetMatchConstraints() const override {
    return policy_.GetMatchConstraints();
  }
  const policies::VariableList& GetVariables() const override { return policy_.GetVariables(); }
  const policies::KindObject& Object() const override { return policy_; }

 private:
  K& policy_;
};

template <GenericPolicyKind K>
GenericPolicyOf<K> AsGenericPolicy(K& policy) {
  return GenericPolicyOf<K>(policy);
}

// What the families say about an expression-based policy.
struct CELPolicyInfos {
  std::string name;
  // "Validating", "ImageValidating", "Mutating", "Generating"; empty for any other policy.
  std::string policy_family;
  // "true" or "false".
  std::string background_mode;
  // "Deny" or "Audit", capitalised unlike the modes of rule-based policies.
  std::string validation_mode;
};

CELPolicyInfos GetCELPolicyInfos(const GenericPolicy& policy);
// The same for the policy object itself, decided by the first family interface it implements.
CELPolicyInfos CELPolicyInfosOf(const policies::KindObject& policy);

}  // namespace velmora::pkg::metrics
