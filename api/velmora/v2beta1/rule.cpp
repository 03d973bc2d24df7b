/*
 * Gives a v2beta1 rule its JSON layout and validates it. Validation runs the rule type, conflict,
 * match, exclude and generate checks in turn and collects their results without stopping at the
 * first error. The rule type and generate checks are shared with v1 and take the rule as an
 * argument; the conflict check is written here for the any and all lists of this version.
 */
#include "api/velmora/v2beta1/rule.h"

#include <algorithm>

#include "api/velmora/v1/rule_checks.h"

namespace velmora::api::velmora::v2beta1 {

using platform::jsonform::Always, platform::jsonform::Omit;

constexpr auto JSONFields(const Rule*) {
  using R = Rule;
  // Name and match are written even when empty. Several keys differ from their members, such as
  // "preconditions" for raw_any_all_conditions.
  return std::tuple{Always("name", &R::name),
                    Omit("context", &R::context),
                    Always("match", &R::match_resources),
                    Omit("exclude", &R::exclude_resources),
                    Omit("imageExtractors", &R::image_extractors),
                    Omit("preconditions", &R::raw_any_all_conditions),
                    Omit("celPreconditions", &R::cel_preconditions),
                    Omit("mutate", &R::mutation),
                    Omit("validate", &R::validation),
                    Omit("generate", &R::generation),
                    Omit("verifyImages", &R::verify_images),
                    Omit("skipBackgroundRequests", &R::skip_background_requests)};
}

Findings Rule::Validate(const FieldPath& path, bool namespaced, std::string_view policy_namespace,
                        const ClusterResources& cluster_resources) const {
  Findings out;
  // The type and conflict checks get the rule's own path, while match and exclude each add a child
  // to it.
  v1::Append(out.errors, ValidateRuleType(path));
  v1::Append(out.errors, ValidateMatchExcludeConflict(path));
  v1::Append(out.errors,
             match_resources.Validate(path.Child("match"), namespaced, cluster_resources));
  // Exclude is optional and must be tested before it is dereferenced.
  if (exclude_resources) {
    v1::Append(out.errors,
               exclude_resources->Validate(path.Child("exclude"), namespaced, cluster_resources));
  }
  // This check returns Findings and not a plain error list, so it is merged into the whole result.
  v1::Append(out, ValidateGenerate(path, namespaced, policy_namespace, cluster_resources));
  return out;
}

FieldErrorList Rule::ValidateRuleType(const FieldPath& path) const {
  return v1::ValidateRuleTypeOf(*this, path);
}

Findings Rule::ValidateGenerate(const FieldPath& path, bool namespaced,
                                std::string_view policy_namespace,
                                const ClusterResources& cluster_resources) const {
  return v1::ValidateGenerateOf(*this, path, namespaced, policy_namespace, cluster_resources);
}

// Reports at most one error, placed on the rule itself, when exclude cancels match by the
// comparisons below. Filters are compared for equality, not overlap: Pod against Pod conflicts,
// Pod against Job does not.
FieldErrorList Rule::ValidateMatchExcludeConflict(const FieldPath& path) const {
  FieldErrorList errs;
  const MatchResources& m = match_resources;
  const auto finding = [&] {
    errs.push_back(platform::apimachinery::FieldInvalid(path, v1::FieldValue(*this),
                                                        "Rule is matching an empty set"));
  };
  // Entries under all on either side end the check with no finding, so what follows deals with any
  // lists only.
  if (!exclude_resources || !exclude_resources->all.empty() || !m.all.empty()) {
    return errs;
  }
  const MatchResources& e = *exclude_resources;
  if (!m.any.empty() && !e.any.empty()) {
    for (const ResourceFilter& f : m.any) {
      if (std::find(e.any.begin(), e.any.end(), f) != e.any.end()) {
        finding();
        // One shared filter is enough: match any [Pod, Job] with exclude any [Job] gives a single
        // error, and further matches would add none.
        break;
      }
    }
    return errs;
  }
  // Here neither all list has entries, yet they can still differ, as an absent list is not equal
  // to a present empty one. Match any [Pod] with exclude {} returns here, while exclude {"all":[]}
  // goes on to the finding.
  if (m.any == e.any || m.all == e.all) {
    return errs;
  }
  finding();
  return errs;
}

}  // namespace velmora::api::velmora::v2beta1

namespace velmora::platform::jsonform {
VELMORA_JSONFORM_DEFINE(::velmora::api::velmora::v2beta1::Rule)
}  // namespace velmora::platform::jsonform
