/*
 * Turns a policy's rules into the list that also covers pod controllers. computeRules drives the
 * work: CanAutoGen decides whether the policy qualifies, the annotation or the requested kind
 * settles the controllers, and generateRules derives up to two rules from each rule. The
 * controller list travels between these steps as comma-joined text, in which a lone "none" stops
 * the work. The V1 methods reduce the resulting rules to kinds or names.
 */
#include "pkg/autogen/v1/autogen.h"

#include <string_view>

#include "pkg/logging/logging.h"
#include "pkg/utils/kube/kube.h"

namespace velmora::pkg::autogen::v1 {

namespace api = ::velmora::api::velmora::v1;

namespace {

const logging::Logger& Log() {
  static const logging::Logger logger = logging::WithName("autogen-v1");
  return logger;
}

using Set = std::set<std::string, std::less<>>;

// The controllers plus Pod itself. Names are compared exactly, so "v1/Pod" is not among them and
// does not mark a policy as needing derivation.
const Set& PodKinds() {
  static const Set kinds = [] {
    Set s = PodControllers();
    s.insert("Pod");
    return s;
  }();
  return kinds;
}

// False when a description names resources in a way a controller cannot carry; raises `needed`
// when one names a pod kind.
bool checkAutogenSupport(bool* needed, const api::ResourceDescription& d) {
  const std::vector<std::string>& kinds = d.kinds.items();
  // Pod alone passes, and so does a list without Pod; {Pod, Service} fails, because derivation
  // replaces a kinds list as a whole. An annotations map that is present but empty counts as
  // given.
  if (!d.name.empty() || !d.names.empty() || d.selector || !d.annotations.is_nil() ||
      (kinds.size() > 1 && utils::kube::ContainsKind(kinds, "Pod"))) {
    return false;
  }
  if (needed != nullptr) {
    for (const std::string& kind : kinds) {
      if (PodKinds().contains(kind)) {
        *needed = true;
      }
    }
  }
  return true;
}

// Stops at the first unsupported filter; an empty list passes and leaves `needed` as it was.
bool CheckFilters(bool* needed, const api::ResourceFilters& filters) {
  for (const api::ResourceFilter& f : filters) {
    if (!checkAutogenSupport(needed, f.resource_description)) {
      return false;
    }
  }
  return true;
}

bool PatchesJSON6902(const api::Mutation& m) {
  if (!m.patches_json6902.empty()) {
    return true;
  }
  // A JSON patch inside one foreach entry counts as much as one at the top level.
  for (const api::ForEachMutation& entry : m.for_each_mutation) {
    if (!entry.patches_json6902.empty()) {
      return true;
    }
  }
  return false;
}

constexpr std::string_view kSkip = "skip generating rule on pod controllers: Name / Selector in ";

std::string Join(const Set& set) {
  std::string out;
  for (const std::string& s : set) {
    out += (out.empty() ? "" : ",") + s;
  }
  return out;
}

// The rule's controller rule, then its CronJob rule, each as far as it can be derived.
void AppendDerived(std::vector<Rule>& out, const Rule& rule, std::string_view controllers) {
  const std::string without_cronjob = stripCronJob(controllers);
  std::optional<Rule> base = generateRuleForControllers(rule, without_cronjob);
  if (base) {
    // Converts a copy, because the CronJob rule below needs base with its request paths still in
    // pod form. Taken from the converted rule, request.object.spec would already read
    // request.object.spec.template.spec and be expanded a second time.
    Result<Rule> converted = convertRule(*base, "Pod");
    if (!converted) {
      Log().Error(converted.error(), "failed to create rule");
    } else {
      out.push_back(*std::move(converted));
    }
  }
  // The CronJob rule overwrites every kind the controller list put in, so the controller rule
  // above serves unless the list was CronJob alone.
  std::optional<Rule> derived = without_cronjob.empty()
                                    ? generateCronJobRule(rule, controllers)
                                    : generateCronJobRule(rule, controllers, base);
  if (derived) {
    Result<Rule> converted = convertRule(*std::move(derived), "Cronjob");
    if (!converted) {
      Log().Error(converted.error(), "failed to create Cronjob rule");
    } else {
      out.push_back(*std::move(converted));
    }
  }
}

}  // namespace

const std::set<std::string, std::less<>>& PodControllers() {
  static const Set controllers = {"DaemonSet",   "Deployment", "Job",
                                  "StatefulSet", "ReplicaSet", "ReplicationController",
                                  "CronJob"};
  return controllers;
}

// The first rule that does not qualify decides for the whole policy, even if the rules before it
// would derive. `needed` gathers over the match and exclude blocks of every rule; a policy that
// names no pod kind ends with {false, {}}.
std::pair<bool, std::set<std::string, std::less<>>> CanAutoGen(const Spec& spec) {
  bool needed = false;
  const auto skip = [](const Rule& rule, std::string_view where) {
    Log().V(5).Info(std::string(kSkip) + std::string(where), "rule", rule.name);
    return std::pair{false, Set{}};
  };
  for (const Rule& rule : spec.rules) {
    if (rule.HasGenerate()) {
      return {false, Set{"none"}};
    }
    if (rule.mutation && PatchesJSON6902(*rule.mutation)) {
      return {false, Set{"none"}};
    }
    const api::MatchResources& m = rule.match_resources;
    if (!checkAutogenSupport(&needed, m.resource_description)) {
      return skip(rule, "resource description may not be applicable.");
    }
    if (!CheckFilters(&needed, m.any)) {
      return skip(rule, "match any block is not applicable.");
    }
    if (!CheckFilters(&needed, m.all)) {
      return skip(rule, "match all block is not applicable.");
    }
    if (rule.exclude_resources) {
      const api::MatchResources& e = *rule.exclude_resources;
      if (!checkAutogenSupport(&needed, e.resource_description)) {
        return skip(rule, "resource description may not be applicable.");
      }
      if (!CheckFilters(&needed, e.any)) {
        return skip(rule, "exclude any block is not applicable.");
      }
      if (!CheckFilters(&needed, e.all)) {
        return skip(rule, "exclud all block is not applicable.");
      }
    }
  }
  if (needed) {
    return {true, PodControllers()};
  }
  return {false, Set{}};
}

// "Job,CronJob,DaemonSet" gives "DaemonSet,Job". "CronJob" gives "", for which AppendDerived makes
// no controller rule, and "all" passes through unchanged.
std::string stripCronJob(std::string_view controllers) {
  std::string out;
  for (const std::string& kind : splitKinds(controllers, ',')) {
    if (kind != "CronJob") {
      out += (out.empty() ? "" : ",") + kind;
    }
  }
  return out;
}

std::vector<Rule> generateRules(const Spec& spec, std::string_view controllers) {
  std::vector<Rule> out;
  // A rule yields at most a controller rule and a CronJob rule.
  out.reserve(2 * spec.rules.size());
  for (const Rule& rule : spec.rules) {
    AppendDerived(out, rule, controllers);
  }
  return out;
}

std::vector<Rule> computeRules(const PolicyInterface& policy, std::string_view kind) {
  const Spec& spec = policy.GetSpec();
  const std::vector<Rule>& rules = spec.rules.items();
  auto [applies, desired] = CanAutoGen(spec);
  // Both refusals, {"none"} and {}, become "none" here, so the policy's own rules come back
  // whatever kind was asked for.
  if (!applies) {
    desired = Set{"none"};
  }
  Set actual = desired;
  if (applies) {
    const auto& annotations = policy.GetAnnotations();
    auto it = annotations.find(std::string(api::kPodControllersAnnotation));
    // The annotation replaces the default set instead of narrowing it. Entries keep their spaces,
    // and an empty value leaves one empty entry, which joins to an empty list and derives nothing.
    if (it != annotations.end()) {
      actual.clear();
      for (const std::string& part : splitKinds(it->second, ',')) {
        actual.insert(part);
      }
    }
  }
  std::string controllers;
  if (!kind.empty()) {
    if (!actual.contains(kind)) {
      return rules;
    }
    controllers = kind;
  } else {
    controllers = Join(actual);
  }
  if (controllers == "none") {
    return rules;
  }
  std::vector<Rule> generated = generateRules(spec, controllers);
  // With nothing derived there is nothing to replace, so rules already named "autogen-" stay in
  // the list.
  if (generated.empty()) {
    return rules;
  }
  std::vector<Rule> out;
  out.reserve(rules.size() + generated.size());
  for (const Rule& rule : rules) {
    // Derived rules stored in the policy give way to the fresh ones; kept, they would stand beside
    // them under the same names.
    if (!rule.name.starts_with("autogen-")) {
      out.push_back(rule);
    }
  }
  out.insert(out.end(), std::make_move_iterator(generated.begin()),
             std::make_move_iterator(generated.end()));
  return out;
}

std::vector<std::string> V1::GetAutogenKinds(const PolicyInterface& policy) const {
  std::vector<std::string> kinds;
  // A kind that several rules match appears once for each of them.
  for (const Rule& rule : computeRules(policy, "")) {
    std::vector<std::string> k = rule.match_resources.GetKinds();
    kinds.insert(kinds.end(), k.begin(), k.end());
  }
  return kinds;
}

std::vector<std::string> V1::GetAutogenRuleNames(const PolicyInterface& policy) const {
  std::vector<std::string> names;
  for (const Rule& rule : computeRules(policy, "")) {
    names.push_back(rule.name);
  }
  return names;
}

}  // namespace velmora::pkg::autogen::v1
