#pragma once

// The spec of the exceptions that exempt requests from named expression-based policies.

#include <string>

#include "api/policies.velmora.io/v1alpha1/common.h"
#include "platform/apimachinery/field_errors.h"
#include "platform/jsonform/jsonform.h"

namespace velmora::api::policies_velmora_io::v1alpha1 {

struct PolicyRef {
  std::string name;
  std::string kind;

  // "must specify policy name" at `name`, then "must specify policy kind" at `kind`, each when
  // that field is empty.
  platform::apimachinery::FieldErrorList Validate(
      const platform::apimachinery::FieldPath& path) const;

  bool operator==(const PolicyRef&) const = default;
};

struct PolicyExceptionSpec {
  Slice<PolicyRef> policy_refs;                                   // "policyRefs"
  Slice<admissionregistration::MatchCondition> match_conditions;  // "matchConditions"
  Slice<std::string> images;
  Slice<std::string> allowed_values;  // "allowedValues"
  std::string report_result;          // "reportResult"

  // One error at `policyRefs` when no reference is given, else the errors of each reference.
  platform::apimachinery::FieldErrorList Validate(
      const platform::apimachinery::FieldPath& path) const;

  bool operator==(const PolicyExceptionSpec&) const = default;
};

}  // namespace velmora::api::policies_velmora_io::v1alpha1

namespace velmora::platform::jsonform {
VELMORA_JSONFORM_DECLARE(::velmora::api::policies_velmora_io::v1alpha1::PolicyExceptionSpec)
}  // namespace velmora::platform::jsonform
