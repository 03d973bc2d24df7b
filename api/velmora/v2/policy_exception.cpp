/*
 * Defines the JSON support for this version's policy exception and its list, as declared in the
 * header.
 */
#include "api/velmora/v2/policy_exception.h"

namespace velmora::platform::jsonform {
VELMORA_JSONFORM_DEFINE(::velmora::api::velmora::v2::PolicyException)
VELMORA_JSONFORM_DEFINE(::velmora::api::velmora::v2::PolicyExceptionList)
}  // namespace velmora::platform::jsonform
