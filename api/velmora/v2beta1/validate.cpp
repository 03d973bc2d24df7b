/*
 * Ties the JSON keys of the deny and validate blocks to their record members through JSONFields
 * overloads picked by pointer type, then expands the definitions that pair with the header's
 * declarations.
 */
#include "api/velmora/v2beta1/validate.h"

namespace velmora::api::velmora::v2beta1 {

using platform::jsonform::Always, platform::jsonform::Omit;

constexpr auto JSONFields(const Deny*) {
  return std::tuple{Omit("conditions", &Deny::raw_any_all_conditions)};
}

constexpr auto JSONFields(const Validation*) {
  using R = Validation;
  // Only assert is listed with Always, so its key is written even when the member is unset. The
  // trailing underscore keeps the member clear of the standard assert macro.
  return std::tuple{Omit("failureAction", &R::failure_action),
                    Omit("failureActionOverrides", &R::failure_action_overrides),
                    Omit("message", &R::message),
                    Omit("manifests", &R::manifests),
                    Omit("foreach", &R::for_each_validation),
                    Omit("pattern", &R::raw_pattern),
                    Omit("anyPattern", &R::raw_any_pattern),
                    Omit("deny", &R::deny),
                    Omit("podSecurity", &R::pod_security),
                    Omit("cel", &R::cel),
                    Always("assert", &R::assert_)};
}

}  // namespace velmora::api::velmora::v2beta1

namespace velmora::platform::jsonform {
VELMORA_JSONFORM_DEFINE(::velmora::api::velmora::v2beta1::Deny)
VELMORA_JSONFORM_DEFINE(::velmora::api::velmora::v2beta1::Validation)
}  // namespace velmora::platform::jsonform
