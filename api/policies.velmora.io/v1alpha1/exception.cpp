/*
 * Validates the policy references of an exception and collects the faults as field errors, each
 * with the path of the field at fault. The spec checks that the list has entries, then lets each
 * reference check itself under its own index.
 */
#include "api/policies.velmora.io/v1alpha1/exception.h"

#include "api/policies.velmora.io/v1alpha1/fields.h"

namespace velmora::api::policies_velmora_io::v1alpha1 {

using platform::apimachinery::FieldErrorList;
using platform::apimachinery::FieldInvalid;
using platform::apimachinery::FieldPath;

FieldErrorList PolicyRef::Validate(const FieldPath& path) const {
  FieldErrorList errors;
  if (name.empty()) {
    errors.push_back(FieldInvalid(path.Child("name"), name, "must specify policy name"));
  }
  if (kind.empty()) {
    errors.push_back(FieldInvalid(path.Child("kind"), kind, "must specify policy kind"));
  }
  return errors;
}

FieldErrorList PolicyExceptionSpec::Validate(const FieldPath& path) const {
  const FieldPath refs_path = path.Child("policyRefs");
  if (policy_refs.empty()) {
    // The offending value is the list as written: null when absent, [] when empty.
    nlohmann::json value = platform::jsonform::ToValue(policy_refs).value_or(nlohmann::json());
    // Returns early because there is no entry to index; the error names the list itself.
    return {FieldInvalid(refs_path, std::move(value), "must specify at least one policy ref")};
  }
  FieldErrorList errors;
  for (size_t i = 0; i < policy_refs.size(); ++i) {
    // The index goes into the path, so an empty kind in the second reference is reported at index
    // 1 of policyRefs, under kind.
    FieldErrorList found = policy_refs[i].Validate(refs_path.Index(i));
    errors.insert(errors.end(), found.begin(), found.end());
  }
  return errors;
}

}  // namespace velmora::api::policies_velmora_io::v1alpha1
