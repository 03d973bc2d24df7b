/*
 * Decides whether a rule of a policy is waived, and validates the exception records that say so. A
 * lookup goes from the spec to its exceptions and stops at the first hit, while validation visits
 * the whole spec and gathers errors in a fixed order.
 */
#include "api/velmora/v2beta1/policy_exception.h"

#include "ext/wildcard/wildcard.h"

namespace velmora::api::velmora::v2beta1 {

using platform::jsonform::Always, platform::jsonform::Omit;

constexpr auto JSONFields(const Exception*) {
  using R = Exception;
  return std::tuple{Always("policyName", &R::policy_name), Always("ruleNames", &R::rule_names)};
}

constexpr auto JSONFields(const PolicyExceptionSpec*) {
  using R = PolicyExceptionSpec;
  // Background is optional, so an explicit false is still written and only an absent value is left
  // out.
  return std::tuple{Omit("background", &R::background), Always("match", &R::match),
                    Omit("conditions", &R::conditions), Always("exceptions", &R::exceptions),
                    Omit("podSecurity", &R::pod_security)};
}

bool Exception::Contains(std::string_view policy, std::string_view rule) const {
  if (policy_name != policy) {
    return false;
  }
  // With no patterns nothing matches, so an exception with null or empty rule names waives no
  // rule, not every rule.
  for (const std::string& pattern : rule_names) {
    if (ext::wildcard::Match(pattern, rule)) {
      return true;
    }
  }
  return false;
}

FieldErrorList Exception::Validate(const FieldPath& path) const {
  // Only the policy name is required; an exception without rule names passes.
  if (policy_name.empty()) {
    return {platform::apimachinery::FieldRequired(path.Child("policyName"),
                                                  "An exception requires a policy name")};
  }
  return {};
}

bool PolicyExceptionSpec::Contains(std::string_view policy, std::string_view rule) const {
  // Several exceptions may name the same policy, so a miss in one must not end the search.
  for (const Exception& e : exceptions) {
    if (e.Contains(policy, rule)) {
      return true;
    }
  }
  return false;
}

FieldErrorList PolicyExceptionSpec::Validate(const FieldPath& path) const {
  FieldErrorList errs;
  // This check adds to the one below and does not replace it: role "bad" with background absent
  // yields a forbidden error and then a format error.
  if (BackgroundProcessingEnabled()) {
    v1::Append(errs, match.ValidateNoUserInfo(path.Child("match")));
  }
  // The match is checked as cluster-wide, so namespace filters are allowed even though the
  // exception itself may sit in a namespace.
  v1::Append(errs, match.Validate(path.Child("match"), false, ClusterResources{}));
  for (size_t i = 0; i < exceptions.size(); ++i) {
    // The index goes into the path, so a nameless second entry is reported at
    // exceptions[1].policyName.
    v1::Append(errs, exceptions[i].Validate(path.Child("exceptions").Index(i)));
  }
  for (size_t j = 0; j < pod_security.size(); ++j) {
    v1::Append(errs, pod_security[j].Validate(path.Child("podSecurity").Index(j)));
  }
  return errs;
}

}  // namespace velmora::api::velmora::v2beta1

namespace velmora::platform::jsonform {
VELMORA_JSONFORM_DEFINE(::velmora::api::velmora::v2beta1::Exception)
VELMORA_JSONFORM_DEFINE(::velmora::api::velmora::v2beta1::PolicyExceptionSpec)
VELMORA_JSONFORM_DEFINE(::velmora::api::velmora::v2beta1::PolicyException)
VELMORA_JSONFORM_DEFINE(::velmora::api::velmora::v2beta1::PolicyExceptionList)
}  // namespace velmora::platform::jsonform
