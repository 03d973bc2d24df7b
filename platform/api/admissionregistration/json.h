/*
 * Declares Marshal overloads and a Parse template for the four policy kinds without exposing the
 * codecs behind them. Failures come back in the Result.
 */
#pragma once

// Reading and writing the admission policy kinds as JSON text.

#include <string>
#include <string_view>

#include "platform/api/admissionregistration/types.h"
#include "platform/base/result.h"

namespace velmora::platform::api::admissionregistration {

Result<std::string> Marshal(const ValidatingAdmissionPolicy& policy);
Result<std::string> Marshal(const ValidatingAdmissionPolicyBinding& binding);
Result<std::string> Marshal(const MutatingAdmissionPolicy& policy);
Result<std::string> Marshal(const MutatingAdmissionPolicyBinding& binding);

// The body is in json.cpp, so a T outside the four kinds below compiles at the call but fails to
// link.
template <class T>
Result<T> Parse(std::string_view text);

extern template Result<ValidatingAdmissionPolicy> Parse(std::string_view);
extern template Result<ValidatingAdmissionPolicyBinding> Parse(std::string_view);
extern template Result<MutatingAdmissionPolicy> Parse(std::string_view);
extern template Result<MutatingAdmissionPolicyBinding> Parse(std::string_view);

}  // namespace velmora::platform::api::admissionregistration
