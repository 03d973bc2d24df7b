/*
 * Gives the v1 records their JSON keys and then defines their jsonform codecs, which the header
 * only declares. The JSONFields overloads sit in the records' own namespace, where
 * argument-dependent lookup finds them. They must come before the macros at the end, because a
 * function that returns auto cannot be used until its definition has been seen.
 */
#include "platform/api/admissionregistration/v1/types.h"

namespace velmora::platform::api::admissionregistration::v1 {

using jsonform::Always, jsonform::Omit;

// Only "expression" is written when empty; the other three keys are left out.
constexpr auto JSONFields(const Validation*) {
  using R = Validation;
  return std::tuple{Always("expression", &R::expression), Omit("message", &R::message),
                    Omit("reason", &R::reason), Omit("messageExpression", &R::message_expression)};
}

constexpr auto JSONFields(const ParamKind*) {
  using R = ParamKind;
  return std::tuple{Omit("apiVersion", &R::api_version), Omit("kind", &R::kind)};
}

constexpr auto JSONFields(const ParamRef*) {
  using R = ParamRef;
  return std::tuple{Omit("name", &R::name), Omit("namespace", &R::namespace_),
                    Omit("selector", &R::selector),
                    Omit("parameterNotFoundAction", &R::parameter_not_found_action)};
}

constexpr auto JSONFields(const AuditAnnotation*) {
  using R = AuditAnnotation;
  return std::tuple{Always("key", &R::key), Always("valueExpression", &R::value_expression)};
}

constexpr auto JSONFields(const Variable*) {
  using R = Variable;
  return std::tuple{Always("name", &R::name), Always("expression", &R::expression)};
}

constexpr auto JSONFields(const MatchCondition*) {
  using R = MatchCondition;
  return std::tuple{Always("name", &R::name), Always("expression", &R::expression)};
}

}  // namespace velmora::platform::api::admissionregistration::v1

namespace velmora::platform::jsonform {
// Each type here pairs with a VELMORA_JSONFORM_DECLARE line in the header, so a new record needs
// both lines as well as a JSONFields overload above.
VELMORA_JSONFORM_DEFINE(::velmora::platform::api::admissionregistration::v1::Validation)
VELMORA_JSONFORM_DEFINE(::velmora::platform::api::admissionregistration::v1::ParamKind)
VELMORA_JSONFORM_DEFINE(::velmora::platform::api::admissionregistration::v1::ParamRef)
VELMORA_JSONFORM_DEFINE(::velmora::platform::api::admissionregistration::v1::AuditAnnotation)
VELMORA_JSONFORM_DEFINE(::velmora::platform::api::admissionregistration::v1::Variable)
VELMORA_JSONFORM_DEFINE(::velmora::platform::api::admissionregistration::v1::MatchCondition)
}  // namespace velmora::platform::jsonform
