/*
 * Turns an expression-based policy into the four texts that label its metric series. Both entry
 * points end in CELPolicyInfosOf, which starts from defaults and overwrites them according to the
 * family interface the object implements. Fields a family does not set keep their default.
 */
#include "pkg/metrics/generic_policy.h"

#include <algorithm>

#include "pkg/metrics/parsers.h"

namespace velmora::pkg::metrics {
namespace {

constexpr std::string_view kAuditAction = "Audit";

// "Deny" when one of the actions (or the default single "Deny") is exactly "Deny".
template <class Spec>
std::string ValidationModeOf(const Spec& spec) {
  // For example, ["Audit","Deny"] gives "Deny", while ["deny","Warn"] gives "Audit" because the
  // comparison is case-sensitive.
  const auto actions = spec.ValidationActions();
  const bool deny = std::find(actions.begin(), actions.end(),
                              platform::api::admissionregistration::kDeny) != actions.end();
  return std::string(deny ? platform::api::admissionregistration::kDeny : kAuditAction);
}

}  // namespace

CELPolicyInfos GetCELPolicyInfos(const GenericPolicy& policy) {
  CELPolicyInfos infos = CELPolicyInfosOf(policy.Object());
  // The name is taken from the wrapper's own metadata, which replaces the one read from the
  // object.
  infos.name = policy.GetName();
  return infos;
}

CELPolicyInfos CELPolicyInfosOf(const policies::KindObject& policy) {
  // Background "false" and mode "Audit" are what generating policies and objects of no family end
  // up with; mutating policies keep only the mode.
  CELPolicyInfos infos{policy.GetName(), "", BoolValue(false), std::string(kAuditAction)};
  if (const auto* vpol = dynamic_cast<const policies::ValidatingPolicyLike*>(&policy)) {
    infos.policy_family = "Validating";
    infos.background_mode = BoolValue(vpol->GetSpec().BackgroundEnabled());
    infos.validation_mode = ValidationModeOf(vpol->GetSpec());
  } else if (const auto* ivpol =
                 dynamic_cast<const policies::ImageValidatingPolicyLike*>(&policy)) {
    infos.policy_family = "ImageValidating";
    infos.background_mode = BoolValue(ivpol->GetSpec().BackgroundEnabled());
    infos.validation_mode = ValidationModeOf(ivpol->GetSpec());
  } else if (const auto* mpol = dynamic_cast<const policies::MutatingPolicyLike*>(&policy)) {
    infos.policy_family = "Mutating";
    infos.background_mode = BoolValue(mpol->GetSpec().BackgroundEnabled());
  } else if (dynamic_cast<const policies::GeneratingPolicyLike*>(&policy) != nullptr) {
    infos.policy_family = "Generating";
  }
  return infos;
}

}  // namespace velmora::pkg::metrics
