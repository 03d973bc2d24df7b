/*
 * Plain value records for validating and mutating admission policies and their bindings, built up
 * from match rules, expressions and parameter references. A policy or binding holds type_meta,
 * metadata and a spec, and the validating policy also a status. A binding points to its policy by
 * name, not by pointer, so the two can be created and copied independently. An optional tells an
 * unset field from one set to an empty value, while a plain string or number has only its empty
 * value to mean unset. Nothing here checks the contents; the enumerated values are ordinary
 * strings.
 */
#pragma once

// Records of the cluster's admission-registration API that the engine's expression-based policy
// kinds embed. The versions v1, v1alpha1 and v1beta1 share these shapes, so one record serves
// every version. Their JSON forms are in fields.h, for the sources that read or write them.

#include <cstdint>
#include <optional>
#include <string>

#include "platform/apimachinery/condition.h"
#include "platform/apimachinery/labels.h"
#include "platform/apimachinery/meta.h"
#include "platform/jsonform/presence.h"

namespace velmora::platform::api::admissionregistration {

using apimachinery::LabelSelector;
using apimachinery::ObjectMeta;
using apimachinery::TypeMeta;
using jsonform::Slice;

// "Fail" or "Ignore".
using FailurePolicyType = std::string;
// A string_view constant compares directly with a FailurePolicyType, without building a
// std::string. The alias itself is only a std::string, so the compiler does not stop other text
// from being stored.
inline constexpr std::string_view kFail = "Fail";
inline constexpr std::string_view kIgnore = "Ignore";

// "Deny", "Warn" or "Audit".
using ValidationAction = std::string;
// A binding may list several of these at once, as in ["Deny","Audit"]. The text "Deny" is also one
// of the ParameterNotFoundActionType values.
inline constexpr std::string_view kDeny = "Deny";
inline constexpr std::string_view kWarn = "Warn";
inline constexpr std::string_view kAudit = "Audit";

// "Never" or "IfNeeded".
using ReinvocationPolicyType = std::string;
inline constexpr std::string_view kNever = "Never";
inline constexpr std::string_view kIfNeeded = "IfNeeded";

// "Exact" or "Equivalent".
using MatchPolicyType = std::string;
// "Cluster", "Namespaced" or "*".
using ScopeType = std::string;
// "CREATE", "UPDATE", "DELETE", "CONNECT" or "*".
using OperationType = std::string;
// "Allow" or "Deny".
using ParameterNotFoundActionType = std::string;
// "ApplyConfiguration" or "JSONPatch".
using PatchType = std::string;

struct Rule {
  Slice<std::string> api_groups;    // "apiGroups"
  Slice<std::string> api_versions;  // "apiVersions"
  Slice<std::string> resources;
  std::optional<ScopeType> scope;

  bool operator==(const Rule&) const = default;
};

// Rule is a member rather than a base class, so C++ code reaches the groups through
// rule.api_groups although the JSON is flat.
struct RuleWithOperations {
  Slice<OperationType> operations;
  Rule rule;  // inline

  bool operator==(const RuleWithOperations&) const = default;
};

// Two levels of nesting sit behind one JSON object: "resources" is read into
// rule_with_operations.rule.resources.
struct NamedRuleWithOperations {
  Slice<std::string> resource_names;        // "resourceNames"
  RuleWithOperations rule_with_operations;  // inline

  bool operator==(const NamedRuleWithOperations&) const = default;
};

// Which requests and resources a policy or binding applies to.
struct MatchResources {
  // An unset selector and a set but empty one compare unequal and are written differently, as no
  // key and as {}.
  std::optional<LabelSelector> namespace_selector;        // "namespaceSelector"
  std::optional<LabelSelector> object_selector;           // "objectSelector"
  Slice<NamedRuleWithOperations> resource_rules;          // "resourceRules"
  // Uses the same record as resource_rules, so an exclusion can also name operations and single
  // resources.
  Slice<NamedRuleWithOperations> exclude_resource_rules;  // "excludeResourceRules"
  std::optional<MatchPolicyType> match_policy;            // "matchPolicy"

  bool operator==(const MatchResources&) const = default;
};

struct Validation {
  std::string expression;
  std::string message;
  // Optional, unlike message: a reason that is unset does not equal one set to an empty string.
  std::optional<std::string> reason;
  std::string message_expression;  // "messageExpression"

  bool operator==(const Validation&) const = default;
};

struct AuditAnnotation {
  std::string key;
  std::string value_expression;  // "valueExpression"

  bool operator==(const AuditAnnotation&) const = default;
};

struct MatchCondition {
  std::string name;
  std::string expression;

  bool operator==(const MatchCondition&) const = default;
};

struct Variable {
  std::string name;
  std::string expression;

  bool operator==(const Variable&) const = default;
};

struct ParamKind {
  std::string api_version;  // "apiVersion"
  std::string kind;

  bool operator==(const ParamKind&) const = default;
};

struct ParamRef {
  std::string name;
  // The trailing underscore is needed because namespace is a C++ keyword.
  std::string namespace_;  // "namespace"
  std::optional<LabelSelector> selector;
  std::optional<ParameterNotFoundActionType>
      parameter_not_found_action;  // "parameterNotFoundAction"

  bool operator==(const ParamRef&) const = default;
};

struct ApplyConfiguration {
  std::string expression;

  bool operator==(const ApplyConfiguration&) const = default;
};

struct JSONPatch {
  std::string expression;

  bool operator==(const JSONPatch&) const = default;
};

// One change of a mutating policy.
struct Mutation {
  // Names which payload below carries the expression: "JSONPatch" goes with json_patch and
  // "ApplyConfiguration" with apply_configuration. The record itself does not tie them together,
  // so code that fills it must set both to match.
  PatchType patch_type;                                   // "patchType"
  std::optional<ApplyConfiguration> apply_configuration;  // "applyConfiguration"
  std::optional<JSONPatch> json_patch;                    // "jsonPatch"

  bool operator==(const Mutation&) const = default;
};

struct ExpressionWarning {
  std::string field_ref;  // "fieldRef"
  std::string warning;

  bool operator==(const ExpressionWarning&) const = default;
};

struct TypeChecking {
  Slice<ExpressionWarning> expression_warnings;  // "expressionWarnings"

  bool operator==(const TypeChecking&) const = default;
};

struct ValidatingAdmissionPolicySpec {
  std::optional<ParamKind> param_kind;              // "paramKind"
  std::optional<MatchResources> match_constraints;  // "matchConstraints"
  Slice<Validation> validations;
  std::optional<FailurePolicyType> failure_policy;  // "failurePolicy"
  Slice<AuditAnnotation> audit_annotations;         // "auditAnnotations"
  Slice<MatchCondition> match_conditions;           // "matchConditions"
  Slice<Variable> variables;

  bool operator==(const ValidatingAdmissionPolicySpec&) const = default;
};

struct ValidatingAdmissionPolicyStatus {
  // 0 doubles as unset and is not written, so a 0 read from JSON does not survive a round trip.
  int64_t observed_generation = 0;            // "observedGeneration"
  // Unset is distinct from a type-checking record that holds no warnings.
  std::optional<TypeChecking> type_checking;  // "typeChecking"
  Slice<apimachinery::Condition> conditions;

  bool operator==(const ValidatingAdmissionPolicyStatus&) const = default;
};

struct ValidatingAdmissionPolicy {
  TypeMeta type_meta;
  ObjectMeta metadata;
  ValidatingAdmissionPolicySpec spec;
  ValidatingAdmissionPolicyStatus status;

  bool operator==(const ValidatingAdmissionPolicy&) const = default;
};

struct ValidatingAdmissionPolicyBindingSpec {
  std::string policy_name;                        // "policyName"
  std::optional<ParamRef> param_ref;              // "paramRef"
  std::optional<MatchResources> match_resources;  // "matchResources"
  Slice<ValidationAction> validation_actions;     // "validationActions"

  bool operator==(const ValidatingAdmissionPolicyBindingSpec&) const = default;
};

struct ValidatingAdmissionPolicyBinding {
  TypeMeta type_meta;
  ObjectMeta metadata;
  ValidatingAdmissionPolicyBindingSpec spec;

  bool operator==(const ValidatingAdmissionPolicyBinding&) const = default;
};

// Shares ParamKind, MatchResources, Variable and MatchCondition with the validating spec, but
// carries mutations in place of validations and audit annotations.
struct MutatingAdmissionPolicySpec {
  std::optional<ParamKind> param_kind;              // "paramKind"
  std::optional<MatchResources> match_constraints;  // "matchConstraints"
  Slice<Variable> variables;
  Slice<Mutation> mutations;
  std::optional<FailurePolicyType> failure_policy;  // "failurePolicy"
  Slice<MatchCondition> match_conditions;           // "matchConditions"
  // A plain string where failure_policy is an optional, so only the empty string can stand for
  // unset.
  ReinvocationPolicyType reinvocation_policy;       // "reinvocationPolicy"

  bool operator==(const MutatingAdmissionPolicySpec&) const = default;
};

struct MutatingAdmissionPolicy {
  TypeMeta type_meta;
  ObjectMeta metadata;
  MutatingAdmissionPolicySpec spec;

  bool operator==(const MutatingAdmissionPolicy&) const = default;
};

// Has no list of actions, unlike the validating binding spec.
struct MutatingAdmissionPolicyBindingSpec {
  std::string policy_name;                        // "policyName"
  std::optional<ParamRef> param_ref;              // "paramRef"
  std::optional<MatchResources> match_resources;  // "matchResources"

  bool operator==(const MutatingAdmissionPolicyBindingSpec&) const = default;
};

struct MutatingAdmissionPolicyBinding {
  TypeMeta type_meta;
  ObjectMeta metadata;
  MutatingAdmissionPolicyBindingSpec spec;

  bool operator==(const MutatingAdmissionPolicyBinding&) const = default;
};

}  // namespace velmora::platform::api::admissionregistration
