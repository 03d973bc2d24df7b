#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "api/velmora/v1/failure_action.h"
#include "api/velmora/v1/rule.h"
#include "api/velmora/v1/validation.h"
#include "platform/api/admissionregistration/fields.h"
#include "platform/api/admissionregistration/types.h"
#include "platform/apimachinery/meta.h"
#include "platform/base/context.h"
#include "platform/jsonform/jsonform.h"

namespace velmora::api::velmora::v1 {

// How the matching rules are applied; "All" when unset.
using ApplyRulesType = std::string;
// The webhook failure policy: "Fail" or "Ignore".
using FailurePolicyType = admissionregistration::FailurePolicyType;

// The annotation that lists the pod controllers rules are derived for.
inline constexpr std::string_view kPodControllersAnnotation =
    "pod-policies.velmora.io/autogen-controllers";

struct WebhookConfiguration {
  std::optional<FailurePolicyType> failure_policy;  // "failurePolicy"
  std::optional<int32_t> timeout_seconds;           // "timeoutSeconds"
  platform::jsonform::Slice<admissionregistration::MatchCondition> match_conditions;

  bool operator==(const WebhookConfiguration&) const = default;
};

// The body of a rule-based policy: its rules and the settings that apply to all of them. Both
// API versions share it; RuleT is the version's rule.
template <class RuleT>
struct BasicSpec {
  platform::jsonform::Slice<RuleT> rules;
  std::optional<ApplyRulesType> apply_rules;          // "applyRules"
  std::optional<FailurePolicyType> failure_policy;    // "failurePolicy"
  ValidationFailureAction validation_failure_action;  // "validationFailureAction"
  platform::jsonform::Slice<ValidationFailureActionOverride> validation_failure_action_overrides;
  std::optional<bool> emit_warning;  // "emitWarning"
  std::optional<bool> admission;
  std::optional<bool> background;
  std::optional<bool> schema_validation;                      // "schemaValidation"
  std::optional<int32_t> webhook_timeout_seconds;             // "webhookTimeoutSeconds"
  bool mutate_existing_on_policy_update = false;              // "mutateExistingOnPolicyUpdate"
  std::optional<bool> generate_existing_on_policy_update;     // "generateExistingOnPolicyUpdate"
  bool generate_existing = false;                             // "generateExisting"
  bool use_server_side_apply = false;                         // "useServerSideApply"
  std::optional<WebhookConfiguration> webhook_configuration;  // "webhookConfiguration"

  static constexpr bool kV1 = std::is_same_v<RuleT, Rule>;

  const platform::jsonform::Slice<RuleT>& GetRules() const requires kV1 { return rules; }
  void SetRules(platform::jsonform::Slice<RuleT> r) { rules = std::move(r); }
  ApplyRulesType GetApplyRules() const { return apply_rules.value_or("All"); }
  // "Ignore" when the switch ForceFailurePolicyIgnore (of ctx, else of the process) is on; then
  // the webhook configuration's, then the policy's own; "Fail" when neither is set.
  FailurePolicyType GetFailurePolicy(const Context* ctx) const;
  // The webhook configuration's timeout, else the older field's; no default.
  std::optional<int32_t> GetWebhookTimeoutSeconds() const;
  std::vector<admissionregistration::MatchCondition> GetMatchConditions() const requires kV1;
  bool CustomWebhookMatchConditions() const;
  bool AdmissionProcessingEnabled() const { return admission.value_or(true); }
  bool BackgroundProcessingEnabled() const { return background.value_or(true); }
  bool GetMutateExistingOnPolicyUpdate() const;
  bool IsGenerateExisting() const;

  bool HasMutateOrValidateOrGenerate() const;
  bool HasMutate() const;
  bool HasMutateStandard() const;
  bool HasMutateExisting() const;
  bool HasValidate() const;
  bool HasValidateEnforce() const;
  bool HasGenerate() const;
  bool HasVerifyImages() const;
  bool HasVerifyImageChecks() const;
  bool HasVerifyManifests() const;

  // Older fields, mutate targets, the two timeouts, the rules, then the overrides of a
  // namespaced policy.
  Findings Validate(const FieldPath& path, bool namespaced, std::string_view policy_namespace,
                    const ClusterResources& cluster_resources) const;
  // Duplicate names first, then each rule at path[i].
  Findings ValidateRules(const FieldPath& path, bool namespaced, std::string_view policy_namespace,
                         const ClusterResources& cluster_resources) const;
  FieldErrorList ValidateRuleNames(const FieldPath& path) const;
  // Fields that newer ones replaced, when both (or, for generateExistingOnPolicyUpdate, the old
  // one alone) are set.
  FieldErrorList ValidateDeprecatedFields(const FieldPath& path) const;
  FieldErrorList validateMutateTargets(const FieldPath& path) const;

  bool operator==(const BasicSpec&) const = default;
};

using Spec = BasicSpec<Rule>;
extern template struct BasicSpec<Rule>;

// A forbidden error when the pod-controllers annotation is exactly "all".
FieldErrorList ValidateAutogenAnnotation(const FieldPath& path,
                                         const std::map<std::string, std::string>& annotations);

// The pod-controllers annotation is present and, in small letters, is not "none".
bool HasAutoGenAnnotation(const platform::apimachinery::ObjectMeta& metadata);

// The validation of a policy of either version: the annotation, the name length (on the path
// "name"), then the policy's settings under "spec".
template <class RuleT>
Findings ValidatePolicy(const platform::apimachinery::ObjectMeta& metadata,
                        const BasicSpec<RuleT>& spec, bool namespaced,
                        const ClusterResources& cluster_resources);
extern template Findings ValidatePolicy<Rule>(const platform::apimachinery::ObjectMeta&,
                                              const BasicSpec<Rule>&, bool,
                                              const ClusterResources&);

}  // namespace velmora::api::velmora::v1

namespace velmora::platform::jsonform {
VELMORA_JSONFORM_DECLARE(::velmora::api::velmora::v1::WebhookConfiguration)
VELMORA_JSONFORM_DECLARE(::velmora::api::velmora::v1::Spec)
}  // namespace velmora::platform::jsonform
