/*
 * Makes this version's policy exception and its list from the v2beta1 template, with the exception
 * and spec records taken over unchanged.
 */
#pragma once

#include "api/velmora/v2beta1/policy_exception.h"
#include "platform/jsonform/jsonform.h"

namespace velmora::api::velmora::v2 {

using v2beta1::Exception;
using v2beta1::PolicyExceptionSpec;

// An empty tag. As the template's only argument here, it makes PolicyException a type distinct
// from instantiations with other tags, so that it can have its own JSON support and registration.
struct PolicyExceptionVersion {};

using PolicyException = v2beta1::BasicPolicyException<PolicyExceptionVersion>;
using PolicyExceptionList = platform::apimachinery::List<PolicyException>;

}  // namespace velmora::api::velmora::v2

namespace velmora::platform::jsonform {
VELMORA_JSONFORM_DECLARE(::velmora::api::velmora::v2::PolicyException)
VELMORA_JSONFORM_DECLARE(::velmora::api::velmora::v2::PolicyExceptionList)
}  // namespace velmora::platform::jsonform
