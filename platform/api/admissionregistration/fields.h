/*
 * Maps each admission-registration record to its JSON keys. A JSONFields overload takes an unused
 * pointer that only selects the record type and returns a tuple pairing key names with member
 * pointers, which the jsonform codec uses for both reading and writing. The tuple order is the
 * written key order, so reordering entries changes the output bytes. Omit leaves an empty field
 * out, Always writes the key even then, and Inline puts the nested record's keys into the
 * enclosing object.
 */
#pragma once

// JSON forms of the admission-registration records. Include only from sources: instantiating the
// codecs is what costs compile time.

#include "platform/api/admissionregistration/types.h"
#include "platform/jsonform/jsonform.h"

namespace velmora::platform::api::admissionregistration {

constexpr auto JSONFields(const Rule*) {
  using R = Rule;
  using jsonform::Omit;
  return std::tuple{Omit("apiGroups", &R::api_groups), Omit("apiVersions", &R::api_versions),
                    Omit("resources", &R::resources), Omit("scope", &R::scope)};
}

// Inline keeps the C++ nesting out of the JSON: "operations" is followed in the same object by the
// rule's "apiGroups", "apiVersions", "resources" and "scope".
constexpr auto JSONFields(const RuleWithOperations*) {
  using R = RuleWithOperations;
  return std::tuple{jsonform::Omit("operations", &R::operations), jsonform::Inline(&R::rule)};
}

// Inlining here is two levels deep, as rule_with_operations itself inlines its Rule. A full
// resource rule is therefore one flat object with "resourceNames" first, then "operations", then
// the rule keys.
constexpr auto JSONFields(const NamedRuleWithOperations*) {
  using R = NamedRuleWithOperations;
  return std::tuple{jsonform::Omit("resourceNames", &R::resource_names),
                    jsonform::Inline(&R::rule_with_operations)};
}

// No key is required, so a default MatchResources is written as {}.
constexpr auto JSONFields(const MatchResources*) {
  using R = MatchResources;
  using jsonform::Omit;
  return std::tuple{Omit("namespaceSelector", &R::namespace_selector),
                    Omit("objectSelector", &R::object_selector),
                    Omit("resourceRules", &R::resource_rules),
                    Omit("excludeResourceRules", &R::exclude_resource_rules),
                    Omit("matchPolicy", &R::match_policy)};
}

// Only "expression" is required: a default Validation is written as {"expression":""}.
constexpr auto JSONFields(const Validation*) {
  using R = Validation;
  using jsonform::Always, jsonform::Omit;
  return std::tuple{Always("expression", &R::expression), Omit("message", &R::message),
                    Omit("reason", &R::reason), Omit("messageExpression", &R::message_expression)};
}

// Both keys are written even when empty, giving {"key":"","valueExpression":""} for a default
// record.
constexpr auto JSONFields(const AuditAnnotation*) {
  using R = AuditAnnotation;
  using jsonform::Always;
  return std::tuple{Always("key", &R::key), Always("valueExpression", &R::value_expression)};
}

constexpr auto JSONFields(const MatchCondition*) {
  using R = MatchCondition;
  using jsonform::Always;
  return std::tuple{Always("name", &R::name), Always("expression", &R::expression)};
}

constexpr auto JSONFields(const Variable*) {
  using R = Variable;
  using jsonform::Always;
  return std::tuple{Always("name", &R::name), Always("expression", &R::expression)};
}

constexpr auto JSONFields(const ParamKind*) {
  using R = ParamKind;
  using jsonform::Omit;
  return std::tuple{Omit("apiVersion", &R::api_version), Omit("kind", &R::kind)};
}

// A selector that is set but empty is still written, as "selector":{}, because a set optional
// record does not count as empty.
constexpr auto JSONFields(const ParamRef*) {
  using R = ParamRef;
  using jsonform::Omit;
  return std::tuple{Omit("name", &R::name), Omit("namespace", &R::namespace_),
                    Omit("selector", &R::selector),
                    Omit("parameterNotFoundAction", &R::parameter_not_found_action)};
}

// Unlike the expression of a Validation, an empty one is dropped here, leaving {} for the whole
// object.
constexpr auto JSONFields(const ApplyConfiguration*) {
  return std::tuple{jsonform::Omit("expression", &ApplyConfiguration::expression)};
}

constexpr auto JSONFields(const JSONPatch*) {
  return std::tuple{jsonform::Omit("expression", &JSONPatch::expression)};
}

// "patchType" is written even when empty, while the two payload keys appear only when their
// optional is set.
constexpr auto JSONFields(const Mutation*) {
  using R = Mutation;
  using jsonform::Always, jsonform::Omit;
  return std::tuple{Always("patchType", &R::patch_type),
                    Omit("applyConfiguration", &R::apply_configuration),
                    Omit("jsonPatch", &R::json_patch)};
}

constexpr auto JSONFields(const ExpressionWarning*) {
  using R = ExpressionWarning;
  using jsonform::Always;
  return std::tuple{Always("fieldRef", &R::field_ref), Always("warning", &R::warning)};
}

constexpr auto JSONFields(const TypeChecking*) {
  return std::tuple{jsonform::Omit("expressionWarnings", &TypeChecking::expression_warnings)};
}

// The key order is not that of the mutating spec: here "variables" comes last, there it comes
// before "mutations".
constexpr auto JSONFields(const ValidatingAdmissionPolicySpec*) {
  using R = ValidatingAdmissionPolicySpec;
  using jsonform::Omit;
  return std::tuple{Omit("paramKind", &R::param_kind),
                    Omit("matchConstraints", &R::match_constraints),
                    Omit("validations", &R::validations),
                    Omit("failurePolicy", &R::failure_policy),
                    Omit("auditAnnotations", &R::audit_annotations),
                    Omit("matchConditions", &R::match_conditions),
                    Omit("variables", &R::variables)};
}

// An observed_generation of 0 counts as empty, so a default status is written as {}.
constexpr auto JSONFields(const ValidatingAdmissionPolicyStatus*) {
  using R = ValidatingAdmissionPolicyStatus;
  using jsonform::Omit;
  return std::tuple{Omit("observedGeneration", &R::observed_generation),
                    Omit("typeChecking", &R::type_checking), Omit("conditions", &R::conditions)};
}

// The type_meta keys "apiVersion" and "kind" land at the top level and are dropped when empty.
// "metadata", "spec" and "status" are written in any case, so a default policy gives
// {"metadata":{"creationTimestamp":null},"spec":{},"status":{}}.
constexpr auto JSONFields(const ValidatingAdmissionPolicy*) {
  using R = ValidatingAdmissionPolicy;
  using jsonform::Always;
  return std::tuple{jsonform::Inline(&R::type_meta), Always("metadata", &R::metadata),
                    Always("spec", &R::spec), Always("status", &R::status)};
}

constexpr auto JSONFields(const ValidatingAdmissionPolicyBindingSpec*) {
  using R = ValidatingAdmissionPolicyBindingSpec;
  using jsonform::Omit;
  return std::tuple{Omit("policyName", &R::policy_name), Omit("paramRef", &R::param_ref),
                    Omit("matchResources", &R::match_resources),
                    Omit("validationActions", &R::validation_actions)};
}

constexpr auto JSONFields(const ValidatingAdmissionPolicyBinding*) {
  using R = ValidatingAdmissionPolicyBinding;
  using jsonform::Always;
  return std::tuple{jsonform::Inline(&R::type_meta), Always("metadata", &R::metadata),
                    Always("spec", &R::spec)};
}

constexpr auto JSONFields(const MutatingAdmissionPolicySpec*) {
  using R = MutatingAdmissionPolicySpec;
  using jsonform::Omit;
  return std::tuple{Omit("paramKind", &R::param_kind),
                    Omit("matchConstraints", &R::match_constraints),
                    Omit("variables", &R::variables),
                    Omit("mutations", &R::mutations),
                    Omit("failurePolicy", &R::failure_policy),
                    Omit("matchConditions", &R::match_conditions),
                    Omit("reinvocationPolicy", &R::reinvocation_policy)};
}

// There is no status entry, as the record has none, so "spec" is the last key written.
constexpr auto JSONFields(const MutatingAdmissionPolicy*) {
  using R = MutatingAdmissionPolicy;
  using jsonform::Always;
  return std::tuple{jsonform::Inline(&R::type_meta), Always("metadata", &R::metadata),
                    Always("spec", &R::spec)};
}

// The same keys as the validating binding's spec without "validationActions"; {"policyName":"p"}
// is the whole text when only the name is set.
constexpr auto JSONFields(const MutatingAdmissionPolicyBindingSpec*) {
  using R = MutatingAdmissionPolicyBindingSpec;
  using jsonform::Omit;
  return std::tuple{Omit("policyName", &R::policy_name), Omit("paramRef", &R::param_ref),
                    Omit("matchResources", &R::match_resources)};
}

constexpr auto JSONFields(const MutatingAdmissionPolicyBinding*) {
  using R = MutatingAdmissionPolicyBinding;
  using jsonform::Always;
  return std::tuple{jsonform::Inline(&R::type_meta), Always("metadata", &R::metadata),
                    Always("spec", &R::spec)};
}

}  // namespace velmora::platform::api::admissionregistration
