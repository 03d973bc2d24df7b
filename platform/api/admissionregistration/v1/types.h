#pragma once

#include <optional>
#include <string>

#include "platform/apimachinery/labels.h"
#include "platform/jsonform/jsonform.h"

// The admissionregistration.k8s.io/v1 records that the engine's policies embed.
namespace velmora::platform::api::admissionregistration::v1 {

// "Fail" or "Ignore".
using FailurePolicyType = std::string;
// "Allow" or "Deny".
using ParameterNotFoundActionType = std::string;

// A validation expression of an admission policy.
struct Validation {
  std::string expression;  // always written
  std::string message;
  std::optional<std::string> reason;
  std::string message_expression;  // "messageExpression"

  bool operator==(const Validation&) const = default;
};

struct ParamKind {
  std::string api_version;  // "apiVersion"
  std::string kind;

  bool operator==(const ParamKind&) const = default;
};

struct ParamRef {
  std::string name;
  std::string namespace_;  // "namespace"
  std::optional<apimachinery::LabelSelector> selector;
  std::optional<ParameterNotFoundActionType>
      parameter_not_found_action;  // "parameterNotFoundAction"

  bool operator==(const ParamRef&) const = default;
};

struct AuditAnnotation {
  std::string key;               // always written
  std::string value_expression;  // "valueExpression", always written

  bool operator==(const AuditAnnotation&) const = default;
};

// A named expression.
struct Variable {
  std::string name;        // always written
  std::string expression;  // always written

  bool operator==(const Variable&) const = default;
};

// A condition a request must meet before a webhook or policy looks at it.
struct MatchCondition {
  std::string name;        // always written
  std::string expression;  // always written

  bool operator==(const MatchCondition&) const = default;
};

}  // namespace velmora::platform::api::admissionregistration::v1

namespace velmora::platform::jsonform {
VELMORA_JSONFORM_DECLARE(::velmora::platform::api::admissionregistration::v1::Validation)
VELMORA_JSONFORM_DECLARE(::velmora::platform::api::admissionregistration::v1::ParamKind)
VELMORA_JSONFORM_DECLARE(::velmora::platform::api::admissionregistration::v1::ParamRef)
VELMORA_JSONFORM_DECLARE(::velmora::platform::api::admissionregistration::v1::AuditAnnotation)
VELMORA_JSONFORM_DECLARE(::velmora::platform::api::admissionregistration::v1::Variable)
VELMORA_JSONFORM_DECLARE(::velmora::platform::api::admissionregistration::v1::MatchCondition)
}  // namespace velmora::platform::jsonform
