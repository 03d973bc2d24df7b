/*
 * Settles the failure action of a response by asking the settings of its policy from the most
 * specific to the most general. Rules come first, in order, each with its overrides or image
 * entries; the policy-wide overrides and action follow. The helpers return nullopt for "undecided,
 * ask the next", which is not the same as an empty action, and the first answer ends the search.
 */
#include <optional>

#include "ext/wildcard/wildcard.h"
#include "pkg/engine/api/engine_response.h"
#include "pkg/engine/api/generic_policy.h"
#include "pkg/engine/api/resource_fields.h"
#include "pkg/utils/match/match.h"

namespace velmora::pkg::engine::api {
namespace {

using vv1::ValidationFailureAction;
using vv1::ValidationFailureActionOverride;

// A selector error counts as no match; CheckSelector has logged it.
bool SelectorAccepts(const platform::apimachinery::LabelSelector& selector,
                     const std::map<std::string, std::string>& labels) {
  Result<bool> matched = utils::match::CheckSelector(&selector, labels);
  return matched && *matched;
}

// The override's action when it applies to the namespace (names as glob patterns) and its labels.
std::optional<ValidationFailureAction> Apply(const ValidationFailureActionOverride& override_,
                                             const std::string& ns,
                                             const std::map<std::string, std::string>& labels) {
  // An invalid action drops the override before names or labels are looked at. Actions set
  // directly on a rule or policy get no such check and are returned as they stand.
  if (!vv1::IsValid(override_.action)) {
    return std::nullopt;
  }
  // Kept as a lambda so that the selector is evaluated only once a name has matched, or when no
  // names are given.
  const auto accepts = [&] {
    return !override_.namespace_selector || SelectorAccepts(*override_.namespace_selector, labels);
  };
  // An absent list leaves the decision to the selector alone. A present but empty list falls
  // through the loop below and never applies.
  if (override_.namespaces.is_nil()) {
    return accepts() ? std::optional(override_.action) : std::nullopt;
  }
  for (const std::string& pattern : override_.namespaces) {
    if (ext::wildcard::Match(pattern, ns) && accepts()) {
      return override_.action;
    }
  }
  return std::nullopt;
}

std::optional<ValidationFailureAction> FirstApplying(
    const platform::jsonform::Slice<ValidationFailureActionOverride>& overrides,
    const std::string& ns, const std::map<std::string, std::string>& labels) {
  for (const auto& override_ : overrides) {
    if (auto action = Apply(override_, ns, labels)) {
      return action;
    }
  }
  return std::nullopt;
}

// An entry that enforces settles it at once; otherwise the first entry with an action does.
std::optional<ValidationFailureAction> ImageVerificationAction(const vv1::Rule& rule) {
  // Entries unset, Audit, Enforce give Enforce; entries unset, Audit, audit give Audit.
  std::optional<ValidationFailureAction> first;
  for (const auto& entry : rule.verify_images) {
    if (!entry.failure_action) {
      continue;
    }
    if (vv1::Enforce(*entry.failure_action)) {
      return entry.failure_action;
    }
    if (!first) {
      first = entry.failure_action;
    }
  }
  return first;
}

}  // namespace

ValidationFailureAction EngineResponse::GetValidationFailureAction() const {
  const vv1::PolicyInterface* policy = policy_ ? policy_->AsVelmoraPolicy() : nullptr;
  if (policy == nullptr) {
    return "";
  }
  // Unlike GetResourceSpec this does not fall back to the original resource. The labels are those
  // stored in the response, whatever namespace is read here.
  const std::string ns = internal::MetadataText(patched_resource, "namespace");
  const vv1::Spec& spec = policy->GetSpec();
  for (const vv1::Rule& rule : spec.rules) {
    // A rule that validates is never asked for its image entries, even when its validation leaves
    // the action open.
    if (rule.HasValidate()) {
      if (auto action =
              FirstApplying(rule.validation->failure_action_overrides, ns, namespace_labels_)) {
        return *action;
      }
      if (rule.validation->failure_action) {
        return *rule.validation->failure_action;
      }
    } else if (rule.HasVerifyImages()) {
      if (auto action = ImageVerificationAction(rule)) {
        return *action;
      }
    }
  }
  if (auto action =
          FirstApplying(spec.validation_failure_action_overrides, ns, namespace_labels_)) {
    return *action;
  }
  return spec.validation_failure_action;
}

}  // namespace velmora::pkg::engine::api
