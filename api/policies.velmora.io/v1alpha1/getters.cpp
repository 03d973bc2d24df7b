/*
 * Turns the optional settings of the policy specs into definite answers, so that callers need not
 * repeat the defaults. Switches go through SwitchValue, modes through ModeOf and validation
 * actions through ActionsOrDeny; each getter only picks the member and the fallback. Admission and
 * background default to on, the other switches to off. The defaults are computed on reading and
 * not stored in the spec. The condition helpers of the shared status record are here too.
 */
#include <chrono>

#include "api/policies.velmora.io/v1alpha1/mutating.h"
#include "api/policies.velmora.io/v1alpha1/validating.h"

namespace velmora::api::policies_velmora_io::v1alpha1 {
namespace {

// A template because the mutating family has its own evaluation type; it only needs a mode string.
// A missing record and an empty mode both give the Kubernetes mode, and other text is returned
// unchecked.
template <class Evaluation>
std::string ModeOf(const std::optional<Evaluation>& evaluation) {
  if (evaluation && !evaluation->mode.empty()) {
    return evaluation->mode;
  }
  return std::string(kEvaluationModeKubernetes);
}

// The result is never empty: no actions become a single Deny. A list with entries is returned as
// it stands, so one holding only Audit gains no Deny.
std::vector<admissionregistration::ValidationAction> ActionsOrDeny(
    const Slice<admissionregistration::ValidationAction>& actions) {
  if (actions.empty()) {
    return {std::string(admissionregistration::kDeny)};
  }
  return actions.items();
}

}  // namespace

bool ConditionStatus::IsReady() const { return ready.value_or(false); }

void ConditionStatus::SetReadyByCondition(const PolicyConditionType& type, std::string_view status,
                                          std::string message, Time now) {
  platform::apimachinery::Condition condition;
  condition.type = type;
  condition.status = std::string(status);
  // The comparison is exact, so "true" in lower case gives the reason "Failed".
  condition.reason = status == platform::apimachinery::kConditionTrue ? "Succeeded" : "Failed";
  condition.message = std::move(message);
  // Going through Unix seconds drops the fraction, so 12:00:05.7 is stored as 12:00:05.
  condition.last_transition_time = Time::FromUnix(now.Unix());
  platform::apimachinery::SetStatusCondition(conditions, std::move(condition));
}

// ---- validating

bool ValidatingPolicySpec::AdmissionEnabled() const {
  // Defaults to on: an evaluation record that sets only the mode leaves admission enabled, and
  // only an explicit false turns it off.
  return SwitchValue(evaluation_configuration, &EvaluationConfiguration::admission, true);
}
bool ValidatingPolicySpec::BackgroundEnabled() const {
  return SwitchValue(evaluation_configuration, &EvaluationConfiguration::background, true);
}
std::string ValidatingPolicySpec::EvaluationMode() const {
  return ModeOf(evaluation_configuration);
}
bool ValidatingPolicySpec::GenerateValidatingAdmissionPolicyEnabled() const {
  // Defaults to off, so an empty switch record is not enough; enabled must be true.
  return SwitchValue(autogen_configuration,
                     &ValidatingPolicyAutogenConfiguration::validating_admission_policy, false);
}
std::vector<admissionregistration::ValidationAction> ValidatingPolicySpec::ValidationActions()
    const {
  return ActionsOrDeny(validation_action);
}

bool ImageValidatingPolicySpec::AdmissionEnabled() const {
  return SwitchValue(evaluation_configuration, &EvaluationConfiguration::admission, true);
}
bool ImageValidatingPolicySpec::BackgroundEnabled() const {
  return SwitchValue(evaluation_configuration, &EvaluationConfiguration::background, true);
}
std::string ImageValidatingPolicySpec::EvaluationMode() const {
  return ModeOf(evaluation_configuration);
}
std::vector<admissionregistration::ValidationAction> ImageValidatingPolicySpec::ValidationActions()
    const {
  return ActionsOrDeny(validation_action);
}

// ---- mutating

bool MutatingPolicySpec::AdmissionEnabled() const {
  // The member pointer must belong to the evaluation type of this family, since SwitchValue
  // deduces the record type from both arguments.
  return SwitchValue(evaluation_configuration, &MutatingPolicyEvaluationConfiguration::admission,
                     true);
}
bool MutatingPolicySpec::BackgroundEnabled() const {
  return SwitchValue(evaluation_configuration, &MutatingPolicyEvaluationConfiguration::background,
                     true);
}
std::string MutatingPolicySpec::EvaluationMode() const { return ModeOf(evaluation_configuration); }
bool MutatingPolicySpec::GenerateMutatingAdmissionPolicyEnabled() const {
  return SwitchValue(autogen_configuration,
                     &MutatingPolicyAutogenConfiguration::mutating_admission_policy, false);
}
bool MutatingPolicySpec::MutateExistingEnabled() const {
  return SwitchValue(evaluation_configuration,
                     &MutatingPolicyEvaluationConfiguration::mutate_existing, false);
}
admissionregistration::ReinvocationPolicyType MutatingPolicySpec::GetReinvocationPolicy() const {
  // Only an empty policy gets the default; another value is passed on without a check.
  if (reinvocation_policy.empty()) {
    return std::string(admissionregistration::kNever);
  }
  return reinvocation_policy;
}
void MutatingPolicySpec::SetMatchConstraints(const admissionregistration::MatchResources& match) {
  // Records are values: the copy already owns its rule lists, so later changes to `match` do
  // not reach this policy.
  match_constraints = match;
}

// ---- generating

bool GeneratingPolicySpec::AdmissionEnabled() const {
  return SwitchValue(evaluation_configuration, &GeneratingPolicyEvaluationConfiguration::admission,
                     true);
}
bool GeneratingPolicySpec::GenerateExistingEnabled() const {
  // This switch and the two below must be asked for: a synchronize record without enabled still
  // reads as false.
  return SwitchValue(evaluation_configuration,
                     &GeneratingPolicyEvaluationConfiguration::generate_existing, false);
}
bool GeneratingPolicySpec::SynchronizationEnabled() const {
  return SwitchValue(evaluation_configuration,
                     &GeneratingPolicyEvaluationConfiguration::synchronize, false);
}
bool GeneratingPolicySpec::OrphanDownstreamOnPolicyDeleteEnabled() const {
  return SwitchValue(evaluation_configuration,
                     &GeneratingPolicyEvaluationConfiguration::orphan_downstream_on_policy_delete,
                     false);
}

}  // namespace velmora::api::policies_velmora_io::v1alpha1
