#pragma once

// The interfaces through which other components handle the expression-based policies without
// knowing the kind: one per family, implemented by the cluster-wide and the namespaced kind of
// that family alike.

#include <optional>
#include <string>

#include "api/policies.velmora.io/v1alpha1/kind.h"
#include "api/policies.velmora.io/v1alpha1/mutating.h"
#include "api/policies.velmora.io/v1alpha1/validating.h"
#include "platform/base/result.h"

namespace velmora::api::policies_velmora_io::v1alpha1 {

using MatchConditionList = Slice<admissionregistration::MatchCondition>;
using VariableList = Slice<admissionregistration::Variable>;

// What the families that carry matching, conditions and variables share.
class MatchingPolicyLike : public KindObject {
 public:
  virtual std::string GetKind() const = 0;
  virtual const MatchConditionList& GetMatchConditions() const = 0;
  // A copy of the match constraints; an empty record when there are none.
  virtual admissionregistration::MatchResources GetMatchConstraints() const = 0;
  virtual const VariableList& GetVariables() const = 0;

  bool operator==(const MatchingPolicyLike&) const = default;
};

// What the families that judge or change admitted resources share.
class AdmissionPolicyLike : public MatchingPolicyLike {
 public:
  virtual bool BackgroundEnabled() const = 0;
  // "Ignore" when forced; otherwise the policy's own failure policy, "Fail" when unset.
  virtual admissionregistration::FailurePolicyType GetFailurePolicy(bool force_ignore) const = 0;

  bool operator==(const AdmissionPolicyLike&) const = default;
};

class ValidatingPolicyLike : public AdmissionPolicyLike {
 public:
  virtual ValidatingPolicySpec& GetSpec() = 0;
  virtual const ValidatingPolicySpec& GetSpec() const = 0;
  virtual ValidatingPolicyStatus& GetStatus() = 0;
  virtual const ValidatingPolicyStatus& GetStatus() const = 0;
  virtual const ValidatingPolicySpec& GetValidatingPolicySpec() const = 0;

  bool operator==(const ValidatingPolicyLike&) const = default;
};

class ImageValidatingPolicyLike : public AdmissionPolicyLike {
 public:
  virtual ImageValidatingPolicySpec& GetSpec() = 0;
  virtual const ImageValidatingPolicySpec& GetSpec() const = 0;
  virtual ImageValidatingPolicyStatus& GetStatus() = 0;
  virtual const ImageValidatingPolicyStatus& GetStatus() const = 0;
  virtual const std::optional<WebhookConfiguration>& GetWebhookConfiguration() const = 0;

  bool operator==(const ImageValidatingPolicyLike&) const = default;
};

class MutatingPolicyLike : public AdmissionPolicyLike {
 public:
  virtual MutatingPolicySpec& GetSpec() = 0;
  virtual const MutatingPolicySpec& GetSpec() const = 0;
  virtual MutatingPolicyStatus& GetStatus() = 0;
  virtual const MutatingPolicyStatus& GetStatus() const = 0;
  // A copy of the target constraints; an empty record when there are none.
  virtual TargetMatchConstraints GetTargetMatchConstraints() const = 0;
  virtual const std::optional<WebhookConfiguration>& GetWebhookConfiguration() const = 0;

  bool operator==(const MutatingPolicyLike&) const = default;
};

class GeneratingPolicyLike : public MatchingPolicyLike {
 public:
  virtual GeneratingPolicySpec& GetSpec() = 0;
  virtual const GeneratingPolicySpec& GetSpec() const = 0;
  virtual GeneratingPolicyStatus& GetStatus() = 0;
  virtual const GeneratingPolicyStatus& GetStatus() const = 0;

  bool operator==(const GeneratingPolicyLike&) const = default;
};

class DeletingPolicyLike : public KindObject {
 public:
  virtual std::string GetKind() const = 0;
  virtual const DeletingPolicySpec& GetDeletingPolicySpec() const = 0;
  // The next run after the last one, or after the creation time when it never ran.
  virtual Result<Time> GetExecutionTime() const = 0;
  // The next run after t; the zero time when t is zero or the schedule never fires after t.
  virtual Result<Time> GetNextExecutionTime(Time t) const = 0;

  bool operator==(const DeletingPolicyLike&) const = default;
};

}  // namespace velmora::api::policies_velmora_io::v1alpha1
