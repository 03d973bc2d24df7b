/*
 * Maps a rule to JSON, answers queries about its parts and collects its validation findings.
 * Validate runs the checks in a fixed order and gathers their findings in one result; the rule
 * type and generate checks are handed on to helpers from rule_checks.h. The conflict check
 * compares the match block with the exclude block through the local helpers, which answer false as
 * soon as some difference rules a conflict out. None of the checks changes the rule.
 */
#include "api/velmora/v1/rule.h"

#include <algorithm>

#include "api/velmora/v1/rule_checks.h"
#include "ext/wildcard/wildcard.h"

namespace velmora::api::velmora::v1 {

using platform::apimachinery::FieldInvalid;
using platform::jsonform::Always, platform::jsonform::Omit;

constexpr auto JSONFields(const ImageExtractorConfig*) {
  using R = ImageExtractorConfig;
  return std::tuple{Always("path", &R::path), Omit("value", &R::value), Omit("name", &R::name),
                    Omit("key", &R::key), Omit("jmesPath", &R::jmes_path)};
}

constexpr auto JSONFields(const Rule*) {
  using R = Rule;
  // "name" and "match" are written even when empty; the other keys disappear when they hold
  // nothing.
  return std::tuple{Always("name", &R::name),
                    Omit("context", &R::context),
                    Omit("reportProperties", &R::report_properties),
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

bool Rule::HasValidateImageVerification() const {
  if (!HasVerifyImages()) {
    return false;
  }
  return std::any_of(verify_images.begin(), verify_images.end(), [](const ImageVerification& e) {
    // An entry counts once its validate block differs from a default one, so "validate":{} does
    // not.
    return !(e.validation == ValidateImageVerification{});
  });
}

bool Rule::HasValidateAssert() const {
  // The outer parts are tested first because each is optional, and an assert that is present but
  // holds JSON null counts as absent.
  return validation && validation->assert_ && !validation->assert_->value.is_null();
}

bool Rule::HasValidateAllowExistingViolations() const {
  // Unset means allowed: only an explicit false makes this false.
  if (!validation || !validation->allow_existing_violations) {
    return true;
  }
  return *validation->allow_existing_violations;
}

std::pair<bool, bool> Rule::GetSyncAndOrphanDownstream() const {
  // The generate block is read only once the rule is known to have one; otherwise both answers are
  // false.
  if (!HasGenerate()) {
    return {false, false};
  }
  return {generation->synchronize, generation->orphan_downstream_on_policy_delete};
}

std::optional<Conditions> Rule::GetAnyAllConditions() const {
  if (!raw_any_all_conditions) {
    return std::nullopt;
  }
  return raw_any_all_conditions->conditions;
}

// Passing nothing removes the "preconditions" key, while a value replaces whatever was held
// before.
void Rule::SetAnyAllConditions(std::optional<Conditions> conditions) {
  if (!conditions) {
    raw_any_all_conditions.reset();
    return;
  }
  raw_any_all_conditions = ConditionsWrapper{std::move(*conditions)};
}

Findings Rule::Validate(const FieldPath& path, bool namespaced, std::string_view policy_namespace,
                        const ClusterResources& cluster_resources) const {
  // Findings appear in the order of these calls, so moving one changes the order users see. Most
  // steps add errors only; the generate check returns full findings, so its warnings are carried
  // over as well.
  Findings out;
  Append(out.errors, ValidateRuleType(path));
  Append(out.errors, ValidateMatchExcludeConflict(path));
  Append(out.errors, match_resources.Validate(path.Child("match"), namespaced, cluster_resources));
  if (exclude_resources) {
    Append(out.errors,
           exclude_resources->Validate(path.Child("exclude"), namespaced, cluster_resources));
  }
  Append(out.errors, ValidateMutationRuleTargetNamespace(path, namespaced, policy_namespace));
  Append(out.errors, ValidatePSaControlNames(path));
  Append(out, ValidateGenerate(path, namespaced, policy_namespace, cluster_resources));
  return out;
}

FieldErrorList Rule::ValidateRuleType(const FieldPath& path) const {
  return ValidateRuleTypeOf(*this, path);
}

Findings Rule::ValidateGenerate(const FieldPath& path, bool namespaced,
                                std::string_view policy_namespace,
                                const ClusterResources& cluster_resources) const {
  return ValidateGenerateOf(*this, path, namespaced, policy_namespace, cluster_resources);
}

namespace {

template <class List>
bool Contains(const List& list, const typename List::value_type& item) {
  return std::find(list.begin(), list.end(), item) != list.end();
}

// The test of one list: it keeps the finding possible only when M has elements and every one of
// them is in E's list.
template <class List>
bool Covered(const List& m, const List& e) {
  // With M {a, b} and E {a, b, c} this is true; with M {a, d} it is false. An empty M is tested
  // apart because all_of is true on an empty range.
  return !m.empty() &&
         std::all_of(m.begin(), m.end(), [&](const auto& item) { return Contains(e, item); });
}

bool SameExpression(const platform::apimachinery::LabelSelectorRequirement& a,
                    const platform::apimachinery::LabelSelectorRequirement& b) {
  return a.key == b.key && a.operator_ == b.operator_ && a.values.items() == b.values.items();
}

// Step 8 of the conflict check for one pair of present selectors: false when it rules the
// finding out.
bool SelectorCovered(const platform::apimachinery::LabelSelector& m,
                     const platform::apimachinery::LabelSelector& e) {
  // An empty list on E's side sets no condition, so it cannot rule the finding out. Otherwise each
  // expression of M needs an equal one in E, with the same key, operator and values.
  if (!e.match_expressions.empty()) {
    if (m.match_expressions.empty()) {
      return false;
    }
    for (const auto& expr : m.match_expressions) {
      if (std::none_of(e.match_expressions.begin(), e.match_expressions.end(),
                       [&](const auto& other) { return SameExpression(expr, other); })) {
        return false;
      }
    }
  }
  if (!e.match_labels.empty()) {
    if (m.match_labels.empty()) {
      return false;
    }
    for (const auto& [key, value] : m.match_labels) {
      auto it = e.match_labels.find(key);
      // A key missing from E reads as the empty string. With M {app: web}, an E of {app: web,
      // tier: db} passes, while {tier: db} gives "" against "web" and fails.
      if ((it == e.match_labels.end() ? std::string() : it->second) != value) {
        return false;
      }
    }
  }
  return true;
}

// Steps 4.1 to 4.12 of the conflict check on the inline parts.
bool InlineFiltersConflict(const MatchResources& m_block, const MatchResources& e_block) {
  const UserInfo& mu = m_block.user_info;
  const UserInfo& eu = e_block.user_info;
  // The same shape returns for the other lists: a filter that E leaves empty is skipped, and one
  // it sets must cover M's list or the conflict is ruled out.
  if (!eu.roles.empty() && !Covered(mu.roles, eu.roles)) {
    return false;
  }
  if (!eu.cluster_roles.empty() && !Covered(mu.cluster_roles, eu.cluster_roles)) {
    return false;
  }
  if (!eu.subjects.empty() && !Covered(mu.subjects, eu.subjects)) {
    return false;
  }
  const ResourceDescription& m = m_block.resource_description;
  const ResourceDescription& e = e_block.resource_description;
  // E's name is the pattern and M's the text, so the order of arguments matters: "web-*" in E
  // covers "web-1" in M.
  if (!e.name.empty() && !ext::wildcard::Match(e.name, m.name)) {
    return false;
  }
  if (!e.names.empty()) {
    if (m.names.empty()) {
      return false;
    }
    for (const std::string& name : m.names) {
      for (const std::string& pattern : e.names) {
        if (ext::wildcard::Match(pattern, name)) {
          return true;
        }
      }
    }
    return false;
  }
  if (!e.namespaces.empty() && !Covered(m.namespaces, e.namespaces)) {
    return false;
  }
  if (!e.kinds.empty() && !Covered(m.kinds, e.kinds)) {
    return false;
  }
  // Selectors are compared only when both sides have one; a selector on just one side is dealt
  // with by the presence test below.
  if (m.selector && e.selector && !SelectorCovered(*m.selector, *e.selector)) {
    return false;
  }
  if (m.namespace_selector && e.namespace_selector &&
      !SelectorCovered(*m.namespace_selector, *e.namespace_selector)) {
    return false;
  }
  if (m.selector.has_value() != e.selector.has_value() ||
      m.namespace_selector.has_value() != e.namespace_selector.has_value()) {
    return false;
  }
  // Together with the next test, this lets the check go on only when both annotation sets are
  // empty or both are equal.
  if (!m.annotations.empty() && !e.annotations.empty() && m.annotations != e.annotations) {
    return false;
  }
  if (m.annotations.empty() != e.annotations.empty()) {
    return false;
  }
  return true;
}

bool MatchExcludeConflict(const MatchResources& m, const std::optional<MatchResources>& e) {
  // A missing exclude block is tested first, since the later tests read through it. An "all" list
  // on either side ends the check without a finding.
  if (!e || !e->all.empty() || !m.all.empty()) {
    return false;
  }
  // Two "any" lists are compared by whole filters: with [A, B] against [B], the equal B decides.
  // Filters that merely overlap are not recognised.
  if (!m.any.empty() && !e->any.empty()) {
    for (const ResourceFilter& mf : m.any) {
      if (Contains(e->any, mf)) {
        return true;
      }
    }
    return false;
  }
  // A block that is present but empty sets no filter, so the inline check could find nothing to
  // rule a conflict out and would report one; it must stop here.
  if (*e == MatchResources{}) {
    return false;
  }
  return InlineFiltersConflict(m, *e);
}

}  // namespace

FieldErrorList Rule::ValidateMatchExcludeConflict(const FieldPath& path) const {
  FieldErrorList errs;
  if (MatchExcludeConflict(match_resources, exclude_resources)) {
    // Reported at the rule's own path with the whole rule as the bad value, since the conflict
    // belongs to match and exclude together.
    errs.push_back(FieldInvalid(path, FieldValue(*this), "Rule is matching an empty set"));
  }
  return errs;
}

FieldErrorList Rule::ValidateMutationRuleTargetNamespace(const FieldPath& path, bool namespaced,
                                                         std::string_view policy_namespace) const {
  FieldErrorList errs;
  // Only namespaced policies are bound to their own namespace; a cluster-wide one may name any
  // target namespace here.
  if (!namespaced || !mutation || mutation->targets.is_nil()) {
    return errs;
  }
  for (size_t j = 0; j < mutation->targets.size(); ++j) {
    const std::string& ns = mutation->targets[j].GetNamespace();
    // For a policy in "team-a", targets with no namespace or with "team-a" pass, while "team-b" in
    // the second target is reported at targets[1].namespace under the rule's path. Each offending
    // target gets its own finding.
    if (!ns.empty() && ns != policy_namespace) {
      errs.push_back(FieldInvalid(path.Child("targets").Index(j).Child("namespace"), ns,
                                  "This field can be ignored or should have value of the "
                                  "namespace where the policy is being created"));
    }
  }
  return errs;
}

FieldErrorList Rule::ValidatePSaControlNames(const FieldPath& path) const {
  FieldErrorList errs;
  if (!validation || !validation->pod_security) {
    return errs;
  }
  const PodSecurity& pss = *validation->pod_security;
  for (size_t i = 0; i < pss.exclude.size(); ++i) {
    const PodSecurityStandard& entry = pss.exclude[i];
    const FieldPath at = path.Child("podSecurity", "exclude").Index(i);
    // The entry's own findings come before the level finding, so one exclusion can yield both.
    Append(errs, entry.Validate(at));
    const std::string_view control = entry.control_name;
    // At the baseline level a control from the restricted list is refused, except "Seccomp" and
    // "Capabilities". So "Running as Non-root" and "Volume Types" are reported, while "Sysctls",
    // which is not in that list, passes. At other levels this test is skipped.
    if (pss.level == pod_security_admission::api::kLevelBaseline && control != "Seccomp" &&
        control != "Capabilities" &&
        std::find(kRestrictedLevelControls.begin(), kRestrictedLevelControls.end(), control) !=
            kRestrictedLevelControls.end()) {
      errs.push_back(FieldInvalid(at.Child("controlName"), entry.control_name,
                                  "Invalid control name defined at the given level"));
    }
  }
  return errs;
}

}  // namespace velmora::api::velmora::v1

namespace velmora::platform::jsonform {
VELMORA_JSONFORM_DEFINE(::velmora::api::velmora::v1::ImageExtractorConfig)
VELMORA_JSONFORM_DEFINE(::velmora::api::velmora::v1::Rule)
}  // namespace velmora::platform::jsonform
