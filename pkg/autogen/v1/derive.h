#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "api/velmora/v1/rule.h"
#include "platform/base/result.h"
#include "platform/jsonform/jsonform.h"

// Derivation of pod-controller and CronJob rules from a pod rule.
namespace velmora::pkg::autogen::v1 {

using Rule = ::velmora::api::velmora::v1::Rule;
using ResourceFilters = ::velmora::api::velmora::v1::ResourceFilters;

// The rule for the controllers named in `controllers` ("all", a comma-separated list, or
// anything else taken as kinds), matching them instead of Pod with every pattern under
// spec.template; none when the rule does not match Pod or is itself derived.
std::optional<Rule> generateRuleForControllers(const Rule& rule, std::string_view controllers);

// The CronJob rule, derived from the controller rule, with every pattern under
// spec.jobTemplate.spec.template; none unless `controllers` holds "CronJob" or "all".
std::optional<Rule> generateCronJobRule(const Rule& rule, std::string_view controllers);
// The same from the rule's controller rule as generateRuleForControllers gave it for any
// non-empty controller list: the CronJob rule replaces every kind that list put in. The log
// lines are those of the derivation from `controllers`.
std::optional<Rule> generateCronJobRule(const Rule& rule, std::string_view controllers,
                                        const std::optional<Rule>& controller_rule);

// The parts of text between separators, sorted by bytes.
std::vector<std::string> splitKinds(std::string_view text, char separator);

// Each filter that names `kind` gets the given kinds (through the kind table).
ResourceFilters getAnyAllAutogenRule(const ResourceFilters& filters, std::string_view kind,
                                     const std::vector<std::string>& kinds);

// The assertion with each of "object" and "oldObject" that holds an object moved to
// {"spec": {template_key: ...}}; anything else unchanged.
std::optional<platform::jsonform::Any> createAutogenAssertion(
    const std::optional<platform::jsonform::Any>& assertion, std::string_view template_key);

// The rule's JSON form with the expression paths moved to the pod template ("Pod": under
// spec.template; "Cronjob": under spec.jobTemplate.spec.template) and read back; the derived
// rule has no imageExtractors and no generate block.
Result<Rule> convertRule(const Rule& rule, std::string_view kind);
Result<Rule> convertRule(Rule&& rule, std::string_view kind);

// The textual replacement convertRule applies to the JSON text.
std::string updateFields(std::string text, std::string_view kind, bool has_cel);

// "prefix-name" cut to at most 63 bytes at a character boundary.
std::string DerivedRuleName(std::string_view prefix, std::string_view name);

}  // namespace velmora::pkg::autogen::v1
