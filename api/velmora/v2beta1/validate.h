#pragma once

#include <optional>
#include <string>

#include "api/velmora/v1/validate.h"
#include "api/velmora/v2beta1/conditions.h"
#include "platform/jsonform/jsonform.h"

namespace velmora::api::velmora::v2beta1 {

// The deny block of this version: an any/all record only.
struct Deny {
  std::optional<AnyAllConditions> raw_any_all_conditions;  // "conditions"

  bool operator==(const Deny&) const = default;
};

// The validate block of this version: patterns are value holders, no allowExistingViolations,
// and assert is always written.
struct Validation {
  std::optional<v1::ValidationFailureAction> failure_action;  // "failureAction"
  platform::jsonform::Slice<v1::ValidationFailureActionOverride> failure_action_overrides;
  std::string message;
  std::optional<v1::Manifests> manifests;
  platform::jsonform::Slice<v1::ForEachValidation> for_each_validation;  // "foreach"
  std::optional<platform::jsonform::Any> raw_pattern;                    // "pattern"
  std::optional<platform::jsonform::Any> raw_any_pattern;                // "anyPattern"
  std::optional<Deny> deny;
  std::optional<v1::PodSecurity> pod_security;  // "podSecurity"
  std::optional<v1::CEL> cel;
  std::optional<platform::jsonform::Any> assert_;  // "assert", always written

  bool operator==(const Validation&) const = default;
};

}  // namespace velmora::api::velmora::v2beta1

namespace velmora::platform::jsonform {
VELMORA_JSONFORM_DECLARE(::velmora::api::velmora::v2beta1::Deny)
VELMORA_JSONFORM_DECLARE(::velmora::api::velmora::v2beta1::Validation)
}  // namespace velmora::platform::jsonform
