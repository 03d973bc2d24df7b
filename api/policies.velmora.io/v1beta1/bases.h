/*
 * Each template takes the finished kind D as a parameter and reaches its spec, status and metadata
 * through an unchecked downcast, so the bases store no fields of their own. They stack in one
 * line: the family interface at the bottom, then MatchingBase, AdmissionBase where the family has
 * a configurable failure policy, SpecStatusBase, and the family's base on top. Deleting policies
 * and exceptions skip that stack. Deleting policies pass their schedule and a starting time to
 * NextExecution.
 */
#pragma once

// The operations of the v1beta1 kinds, written once per family over the kind's fields: the
// cluster-wide kind and its namespaced twin share them. D is the kind itself.

#include <cstdint>
#include <optional>

#include "api/policies.velmora.io/v1alpha1/exception.h"
#include "api/policies.velmora.io/v1alpha1/policy_like.h"
#include "platform/apimachinery/field_errors.h"

namespace velmora::api::policies_velmora_io::v1beta1 {

namespace v1alpha1 = policies_velmora_io::v1alpha1;
namespace admissionregistration = platform::api::admissionregistration;
using platform::apimachinery::Time;

// The next instant after t that a schedule in the lenient cron form matches. The zero time
// when t is zero or the schedule never fires after t; the parser's error for a schedule it
// rejects.
Result<Time> NextExecution(std::string_view schedule, Time t);

// Interface is a base class rather than a second parent, so these overrides fill in its virtual
// functions directly and the kind keeps a single chain of inheritance.
template <class D, class Interface>
class MatchingBase : public Interface {
 public:
  const v1alpha1::MatchConditionList& GetMatchConditions() const override {
    return Self().spec.match_conditions;
  }
  // Returns a copy, with an empty value for an absent one, so a caller can edit the result without
  // touching the policy. The spec's optional stays unset.
  admissionregistration::MatchResources GetMatchConstraints() const override {
    return Self().spec.match_constraints.value_or(admissionregistration::MatchResources{});
  }
  const v1alpha1::VariableList& GetVariables() const override { return Self().spec.variables; }
  // The webhook time-out; absent when the configuration or its value is.
  std::optional<int32_t> GetTimeoutSeconds() const {
    const auto& webhook = Self().spec.webhook_configuration;
    return webhook ? webhook->timeout_seconds : std::nullopt;
  }

  // Adds no data to compare. A derived class's defaulted equality also compares its base
  // subobjects, so each layer has to provide the operator.
  bool operator==(const MatchingBase&) const = default;

 protected:
  // Correct only when the object really is a D that derives from this base. It must not be used
  // from a base constructor, since D's fields do not exist yet at that point.
  D& Self() { return static_cast<D&>(*this); }
  const D& Self() const { return static_cast<const D&>(*this); }
};

template <class D, class Interface>
class AdmissionBase : public MatchingBase<D, Interface> {
 public:
  bool BackgroundEnabled() const override { return this->Self().spec.BackgroundEnabled(); }
  admissionregistration::FailurePolicyType GetFailurePolicy(bool force_ignore) const override {
    // The override is tested first and beats the spec: a policy that says "Fail" still yields
    // "Ignore" when forced. Without it the spec's value applies, then "Fail".
    if (force_ignore) {
      return std::string(admissionregistration::kIgnore);
    }
    return this->Self().spec.failure_policy.value_or(std::string(admissionregistration::kFail));
  }
  bool operator==(const AdmissionBase&) const = default;
};

// Spec and status accessors of a family whose interface declares them.
template <class D, class Interface, class Spec, class Status>
class SpecStatusBase : public Interface {
 public:
  Spec& GetSpec() override { return Self().spec; }
  const Spec& GetSpec() const override { return Self().spec; }
  Status& GetStatus() override { return Self().status; }
  const Status& GetStatus() const override { return Self().status; }
  bool operator==(const SpecStatusBase&) const = default;

 protected:
  // Hides the Self() inherited from MatchingBase below it; both cast to the same D.
  D& Self() { return static_cast<D&>(*this); }
  const D& Self() const { return static_cast<const D&>(*this); }
};

template <class D>
class ValidatingPolicyBase
    : public SpecStatusBase<D, AdmissionBase<D, v1alpha1::ValidatingPolicyLike>,
                            v1alpha1::ValidatingPolicySpec, v1alpha1::ValidatingPolicyStatus> {
 public:
  const v1alpha1::ValidatingPolicySpec& GetValidatingPolicySpec() const override {
    return this->Self().spec;
  }
  bool operator==(const ValidatingPolicyBase&) const = default;
};

template <class D>
class ImageValidatingPolicyBase
    : public SpecStatusBase<D, AdmissionBase<D, v1alpha1::ImageValidatingPolicyLike>,
                            v1alpha1::ImageValidatingPolicySpec,
                            v1alpha1::ImageValidatingPolicyStatus> {
 public:
  // Returns the optional itself, so callers see absence, unlike the match constraints, which turn
  // it into an empty value.
  const std::optional<v1alpha1::WebhookConfiguration>& GetWebhookConfiguration() const override {
    return this->Self().spec.webhook_configuration;
  }
  bool operator==(const ImageValidatingPolicyBase&) const = default;
};

template <class D>
class MutatingPolicyBase
    : public SpecStatusBase<D, AdmissionBase<D, v1alpha1::MutatingPolicyLike>,
                            v1alpha1::MutatingPolicySpec, v1alpha1::MutatingPolicyStatus> {
 public:
  v1alpha1::TargetMatchConstraints GetTargetMatchConstraints() const override {
    return this->Self().spec.target_match_constraints.value_or(v1alpha1::TargetMatchConstraints{});
  }
  const std::optional<v1alpha1::WebhookConfiguration>& GetWebhookConfiguration() const override {
    return this->Self().spec.webhook_configuration;
  }
  bool operator==(const MutatingPolicyBase&) const = default;
};

// Built on MatchingBase, not AdmissionBase, so the failure policy does not depend on the spec.
template <class D>
class GeneratingPolicyBase
    : public SpecStatusBase<D, MatchingBase<D, v1alpha1::GeneratingPolicyLike>,
                            v1alpha1::GeneratingPolicySpec, v1alpha1::GeneratingPolicyStatus> {
 public:
  // Generation never blocks admission: "Ignore", whatever is asked.
  admissionregistration::FailurePolicyType GetFailurePolicy(bool) const {
    return std::string(admissionregistration::kIgnore);
  }
  bool operator==(const GeneratingPolicyBase&) const = default;
};

template <class D>
class DeletingPolicyBase : public v1alpha1::DeletingPolicyLike {
 public:
  const v1alpha1::DeletingPolicySpec& GetDeletingPolicySpec() const override { return Self().spec; }
  Result<Time> GetNextExecutionTime(Time t) const override {
    return NextExecution(Self().spec.schedule, t);
  }
  Result<Time> GetExecutionTime() const override {
    // Counts from the last run, or from creation if there was none. With "0 * * * *" and creation
    // at 10:30 the answer is 11:00; once a run at 11:00 is recorded it is 12:00.
    Time from = Self().status.last_execution_time;
    if (from.IsZero()) {
      const std::string& created = Self().metadata.creation_timestamp;
      if (!created.empty()) {
        // Parsed only while no run is recorded, so an unreadable creation time stops mattering
        // after the first recorded run.
        Result<Time> parsed = Time::Parse(created);
        if (!parsed) {
          return parsed;
        }
        from = *parsed;
      }
    }
    // With neither time known, from is still zero. The schedule is parsed even so, which means a
    // malformed one is reported and a valid one gives the zero time.
    return NextExecution(Self().spec.schedule, from);
  }
  bool operator==(const DeletingPolicyBase&) const = default;

 private:
  const D& Self() const { return static_cast<const D&>(*this); }
};

template <class D>
class PolicyExceptionBase : public v1alpha1::KindObject {
 public:
  // Findings of the policy body, under the path "spec".
  platform::apimachinery::FieldErrorList Validate() const {
    // The path passed in becomes the prefix of each finding's field, for example
    // "spec.policyRefs".
    return static_cast<const D&>(*this).spec.Validate(platform::apimachinery::FieldPath("spec"));
  }
  bool operator==(const PolicyExceptionBase&) const = default;
};

}  // namespace velmora::api::policies_velmora_io::v1beta1
