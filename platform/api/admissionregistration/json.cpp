/*
 * Instantiates the jsonform codecs for the four admission policy kinds, so that callers of json.h
 * need not include fields.h. Each function just forwards to jsonform and passes its Result, error
 * included, back unchanged.
 */
#include "platform/api/admissionregistration/json.h"

#include "platform/api/admissionregistration/fields.h"

namespace velmora::platform::api::admissionregistration {

Result<std::string> Marshal(const ValidatingAdmissionPolicy& policy) {
  return jsonform::Marshal(policy);
}
Result<std::string> Marshal(const ValidatingAdmissionPolicyBinding& binding) {
  return jsonform::Marshal(binding);
}
Result<std::string> Marshal(const MutatingAdmissionPolicy& policy) {
  return jsonform::Marshal(policy);
}
Result<std::string> Marshal(const MutatingAdmissionPolicyBinding& binding) {
  return jsonform::Marshal(binding);
}

template <class T>
Result<T> Parse(std::string_view text) {
  return jsonform::Parse<T>(text);
}

// These match the extern declarations in json.h; a kind declared there but not instantiated here
// would fail at link time when used.
template Result<ValidatingAdmissionPolicy> Parse(std::string_view);
template Result<ValidatingAdmissionPolicyBinding> Parse(std::string_view);
template Result<MutatingAdmissionPolicy> Parse(std::string_view);
template Result<MutatingAdmissionPolicyBinding> Parse(std::string_view);

}  // namespace velmora::platform::api::admissionregistration
