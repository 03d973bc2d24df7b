#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "api/velmora/v1/rule.h"
#include "api/velmora/v1/spec.h"
#include "platform/apimachinery/condition.h"
#include "platform/apimachinery/meta.h"
#include "platform/apimachinery/object.h"
#include "platform/apimachinery/scheme.h"
#include "platform/apimachinery/time.h"
#include "platform/jsonform/jsonform.h"

namespace velmora::api::velmora::v1 {

inline constexpr std::string_view kGroupName = "velmora.io";
inline constexpr std::string_view kVersion = "v1";

struct AutogenStatus {
  platform::jsonform::Slice<Rule> rules;

  bool operator==(const AutogenStatus&) const = default;
};

struct RuleCountStatus {
  int64_t validate = 0;
  int64_t generate = 0;
  int64_t mutate = 0;
  int64_t verifyimages = 0;

  bool operator==(const RuleCountStatus&) const = default;
};

struct ValidatingAdmissionPolicyStatus {
  bool generated = false;
  std::string message;

  bool operator==(const ValidatingAdmissionPolicyStatus&) const = default;
};

struct PolicyStatus {
  std::optional<bool> ready;  // older flag; SetReady removes it
  platform::jsonform::Slice<platform::apimachinery::Condition> conditions;
  AutogenStatus autogen;
  RuleCountStatus rule_count;                                   // "rulecount"
  ValidatingAdmissionPolicyStatus validating_admission_policy;  // "validatingadmissionpolicy"

  // The first condition of type "Ready" has status "True"; the flag is not consulted.
  bool IsReady() const;
  // Removes the flag and sets the "Ready" condition ("True"/"Succeeded" or "False"/"Failed").
  void SetReady(bool ready, std::string message,
                platform::apimachinery::Time now = platform::apimachinery::Time::Now());

  bool operator==(const PolicyStatus&) const = default;
};

// What every component asks of a ClusterPolicy or a Policy.
class PolicyInterface : public platform::apimachinery::ObjectMetaAccessor {
 public:
  // The policy body's admission and background switches, true when unset.
  virtual bool AdmissionProcessingEnabled() const = 0;
  virtual bool BackgroundProcessingEnabled() const = 0;
  virtual std::unique_ptr<PolicyInterface> CreateDeepCopy() const = 0;
  // "ClusterPolicy" or "Policy", whatever the type metadata holds.
  virtual std::string GetKind() const = 0;
  virtual Spec& GetSpec() = 0;
  virtual const Spec& GetSpec() const = 0;
  virtual PolicyStatus& GetStatus() = 0;
  virtual const PolicyStatus& GetStatus() const = 0;
  virtual bool IsNamespaced() const = 0;
  virtual bool IsReady() const = 0;
  virtual Findings Validate(const ClusterResources& cluster_resources) const = 0;

  bool operator==(const PolicyInterface&) const = default;
};

// ClusterPolicy (cluster-wide) and Policy (namespaced): the same record.
template <class Tag>
struct BasicPolicy : platform::apimachinery::internal::TypedObject<BasicPolicy<Tag>>,
                     PolicyInterface {
  platform::apimachinery::TypeMeta type_meta;
  platform::apimachinery::ObjectMeta metadata;
  Spec spec;
  PolicyStatus status;

  platform::apimachinery::ObjectMeta& GetObjectMeta() override { return metadata; }
  const platform::apimachinery::ObjectMeta& GetObjectMeta() const override { return metadata; }
  bool AdmissionProcessingEnabled() const override { return spec.AdmissionProcessingEnabled(); }
  bool BackgroundProcessingEnabled() const override { return spec.BackgroundProcessingEnabled(); }
  std::unique_ptr<PolicyInterface> CreateDeepCopy() const override {
    return std::make_unique<BasicPolicy>(*this);
  }
  std::string GetKind() const override { return std::string(Tag::kKind); }
  Spec& GetSpec() override { return spec; }
  const Spec& GetSpec() const override { return spec; }
  PolicyStatus& GetStatus() override { return status; }
  const PolicyStatus& GetStatus() const override { return status; }
  bool IsNamespaced() const override { return Tag::kNamespaced; }
  bool IsReady() const override { return status.IsReady(); }
  Findings Validate(const ClusterResources& cluster_resources) const override {
    return ValidatePolicy(metadata, spec, Tag::kNamespaced, cluster_resources);
  }

  bool HasAutoGenAnnotation() const { return v1::HasAutoGenAnnotation(metadata); }
  // A ClusterPolicy counts any non-empty mutate block; a Policy only standard mutate rules.
  bool HasMutateOrValidateOrGenerate() const;
  bool HasMutate() const { return spec.HasMutate(); }
  bool HasValidate() const { return spec.HasValidate(); }
  bool HasGenerate() const { return spec.HasGenerate(); }
  bool HasVerifyImages() const { return spec.HasVerifyImages(); }

  bool operator==(const BasicPolicy&) const = default;
};

struct ClusterPolicyTag {
  static constexpr std::string_view kKind = "ClusterPolicy";
  static constexpr bool kNamespaced = false;
};
struct PolicyTag {
  static constexpr std::string_view kKind = "Policy";
  static constexpr bool kNamespaced = true;
};

using ClusterPolicy = BasicPolicy<ClusterPolicyTag>;
using Policy = BasicPolicy<PolicyTag>;
using ClusterPolicyList = platform::apimachinery::List<ClusterPolicy>;
using PolicyList = platform::apimachinery::List<Policy>;

// The policy behind an object the scheme made for "ClusterPolicy" or "Policy" (of this
// group/version); null for an object of any other kind.
inline PolicyInterface* AsPolicy(platform::apimachinery::Object& object) {
  return dynamic_cast<PolicyInterface*>(&object);
}
inline const PolicyInterface* AsPolicy(const platform::apimachinery::Object& object) {
  return dynamic_cast<const PolicyInterface*>(&object);
}

// Registers ClusterPolicy, ClusterPolicyList, Policy and PolicyList, then the common kinds.
Error AddToScheme(platform::apimachinery::Scheme& scheme);
// The same registration under its second name.
Error Install(platform::apimachinery::Scheme& scheme);

}  // namespace velmora::api::velmora::v1

namespace velmora::platform::jsonform {
VELMORA_JSONFORM_DECLARE(::velmora::api::velmora::v1::AutogenStatus)
VELMORA_JSONFORM_DECLARE(::velmora::api::velmora::v1::RuleCountStatus)
VELMORA_JSONFORM_DECLARE(::velmora::api::velmora::v1::ValidatingAdmissionPolicyStatus)
VELMORA_JSONFORM_DECLARE(::velmora::api::velmora::v1::PolicyStatus)
VELMORA_JSONFORM_DECLARE(::velmora::api::velmora::v1::ClusterPolicy)
VELMORA_JSONFORM_DECLARE(::velmora::api::velmora::v1::Policy)
VELMORA_JSONFORM_DECLARE(::velmora::api::velmora::v1::ClusterPolicyList)
VELMORA_JSONFORM_DECLARE(::velmora::api::velmora::v1::PolicyList)
}  // namespace velmora::platform::jsonform
