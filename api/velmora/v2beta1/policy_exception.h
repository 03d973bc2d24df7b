#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "api/velmora/v1/pod_security.h"
#include "api/velmora/v1/validation.h"
#include "api/velmora/v2beta1/conditions.h"
#include "api/velmora/v2beta1/match.h"
#include "platform/apimachinery/meta.h"
#include "platform/apimachinery/object.h"
#include "platform/jsonform/jsonform.h"

// Policy exceptions: resources that pass named rules of named policies. The records are the same
// in velmora.io/v2, which declares its own kind over them.
namespace velmora::api::velmora::v2beta1 {

// The rules of one policy that are waived.
struct Exception {
  std::string policy_name;                            // "policyName", always written
  platform::jsonform::Slice<std::string> rule_names;  // "ruleNames", always written

  // The policy name must be equal byte for byte; the rule name must match one of the glob
  // patterns.
  bool Contains(std::string_view policy, std::string_view rule) const;
  FieldErrorList Validate(const FieldPath& path) const;

  bool operator==(const Exception&) const = default;
};

struct PolicyExceptionSpec {
  std::optional<bool> background;
  MatchResources match;  // always written
  std::optional<AnyAllConditions> conditions;
  platform::jsonform::Slice<Exception> exceptions;                  // always written
  platform::jsonform::Slice<v1::PodSecurityStandard> pod_security;  // "podSecurity"

  // True when background is absent.
  bool BackgroundProcessingEnabled() const { return background.value_or(true); }
  // Whether some exception waives the rule of the policy.
  bool Contains(std::string_view policy, std::string_view rule) const;
  // The match block (with no user information when background processing is on), then each
  // exception and each pod security entry; conditions are not checked.
  FieldErrorList Validate(const FieldPath& path) const;

  bool operator==(const PolicyExceptionSpec&) const = default;
};

// The kind of one version (Version tells versions apart); it has no status.
template <class Version>
struct BasicPolicyException : platform::apimachinery::ObjectBase<BasicPolicyException<Version>> {
  platform::apimachinery::TypeMeta type_meta;
  platform::apimachinery::ObjectMeta metadata;
  PolicyExceptionSpec spec;

  std::string GetKind() const { return "PolicyException"; }
  bool Contains(std::string_view policy, std::string_view rule) const {
    return spec.Contains(policy, rule);
  }
  bool HasPodSecurity() const { return !spec.pod_security.empty(); }
  // The spec on the path "spec"; the name's length is not checked.
  FieldErrorList Validate() const { return spec.Validate(FieldPath("spec")); }

  bool operator==(const BasicPolicyException&) const = default;
};

template <class Version>
constexpr auto JSONFields(const BasicPolicyException<Version>*) {
  using R = BasicPolicyException<Version>;
  using platform::jsonform::Always, platform::jsonform::Inline;
  return std::tuple{Inline(&R::type_meta), Always("metadata", &R::metadata),
                    Always("spec", &R::spec)};
}

struct PolicyExceptionVersion {};

using PolicyException = BasicPolicyException<PolicyExceptionVersion>;
using PolicyExceptionList = platform::apimachinery::List<PolicyException>;

}  // namespace velmora::api::velmora::v2beta1

namespace velmora::platform::jsonform {
VELMORA_JSONFORM_DECLARE(::velmora::api::velmora::v2beta1::Exception)
VELMORA_JSONFORM_DECLARE(::velmora::api::velmora::v2beta1::PolicyExceptionSpec)
VELMORA_JSONFORM_DECLARE(::velmora::api::velmora::v2beta1::PolicyException)
VELMORA_JSONFORM_DECLARE(::velmora::api::velmora::v2beta1::PolicyExceptionList)
}  // namespace velmora::platform::jsonform
