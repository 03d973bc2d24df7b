/*
 * Classifies failure actions by exact, case-sensitive comparison and gives the namespace override
 * its JSON fields. Audit is the negation of Enforce, so text that IsValid rejects still counts as
 * audit: for "ENFORCE", IsValid is false and Audit is true.
 */
#include "api/velmora/v1/failure_action.h"

namespace velmora::api::velmora::v1 {

bool Enforce(std::string_view action) { return action == "Enforce" || action == "enforce"; }

bool Audit(std::string_view action) { return !Enforce(action); }

bool IsValid(std::string_view action) {
  return action == "enforce" || action == "audit" || action == "Enforce" || action == "Audit";
}

constexpr auto JSONFields(const ValidationFailureActionOverride*) {
  using R = ValidationFailureActionOverride;
  using platform::jsonform::Omit;
  return std::tuple{Omit("action", &R::action), Omit("namespaces", &R::namespaces),
                    Omit("namespaceSelector", &R::namespace_selector)};
}

}  // namespace velmora::api::velmora::v1

namespace velmora::platform::jsonform {
VELMORA_JSONFORM_DEFINE(::velmora::api::velmora::v1::ValidationFailureActionOverride)
}  // namespace velmora::platform::jsonform
