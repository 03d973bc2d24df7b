/*
 * Answers questions about a policy's settings and collects what is wrong with them. ValidatePolicy
 * is the outermost step: it checks the metadata, then calls Validate on the settings, which runs
 * the field checks and hands each rule to that rule's own Validate. The getters and queries read
 * the same members but do not need validation to have run, so they also answer for a policy that
 * would be rejected. Findings are appended and no check stops the next one, so one pass reports
 * several problems, in the order of the checks.
 */
#pragma once

// Definitions of the policy-settings template and the policy validation; included by the sources that
// instantiate them for one API version.

#include <fmt/core.h>

#include <set>

#include "api/velmora/v1/spec.h"
#include "pkg/toggle/toggle.h"

namespace velmora::api::velmora::v1 {

// The pointer parameter is unnamed and never read; its type alone selects this overload.
template <class RuleT>
constexpr auto JSONFields(const BasicSpec<RuleT>*) {
  using R = BasicSpec<RuleT>;
  using platform::jsonform::Omit;
  // The order of the entries is the order of the keys in the written JSON, so moving a line
  // changes the output. Omit leaves out a setting that was not given, which makes default settings
  // marshal to {}.
  return std::tuple{
      Omit("rules", &R::rules),
      Omit("applyRules", &R::apply_rules),
      Omit("failurePolicy", &R::failure_policy),
      Omit("validationFailureAction", &R::validation_failure_action),
      Omit("validationFailureActionOverrides", &R::validation_failure_action_overrides),
      Omit("emitWarning", &R::emit_warning),
      Omit("admission", &R::admission),
      Omit("background", &R::background),
      Omit("schemaValidation", &R::schema_validation),
      Omit("webhookTimeoutSeconds", &R::webhook_timeout_seconds),
      Omit("mutateExistingOnPolicyUpdate", &R::mutate_existing_on_policy_update),
      Omit("generateExistingOnPolicyUpdate", &R::generate_existing_on_policy_update),
      Omit("generateExisting", &R::generate_existing),
      Omit("useServerSideApply", &R::use_server_side_apply),
      Omit("webhookConfiguration", &R::webhook_configuration)};
}

// Resolves the policy from four sources, strongest first: the toggle in the context, the webhook
// block, the older spec-level field, then "Fail".
template <class RuleT>
FailurePolicyType BasicSpec<RuleT>::GetFailurePolicy(const Context* ctx) const {
  // This has to come first, because a forced "Ignore" must beat even an explicit "Fail" in the
  // webhook block.
  if (pkg::toggle::FromContext(ctx)->ForceFailurePolicyIgnore()) {
    return "Ignore";
  }
  if (webhook_configuration && webhook_configuration->failure_policy) {
    return *webhook_configuration->failure_policy;
  }
  return failure_policy.value_or("Fail");
}

// The webhook block wins over the spec-level field: 10 at spec level and 3 in the block give 3,
// while 10 with an empty block gives 10. With neither set the result is nullopt, so the caller has
// to supply a default. The range is not checked here; Validate does that.
template <class RuleT>
std::optional<int32_t> BasicSpec<RuleT>::GetWebhookTimeoutSeconds() const {
  if (webhook_configuration && webhook_configuration->timeout_seconds) {
    return webhook_configuration->timeout_seconds;
  }
  return webhook_timeout_seconds;
}

// Exists only where kV1 holds, so code generic over the rule type cannot call it for other
// instantiations. A missing webhook block and an empty condition list both give an empty vector;
// CustomWebhookMatchConditions treats the two alike as well.
template <class RuleT>
std::vector<admissionregistration::MatchCondition> BasicSpec<RuleT>::GetMatchConditions()
    const requires kV1 {
  if (!webhook_configuration) {
    return {};
  }
  return webhook_configuration->match_conditions.items();
}

template <class RuleT>
bool BasicSpec<RuleT>::CustomWebhookMatchConditions() const {
  return webhook_configuration && !webhook_configuration->match_conditions.empty();
}

// Combines the settings with a logical or. A rule can switch the behaviour on by itself, but an
// explicit false in a rule does not cancel a true at spec level.
template <class RuleT>
bool BasicSpec<RuleT>::GetMutateExistingOnPolicyUpdate() const {
  for (const RuleT& rule : rules) {
    // HasMutate is tested first because rule.mutation is dereferenced right after it; swapping the
    // operands would dereference an unset mutation. An unset flag counts as false.
    if (rule.HasMutate() && rule.mutation->mutate_existing_on_policy_update.value_or(false)) {
      return true;
    }
  }
  return mutate_existing_on_policy_update;
}

// Works like GetMutateExistingOnPolicyUpdate, with generate_existing as the fallback. The
// deprecated generate_existing_on_policy_update has no influence on the result.
template <class RuleT>
bool BasicSpec<RuleT>::IsGenerateExisting() const {
  for (const RuleT& rule : rules) {
    if (rule.HasGenerate() && rule.generation->generate_existing.value_or(false)) {
      return true;
    }
  }
  return generate_existing;
}

namespace internal {
// Stops at the first rule that satisfies pred, and gives false for an empty list. Most Has queries
// below are this loop with a different predicate.
template <class List, class Pred>
bool AnyRule(const List& rules, Pred pred) {
  for (const auto& rule : rules) {
    if (pred(rule)) {
      return true;
    }
  }
  return false;
}
}  // namespace internal

// Image verification is not counted: rules that do nothing but verify images give false here.
template <class RuleT>
bool BasicSpec<RuleT>::HasMutateOrValidateOrGenerate() const {
  return internal::AnyRule(
      rules, [](const RuleT& r) { return r.HasMutate() || r.HasValidate() || r.HasGenerate(); });
}
template <class RuleT>
bool BasicSpec<RuleT>::HasMutate() const {
  return internal::AnyRule(rules, [](const RuleT& r) { return r.HasMutate(); });
}
// This and HasMutateExisting can both be true for one policy, since different rules may satisfy
// them.
template <class RuleT>
bool BasicSpec<RuleT>::HasMutateStandard() const {
  return internal::AnyRule(rules, [](const RuleT& r) { return r.HasMutateStandard(); });
}
template <class RuleT>
bool BasicSpec<RuleT>::HasMutateExisting() const {
  return internal::AnyRule(rules, [](const RuleT& r) { return r.HasMutateExisting(); });
}
template <class RuleT>
bool BasicSpec<RuleT>::HasValidate() const {
  return internal::AnyRule(rules, [](const RuleT& r) { return r.HasValidate(); });
}
template <class RuleT>
bool BasicSpec<RuleT>::HasGenerate() const {
  return internal::AnyRule(rules, [](const RuleT& r) { return r.HasGenerate(); });
}
template <class RuleT>
bool BasicSpec<RuleT>::HasVerifyImages() const {
  return internal::AnyRule(rules, [](const RuleT& r) { return r.HasVerifyImages(); });
}
template <class RuleT>
bool BasicSpec<RuleT>::HasVerifyImageChecks() const {
  return internal::AnyRule(rules, [](const RuleT& r) { return r.HasVerifyImageChecks(); });
}
template <class RuleT>
bool BasicSpec<RuleT>::HasVerifyManifests() const {
  return internal::AnyRule(rules, [](const RuleT& r) { return r.HasVerifyManifests(); });
}

// True as soon as one validate rule, or the spec-level action, enforces. A rule set to "Audit"
// does not lower a spec-level "Enforce", so that pair still gives true. The per-namespace
// overrides are not consulted.
template <class RuleT>
bool BasicSpec<RuleT>::HasValidateEnforce() const {
  for (const RuleT& rule : rules) {
    if (rule.HasValidate() && rule.validation->failure_action &&
        Enforce(*rule.validation->failure_action)) {
      return true;
    }
  }
  return Enforce(validation_failure_action);
}

// The timeout and failure policy are errors only when the old and the new place are both set, even
// to equal values. The old field alone is still accepted.
template <class RuleT>
FieldErrorList BasicSpec<RuleT>::ValidateDeprecatedFields(const FieldPath& path) const {
  using platform::apimachinery::FieldForbidden;
  FieldErrorList errs;
  // Points into the member optional, so it must not outlive this call.
  const WebhookConfiguration* wc = webhook_configuration ? &*webhook_configuration : nullptr;
  if (webhook_timeout_seconds && wc != nullptr && wc->timeout_seconds) {
    errs.push_back(FieldForbidden(
        path.Child("webhookTimeoutSeconds"),
        "remove the deprecated field and use spec.webhookConfiguration.timeoutSeconds instead"));
  }
  if (failure_policy && wc != nullptr && wc->failure_policy) {
    errs.push_back(FieldForbidden(
        path.Child("failurePolicy"),
        "remove the deprecated field and use spec.webhookConfiguration.failurePolicy instead"));
  }
  // Tests presence, not value: an explicit false is reported too, and no replacement has to be
  // set.
  if (generate_existing_on_policy_update) {
    errs.push_back(FieldForbidden(
        path.Child("generateExistingOnPolicyUpdate"),
        "remove the deprecated field and use spec.generate[*].generateExisting instead"));
  }
  return errs;
}

// Either flag, spec-level or in the rule, makes targets mandatory for a mutate rule. The error
// sits on the spec-level field in both cases, and the index in its text tells which rule is meant.
template <class RuleT>
FieldErrorList BasicSpec<RuleT>::validateMutateTargets(const FieldPath& path) const {
  FieldErrorList errs;
  for (size_t i = 0; i < rules.size(); ++i) {
    const RuleT& rule = rules[i];
    // Skipping here also protects the dereferences of rule.mutation below.
    if (!rule.HasMutate()) {
      continue;
    }
    const bool wanted = mutate_existing_on_policy_update ||
                        rule.mutation->mutate_existing_on_policy_update.value_or(false);
    if (wanted && rule.mutation->targets.empty()) {
      errs.push_back(platform::apimachinery::FieldForbidden(
          path.Child("mutateExistingOnPolicyUpdate"),
          fmt::format("rules[{}].mutate.targets has to be specified when "
                      "mutateExistingOnPolicyUpdate is set",
                      i)));
    }
  }
  return errs;
}

// Expects the path of the rule list itself, because it appends the index directly.
template <class RuleT>
FieldErrorList BasicSpec<RuleT>::ValidateRuleNames(const FieldPath& path) const {
  FieldErrorList errs;
  std::set<std::string, std::less<>> seen;
  for (size_t i = 0; i < rules.size(); ++i) {
    // insert reports false when the name is already present, so the first holder of a name passes
    // and each later one gets an error. Names a, b, a, a yield errors at indexes 2 and 3.
    if (!seen.insert(rules[i].name).second) {
      errs.push_back(platform::apimachinery::FieldInvalid(
          path.Index(i).Child("name"), FieldValue(rules[i]),
          fmt::format("Duplicate rule name: '{}'", rules[i].name)));
    }
  }
  return errs;
}

// Duplicate names are reported ahead of the findings of the individual rules. A duplicate is still
// validated in full.
template <class RuleT>
Findings BasicSpec<RuleT>::ValidateRules(const FieldPath& path, bool namespaced,
                                         std::string_view policy_namespace,
                                         const ClusterResources& cluster_resources) const {
  Findings out;
  Append(out.errors, ValidateRuleNames(path));
  for (size_t i = 0; i < rules.size(); ++i) {
    Append(out, rules[i].Validate(path.Index(i), namespaced, policy_namespace, cluster_resources));
  }
  return out;
}

template <class RuleT>
Findings BasicSpec<RuleT>::Validate(const FieldPath& path, bool namespaced,
                                    std::string_view policy_namespace,
                                    const ClusterResources& cluster_resources) const {
  using platform::apimachinery::FieldInvalid;
  constexpr std::string_view kTimeout = "the timeout value must be between 1 and 30 seconds";
  Findings out;
  Append(out.errors, ValidateDeprecatedFields(path));
  Append(out.errors, validateMutateTargets(path));
  // Checked even when the webhook block overrides this field. With 45 in both places the result
  // holds three errors: the deprecated-field one and a range error for each place.
  if (webhook_timeout_seconds && (*webhook_timeout_seconds < 1 || *webhook_timeout_seconds > 30)) {
    out.errors.push_back(FieldInvalid(path.Child("webhookTimeoutSeconds"), *webhook_timeout_seconds,
                                      std::string(kTimeout)));
  }
  if (webhook_configuration && webhook_configuration->timeout_seconds) {
    const int32_t t = *webhook_configuration->timeout_seconds;
    if (t < 1 || t > 30) {
      out.errors.push_back(FieldInvalid(path.Child("webhookConfiguration", "timeoutSeconds"), t,
                                        std::string(kTimeout)));
    }
  }
  Append(out, ValidateRules(path.Child("rules"), namespaced, policy_namespace, cluster_resources));
  // The overrides are refused for a namespaced policy only; an empty list counts as not used.
  if (namespaced && !validation_failure_action_overrides.empty()) {
    out.errors.push_back(platform::apimachinery::FieldForbidden(
        path.Child("validationFailureActionOverrides"),
        "Use of validationFailureActionOverrides is supported only with ClusterPolicy"));
  }
  return out;
}

template <class RuleT>
Findings ValidatePolicy(const platform::apimachinery::ObjectMeta& metadata,
                        const BasicSpec<RuleT>& spec, bool namespaced,
                        const ClusterResources& cluster_resources) {
  Findings out;
  Append(out.errors, ValidateAutogenAnnotation(FieldPath("metadata").Child("annotations"),
                                               metadata.annotations));
  // size() counts bytes, not characters: 62 ASCII letters plus one two-byte character make 64 and
  // are refused, while 63 ASCII letters pass.
  if (metadata.name.size() > 63) {
    out.errors.push_back(platform::apimachinery::FieldTooLong(FieldPath("name"), std::nullopt, 63));
  }
  Append(out, spec.Validate(FieldPath("spec"), namespaced, metadata.namespace_, cluster_resources));
  return out;
}

}  // namespace velmora::api::velmora::v1
