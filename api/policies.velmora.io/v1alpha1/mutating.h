#pragma once

// Specs and statuses of the families that change the cluster: mutating, generating and deleting
// policies.

#include <optional>
#include <string>

#include "api/policies.velmora.io/v1alpha1/common.h"
#include "platform/jsonform/jsonform.h"

namespace velmora::api::policies_velmora_io::v1alpha1 {

// "Orphan", "Background" or "Foreground".
using DeletionPropagation = std::string;

struct MutatingPolicyAutogenConfiguration {
  std::optional<PodControllersGenerationConfiguration> pod_controllers;  // "podControllers"
  std::optional<MAPGenerationConfiguration> mutating_admission_policy;  // "mutatingAdmissionPolicy"

  bool operator==(const MutatingPolicyAutogenConfiguration&) const = default;
};

// Which existing resources a background mutation changes: an expression beside the cluster's
// match record, whose keys sit at the same level.
struct TargetMatchConstraints {
  std::string expression;
  admissionregistration::MatchResources match_resources;  // inline

  bool operator==(const TargetMatchConstraints&) const = default;
};

struct MutatingPolicyEvaluationConfiguration {
  std::string mode;
  std::optional<AdmissionConfiguration> admission;
  std::optional<BackgroundConfiguration> background;
  std::optional<MutateExistingConfiguration> mutate_existing;  // "mutateExisting"

  bool operator==(const MutatingPolicyEvaluationConfiguration&) const = default;
};

struct MutatingPolicySpec {
  std::optional<admissionregistration::MatchResources> match_constraints;  // "matchConstraints"
  std::optional<admissionregistration::FailurePolicyType> failure_policy;  // "failurePolicy"
  Slice<admissionregistration::MatchCondition> match_conditions;           // "matchConditions"
  Slice<admissionregistration::Variable> variables;
  std::optional<MutatingPolicyAutogenConfiguration> autogen_configuration;  // "autogen"
  std::optional<TargetMatchConstraints> target_match_constraints;  // "targetMatchConstraints"
  Slice<admissionregistration::Mutation> mutations;
  std::optional<WebhookConfiguration> webhook_configuration;  // "webhookConfiguration"
  std::optional<MutatingPolicyEvaluationConfiguration> evaluation_configuration;  // "evaluation"
  admissionregistration::ReinvocationPolicyType reinvocation_policy;  // "reinvocationPolicy"

  bool AdmissionEnabled() const;
  bool BackgroundEnabled() const;
  std::string EvaluationMode() const;
  bool GenerateMutatingAdmissionPolicyEnabled() const;
  bool MutateExistingEnabled() const;
  // `reinvocationPolicy`, or "Never" when empty.
  admissionregistration::ReinvocationPolicyType GetReinvocationPolicy() const;
  // Replaces `matchConstraints` by a record with the given selectors and match policy and new
  // copies of its two rule lists, so later changes to the given lists do not reach this policy.
  void SetMatchConstraints(const admissionregistration::MatchResources& match);

  bool operator==(const MutatingPolicySpec&) const = default;
};

using MutatingPolicyAutogen = PolicyAutogen<MutatingPolicySpec>;
using MutatingPolicyAutogenStatus = PolicyAutogenStatus<MutatingPolicySpec>;

struct MutatingPolicyStatus {
  ConditionStatus condition_status;  // "conditionStatus"
  MutatingPolicyAutogenStatus autogen;
  bool generated = false;

  ConditionStatus& GetConditionStatus() { return condition_status; }
  const ConditionStatus& GetConditionStatus() const { return condition_status; }

  bool operator==(const MutatingPolicyStatus&) const = default;
};

// ---- generating family

struct Generation {
  std::string expression;

  bool operator==(const Generation&) const = default;
};

struct GeneratingPolicyEvaluationConfiguration {
  std::optional<AdmissionConfiguration> admission;
  std::optional<GenerateExistingConfiguration> generate_existing;  // "generateExisting"
  std::optional<SynchronizationConfiguration> synchronize;
  std::optional<OrphanDownstreamOnPolicyDeleteConfiguration>
      orphan_downstream_on_policy_delete;  // "orphanDownstreamOnPolicyDelete"

  bool operator==(const GeneratingPolicyEvaluationConfiguration&) const = default;
};

struct GeneratingPolicySpec {
  std::optional<admissionregistration::MatchResources> match_constraints;  // "matchConstraints"
  Slice<admissionregistration::MatchCondition> match_conditions;           // "matchConditions"
  Slice<admissionregistration::Variable> variables;
  std::optional<GeneratingPolicyEvaluationConfiguration> evaluation_configuration;  // "evaluation"
  std::optional<WebhookConfiguration> webhook_configuration;  // "webhookConfiguration"
  Slice<Generation> generation;                               // "generate"

  bool AdmissionEnabled() const;
  bool GenerateExistingEnabled() const;
  bool SynchronizationEnabled() const;
  bool OrphanDownstreamOnPolicyDeleteEnabled() const;

  bool operator==(const GeneratingPolicySpec&) const = default;
};

struct GeneratingPolicyStatus {
  ConditionStatus condition_status;  // "conditionStatus"

  bool operator==(const GeneratingPolicyStatus&) const = default;
};

// ---- deleting family

struct DeletingPolicySpec {
  std::optional<admissionregistration::MatchResources> match_constraints;  // "matchConstraints"
  Slice<admissionregistration::MatchCondition> conditions;
  Slice<admissionregistration::Variable> variables;
  // A cron schedule: when the policy runs.
  std::string schedule;
  std::optional<DeletionPropagation> deletion_propagation_policy;  // "deletionPropagationPolicy"

  bool operator==(const DeletingPolicySpec&) const = default;
};

struct DeletingPolicyStatus {
  ConditionStatus condition_status;  // "conditionStatus"
  Time last_execution_time;          // "lastExecutionTime"

  bool operator==(const DeletingPolicyStatus&) const = default;
};

}  // namespace velmora::api::policies_velmora_io::v1alpha1

namespace velmora::platform::jsonform {
VELMORA_JSONFORM_DECLARE(::velmora::api::policies_velmora_io::v1alpha1::MutatingPolicySpec)
VELMORA_JSONFORM_DECLARE(::velmora::api::policies_velmora_io::v1alpha1::MutatingPolicyStatus)
VELMORA_JSONFORM_DECLARE(::velmora::api::policies_velmora_io::v1alpha1::GeneratingPolicySpec)
VELMORA_JSONFORM_DECLARE(::velmora::api::policies_velmora_io::v1alpha1::GeneratingPolicyStatus)
VELMORA_JSONFORM_DECLARE(::velmora::api::policies_velmora_io::v1alpha1::DeletingPolicySpec)
VELMORA_JSONFORM_DECLARE(::velmora::api::policies_velmora_io::v1alpha1::DeletingPolicyStatus)
}  // namespace velmora::platform::jsonform
