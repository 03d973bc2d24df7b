/*
 * Derives from a rule that matches Pod the rule for pod controllers and the rule for CronJobs.
 * generateRule does the structural part: it copies the rule, renames it, replaces the matched
 * kinds and wraps patterns and patches under spec. The CronJob rule is built on the controller
 * rule, so its wrapping adds just the outer layer. convertRule does the textual part on a reduced
 * JSON form of the rule, where it rewrites the request paths. It has to run last and once per
 * derived rule, because a rewritten path still contains the path it was found by.
 */
#include "pkg/autogen/v1/derive.h"

#include <algorithm>
#include <array>
#include <functional>
#include <utility>

#include "pkg/autogen/v1/internal/kinds.h"
#include "pkg/engine/variables/references.h"
#include "pkg/logging/logging.h"
#include "pkg/utils/kube/kube.h"

namespace velmora::pkg::autogen::v1 {

namespace api = ::velmora::api::velmora::v1;
using nlohmann::json;

namespace {

const logging::Logger& Log() {
  static const logging::Logger logger = logging::WithName("autogen-v1");
  return logger;
}

// What "all" expands to; kControllers below lists the names accepted from an explicit list. The
// two must hold the same six. CronJob is in neither, as it gets a rule of its own.
constexpr std::string_view kAllControllers =
    "DaemonSet,Deployment,Job,StatefulSet,ReplicaSet,ReplicationController";
constexpr std::array<std::string_view, 6> kControllers = {
    "DaemonSet", "Deployment", "Job", "StatefulSet", "ReplicaSet", "ReplicationController"};

// The subset of a rule whose JSON text is rewritten: no imageExtractors and no generate block,
// and "match" written as null when absent.
struct VelmoraRule {
  std::string name;
  // Unset stands for a match block equal to the default one. It is written as null, and
  // convertRule then leaves the default block in its result.
  std::optional<api::MatchResources> match_resources;
  std::optional<api::MatchResources> exclude_resources;
  std::optional<platform::jsonform::Slice<api::admissionregistration::MatchCondition>>
      cel_preconditions;
  std::optional<platform::jsonform::Slice<api::ContextEntry>> context;
  std::optional<api::ConditionsWrapper> any_all_conditions;
  std::optional<api::Mutation> mutation;
  std::optional<api::Validation> validation;
  platform::jsonform::Slice<api::ImageVerification> verify_images;
  std::optional<bool> skip_background_requests;
  platform::jsonform::Map<std::string> report_properties;
};

constexpr auto JSONFields(const VelmoraRule*) {
  using R = VelmoraRule;
  using platform::jsonform::Always, platform::jsonform::Omit;
  // The same table serves writing and reading, so a field missing here would be lost from every
  // rule whose text convertRule changes.
  return std::tuple{Always("name", &R::name),
                    Always("match", &R::match_resources),
                    Omit("exclude", &R::exclude_resources),
                    Omit("celPreconditions", &R::cel_preconditions),
                    Omit("context", &R::context),
                    Omit("preconditions", &R::any_all_conditions),
                    Omit("mutate", &R::mutation),
                    Omit("validate", &R::validation),
                    Omit("verifyImages", &R::verify_images),
                    Omit("skipBackgroundRequests", &R::skip_background_requests),
                    Omit("reportProperties", &R::report_properties)};
}

// A non-empty list, or a record whose "any" or "all" was given (also as an empty list).
bool HoldsConditions(const api::Conditions& conditions) {
  if (const auto* list = std::get_if<platform::jsonform::Slice<api::Condition>>(&conditions)) {
    return !list->empty();
  }
  if (const auto* record = std::get_if<api::AnyAllConditions>(&conditions)) {
    return !record->any_conditions.is_nil() || !record->all_conditions.is_nil();
  }
  // An unset value (std::monostate) ends up here and counts as no conditions.
  return false;
}

// The rule is taken by value: its parts move into the subset.
VelmoraRule createRule(Rule rule) {
  // Blocks equal to their default stay unset, so that Omit leaves them out of the JSON instead of
  // writing an empty object. Fields of the rule that have no place in the subset are dropped here.
  VelmoraRule out;
  out.name = std::move(rule.name);
  out.verify_images = std::move(rule.verify_images);
  out.skip_background_requests = rule.skip_background_requests;
  if (!rule.report_properties.empty()) {
    out.report_properties = std::move(rule.report_properties);
  }
  if (!(rule.match_resources == api::MatchResources{})) {
    out.match_resources = std::move(rule.match_resources);
  }
  if (rule.exclude_resources && !(*rule.exclude_resources == api::MatchResources{})) {
    out.exclude_resources = std::move(rule.exclude_resources);
  }
  if (rule.mutation && !(*rule.mutation == api::Mutation{})) {
    out.mutation = std::move(rule.mutation);
  }
  if (rule.validation && !(*rule.validation == api::Validation{})) {
    out.validation = std::move(rule.validation);
  }
  // A bare empty list is dropped, while a record with an empty "any" is kept, as HoldsConditions
  // tells the two apart.
  if (rule.raw_any_all_conditions && HoldsConditions(rule.raw_any_all_conditions->conditions)) {
    out.any_all_conditions = std::move(rule.raw_any_all_conditions);
  }
  if (!rule.context.empty()) {
    out.context = std::move(rule.context);
  }
  if (!rule.cel_preconditions.empty()) {
    out.cel_preconditions = std::move(rule.cel_preconditions);
  }
  return out;
}

// With "template", P becomes {"spec":{"template":P}}. Wrapping that with "jobTemplate" gives
// {"spec":{"jobTemplate":{"spec":{"template":P}}}}, the nesting of a CronJob. An absent value is
// written as null under the key.
json Wrap(std::string_view template_key, std::optional<json> value) {
  json inner = json::object();
  inner[std::string(template_key)] = value ? std::move(*value) : json(nullptr);
  return json{{"spec", std::move(inner)}};
}

// The failure action, its overrides and allowExistingViolations: what a rebuilt validate block
// keeps.
api::Validation CarriedValidation(const api::Validation& old, std::string_view shift,
                                  std::string_view pivot) {
  // Starts from an empty block, so the pod-shaped check of the old one cannot remain; the caller
  // adds the one check it has rebuilt.
  api::Validation v;
  v.failure_action = old.failure_action;
  v.failure_action_overrides = old.failure_action_overrides;
  v.allow_existing_violations = old.allow_existing_violations;
  // References in the message point into the pattern, so they have to move by the same levels that
  // Wrap adds.
  v.message = engine::variables::FindAndShiftReferences(Log(), old.message, shift, pivot);
  return v;
}

using Rewrite =
    std::function<ResourceFilters(const ResourceFilters&, const std::vector<std::string>&)>;

void RewriteBlock(api::MatchResources& block, const std::vector<std::string>& kinds,
                  const Rewrite& rewrite, bool only_when_kinds) {
  // Rewrites the first part that is filled: any, else all, else the plain description. With
  // only_when_kinds an empty kinds list stays empty, so an exclude block that filters by something
  // other than kinds is not narrowed to the controllers.
  if (!block.any.empty()) {
    block.any = rewrite(block.any, kinds);
  } else if (!block.all.empty()) {
    block.all = rewrite(block.all, kinds);
  } else if (!only_when_kinds || !block.resource_description.kinds.empty()) {
    block.resource_description.kinds =
        platform::jsonform::Slice<std::string>(internal::KindsWithGroupVersion(kinds));
  }
}

std::optional<Rule> generateRule(std::string name, const std::optional<Rule>& rule,
                                 std::string_view template_key, std::string_view shift,
                                 const std::vector<std::string>& kinds, const Rewrite& rewrite) {
  // An absent rule passes through as absent, so CronJobRule can hand on a controller rule that
  // could not be derived.
  if (!rule) {
    return std::nullopt;
  }
  // Whatever the branches below do not replace, such as context and preconditions, goes over as it
  // stands. They take the first form that is present, in this order: merge patch, mutate foreach,
  // pattern, deny, podSecurity, anyPattern, validate foreach, CEL, assert, image verification.
  Rule out = *rule;
  out.name = std::move(name);
  // The match block is rewritten without a condition, since generateRuleForControllers has already
  // found Pod in it. An exclude block may name no kinds at all.
  RewriteBlock(out.match_resources, kinds, rewrite, false);
  if (out.exclude_resources) {
    RewriteBlock(*out.exclude_resources, kinds, rewrite, true);
  }

  if (rule->mutation) {
    const api::Mutation& old = *rule->mutation;
    if (std::optional<json> patch = old.GetPatchStrategicMerge()) {
      api::Mutation m;
      m.SetPatchStrategicMerge(Wrap(template_key, std::move(patch)));
      out.mutation = std::move(m);
      return out;
    }
    if (!old.for_each_mutation.empty()) {
      api::Mutation m;
      m.for_each_mutation = platform::jsonform::Slice<api::ForEachMutation>::Empty();
      for (const api::ForEachMutation& entry : old.for_each_mutation) {
        // The patch is structure and is wrapped here. The list, context and preconditions hold
        // paths as text, which convertRule rewrites later, so they are copied unchanged.
        api::ForEachMutation n;
        n.list = entry.list;
        n.context = entry.context;
        n.any_all_conditions = entry.any_all_conditions;
        n.SetPatchStrategicMerge(Wrap(template_key, entry.GetPatchStrategicMerge()));
        m.for_each_mutation.push_back(std::move(n));
      }
      out.mutation = std::move(m);
      return out;
    }
  }
  if (rule->validation) {
    const api::Validation& old = *rule->validation;
    if (std::optional<json> pattern = old.GetPattern()) {
      api::Validation v = CarriedValidation(old, shift, "pattern");
      v.SetPattern(Wrap(template_key, std::move(pattern)));
      out.validation = std::move(v);
      return out;
    }
    if (old.deny) {
      api::Validation v = CarriedValidation(old, shift, "deny");
      // Deny conditions have no pod-shaped structure to wrap; the request paths in them are left
      // to convertRule.
      v.deny = old.deny;
      out.validation = std::move(v);
      return out;
    }
    if (old.pod_security) {
      api::Validation v = CarriedValidation(old, shift, "podSecurity");
      v.pod_security = api::PodSecurity{.level = old.pod_security->level,
                                        .version = old.pod_security->version,
                                        .exclude = old.pod_security->exclude};
      out.validation = std::move(v);
      return out;
    }
    if (old.GetAnyPattern()) {
      Result<std::vector<json>> patterns = old.DeserializeAnyPattern();
      if (!patterns) {
        Log().Error(patterns.error(), "failed to deserialize anyPattern, expect type array");
      }
      json wrapped = json::array();
      for (json& p : patterns.value_or(std::vector<json>{})) {
        // Each alternative is wrapped on its own: [A, B] becomes
        // [{"spec":{"template":A}},{"spec":{"template":B}}], so the alternatives stay separate.
        wrapped.push_back(Wrap(template_key, std::move(p)));
      }
      api::Validation v = CarriedValidation(old, shift, "anyPattern");
      v.SetAnyPattern(std::move(wrapped));
      out.validation = std::move(v);
      return out;
    }
    if (!old.for_each_validation.empty()) {
      api::Validation v = CarriedValidation(old, shift, "pattern");
      // Copied without wrapping; as with deny, the request paths inside the entries are rewritten
      // as text by convertRule.
      v.for_each_validation = old.for_each_validation;
      out.validation = std::move(v);
      return out;
    }
  }
  // CEL expressions are text as well. convertRule moves their object paths with its CEL tables, so
  // the copied block needs no change here.
  if (rule->HasValidateCEL()) {
    return out;
  }
  if (rule->HasValidateAssert()) {
    // `out` is a copy of the rule, so its validation is present whenever the test above holds.
    out.validation->assert_ = createAutogenAssertion(rule->validation->assert_, template_key);
    return out;
  }
  if (!rule->verify_images.is_nil()) {
    return out;
  }
  // None of the known forms is present, so there is nothing to carry over to a controller.
  return std::nullopt;
}

// The first step of generateRuleForControllers with its log line: false when the rule is to be
// skipped.
bool StartDerivation(const Rule& rule, std::string_view controllers) {
  // Derived names begin with "autogen-", so this keeps a derived rule from being derived again.
  // The list is empty when CronJob stood alone before stripCronJob, or when the annotation was
  // empty.
  if (rule.name.starts_with("autogen-") || controllers.empty()) {
    Log().V(5).Info("skip generateRuleForControllers");
    return false;
  }
  Log().V(5).Info("processing rule", "rulename", rule.name);
  return true;
}

// The CronJob rule from the controller rule.
std::optional<Rule> CronJobRule(const Rule& rule, const std::optional<Rule>& controller_rule) {
  // The base rule's references were shifted by spec/template already; the CronJob wrapping
  // adds only spec/jobTemplate above that.
  return generateRule(
      DerivedRuleName("autogen-cronjob", rule.name), controller_rule, "jobTemplate",
      "spec/jobTemplate", {"CronJob"},
      [](const ResourceFilters& filters, const std::vector<std::string>& kinds) {
        // In the base rule, controllers already stand where Pod stood, so a test for Pod as in
        // getAnyAllAutogenRule would find nothing. The kinds are therefore replaced in every
        // filter.
        ResourceFilters out = filters;
        for (api::ResourceFilter& filter : out) {
          filter.resource_description.kinds =
              platform::jsonform::Slice<std::string>(internal::KindsWithGroupVersion(kinds));
        }
        return out;
      });
}

// "all" includes CronJob, although kAllControllers does not list it.
bool WantsCronJob(std::string_view controllers) {
  return controllers.find("CronJob") != std::string_view::npos ||
         controllers.find("all") != std::string_view::npos;
}

}  // namespace

std::string DerivedRuleName(std::string_view prefix, std::string_view name) {
  // The result has at most 63 bytes, prefix included: "autogen-" leaves 55 for the rule's own name
  // and "autogen-cronjob-" leaves 47.
  std::string out = std::string(prefix) + "-" + std::string(name);
  if (out.size() <= 63) {
    return out;
  }
  // Never end inside a UTF-8 sequence: step back over continuation bytes.
  size_t cut = 63;
  // out[cut] is the first byte to be dropped; if it continues a character, the cut lies inside
  // that character. With a three-byte character at bytes 62 to 64, byte 63 is a continuation byte,
  // so the cut moves to 62 and the character goes as a whole.
  while (cut > 0 && (static_cast<unsigned char>(out[cut]) & 0xC0) == 0x80) {
    --cut;
  }
  out.resize(cut);
  return out;
}

// "Job,DaemonSet" gives {"DaemonSet", "Job"}. Parts are neither trimmed nor deduplicated, and the
// result is never empty: empty text gives one empty part, as does a separator at the end.
std::vector<std::string> splitKinds(std::string_view text, char separator) {
  std::vector<std::string> parts;
  size_t start = 0;
  while (true) {
    const size_t end = text.find(separator, start);
    parts.emplace_back(text.substr(start, end == std::string_view::npos ? end : end - start));
    if (end == std::string_view::npos) {
      break;
    }
    start = end + 1;
  }
  // Sorting makes the kinds of a derived rule independent of the order in which the annotation
  // lists them.
  std::sort(parts.begin(), parts.end());
  return parts;
}

ResourceFilters getAnyAllAutogenRule(const ResourceFilters& filters, std::string_view kind,
                                     const std::vector<std::string>& kinds) {
  ResourceFilters out = filters;
  for (api::ResourceFilter& filter : out) {
    // A filter without the kind, such as one for Service next to one for Pod, keeps its kinds. A
    // filter that has it gets the new list in place of its own.
    if (utils::kube::ContainsKind(filter.resource_description.kinds.items(), kind)) {
      filter.resource_description.kinds =
          platform::jsonform::Slice<std::string>(internal::KindsWithGroupVersion(kinds));
    }
  }
  return out;
}

std::optional<Rule> generateRuleForControllers(const Rule& rule, std::string_view controllers) {
  if (!StartDerivation(rule, controllers)) {
    return std::nullopt;
  }
  const std::vector<std::string> match_kinds = rule.match_resources.GetKinds();
  const std::vector<std::string> exclude_kinds =
      rule.exclude_resources ? rule.exclude_resources->GetKinds() : std::vector<std::string>{};
  // The match block must name Pod. An exclude block that names kinds must name it too, while one
  // without kinds does not prevent the derivation.
  if (!utils::kube::ContainsKind(match_kinds, "Pod") ||
      (!exclude_kinds.empty() && !utils::kube::ContainsKind(exclude_kinds, "Pod"))) {
    return std::nullopt;
  }
  std::string text(controllers);
  if (text == "all") {
    text = kAllControllers;
  } else if (text != "none") {
    // Keeps the known controllers in sorted order: "StatefulSet,CronJob,Deployment" becomes
    // "Deployment,StatefulSet".
    std::string known;
    for (const std::string& kind : splitKinds(text, ',')) {
      if (std::find(kControllers.begin(), kControllers.end(), kind) != kControllers.end()) {
        known += (known.empty() ? "" : ",") + kind;
      }
    }
    // With no known name the text stays as given. "CronJob" alone thus still produces a base rule,
    // whose kinds the CronJob rule then overwrites.
    if (!known.empty()) {
      text = known;
    }
  }
  // The key "template" and the shift "spec/template" describe the same step down from a controller
  // to its pod, so they have to change together.
  return generateRule(DerivedRuleName("autogen", rule.name), rule, "template", "spec/template",
                      splitKinds(text, ','),
                      [](const ResourceFilters& filters, const std::vector<std::string>& kinds) {
                        return getAnyAllAutogenRule(filters, "Pod", kinds);
                      });
}

// Derives the base rule itself, for a caller that has none. AppendDerived comes here when CronJob
// is the whole list.
std::optional<Rule> generateCronJobRule(const Rule& rule, std::string_view controllers) {
  if (!WantsCronJob(controllers)) {
    return std::nullopt;
  }
  Log().V(5).Info("generating rule for cronJob");
  return CronJobRule(rule, generateRuleForControllers(rule, controllers));
}

// controller_rule must be the result of generateRuleForControllers before convertRule has touched
// it; its request paths would otherwise be expanded twice. An absent one gives no CronJob rule.
std::optional<Rule> generateCronJobRule(const Rule& rule, std::string_view controllers,
                                        const std::optional<Rule>& controller_rule) {
  if (!WantsCronJob(controllers)) {
    return std::nullopt;
  }
  Log().V(5).Info("generating rule for cronJob");
  // The base rule is taken as given, but its derivation is logged as if it were made here.
  if (!StartDerivation(rule, controllers)) {
    return std::nullopt;
  }
  return CronJobRule(rule, controller_rule);
}

std::optional<platform::jsonform::Any> createAutogenAssertion(
    const std::optional<platform::jsonform::Any>& assertion, std::string_view template_key) {
  // An assertion that is absent or not a JSON object has no keys to wrap and is returned
  // unchanged.
  if (!assertion || !assertion->value.is_object()) {
    return assertion;
  }
  json out = assertion->value;
  // These two keys hold the resource itself, so their values move below the template: {"object":X}
  // becomes {"object":{"spec":{"template":X}}}. Other keys stay, and so does a value under these
  // keys that is not an object.
  for (const char* key : {"object", "oldObject"}) {
    auto it = assertion->value.find(key);
    if (it != assertion->value.end() && it->is_object()) {
      out[key] = Wrap(template_key, *it);
    }
  }
  return platform::jsonform::Any{std::move(out)};
}

// Rewrites paths by plain substring search over the whole JSON text, so a path is found in any
// string of the rule. For "Pod", request.object.spec.containers becomes
// request.object.spec.template.spec.containers; for "Cronjob" it becomes
// request.object.spec.jobTemplate.spec.template.spec.containers.
std::string updateFields(std::string text, std::string_view kind, bool has_cel) {
  using Pairs = std::array<std::pair<std::string_view, std::string_view>, 4>;
  // The spec pairs must come before the metadata pairs. In the reverse order,
  // request.object.metadata would first become request.object.spec.template.metadata, and the spec
  // pair would then match its beginning and expand it again.
  static constexpr Pairs kPod = {{
      {"request.object.spec", "request.object.spec.template.spec"},
      {"request.oldObject.spec", "request.oldObject.spec.template.spec"},
      {"request.object.metadata", "request.object.spec.template.metadata"},
      {"request.oldObject.metadata", "request.oldObject.spec.template.metadata"},
  }};
  // "object.spec" does not occur in "oldObject.spec", whose O is a capital, so the pairs do not
  // disturb each other. It does occur in "request.object.spec", which is therefore rewritten as
  // well.
  static constexpr Pairs kPodCEL = {{
      {"object.spec", "object.spec.template.spec"},
      {"oldObject.spec", "oldObject.spec.template.spec"},
      {"object.metadata", "object.spec.template.metadata"},
      {"oldObject.metadata", "oldObject.spec.template.metadata"},
  }};
  static constexpr Pairs kCronJob = {{
      {"request.object.spec", "request.object.spec.jobTemplate.spec.template.spec"},
      {"request.oldObject.spec", "request.oldObject.spec.jobTemplate.spec.template.spec"},
      {"request.object.metadata", "request.object.spec.jobTemplate.spec.template.metadata"},
      {"request.oldObject.metadata", "request.oldObject.spec.jobTemplate.spec.template.metadata"},
  }};
  static constexpr Pairs kCronJobCEL = {{
      {"object.spec", "object.spec.jobTemplate.spec.template.spec"},
      {"oldObject.spec", "oldObject.spec.jobTemplate.spec.template.spec"},
      {"object.metadata", "object.spec.jobTemplate.spec.template.metadata"},
      {"oldObject.metadata", "oldObject.spec.jobTemplate.spec.template.metadata"},
  }};
  const Pairs* pairs = nullptr;
  // The kind is a label for the table and is compared exactly. AppendDerived passes "Cronjob" with
  // a small j; "CronJob" would leave the text unchanged.
  if (kind == "Pod") {
    pairs = has_cel ? &kPodCEL : &kPod;
  } else if (kind == "Cronjob") {
    pairs = has_cel ? &kCronJobCEL : &kCronJob;
  } else {
    return text;
  }
  for (const auto& [from, to] : *pairs) {
    std::string next;
    next.reserve(text.size());
    size_t pos = 0;
    // The search goes on behind the hit in the old text and the replacement is written to `next`.
    // Replacing in place and searching again from the start would not end, because each
    // replacement contains the path it replaces.
    for (size_t hit = text.find(from); hit != std::string::npos; hit = text.find(from, pos)) {
      next.append(text, pos, hit - pos);
      next += to;
      pos = hit + from.size();
    }
    next.append(text, pos);
    text = std::move(next);
  }
  return text;
}

Result<Rule> convertRule(const Rule& rule, std::string_view kind) {
  // Copies the rule for callers that still need theirs; the overload below empties its argument.
  return convertRule(Rule(rule), kind);
}

Result<Rule> convertRule(Rule&& rule, std::string_view kind) {
  // Has to be read before the next line, which moves the validation out of the rule.
  const bool has_cel = rule.validation && rule.validation->cel.has_value();
  Result<VelmoraRule> read = createRule(std::move(rule));
  Result<std::string> text = platform::jsonform::Marshal(*read);
  if (!text) {
    return Fail(text.error());
  }
  // updateFields gets a copy of the text, so the original is still there for the comparison.
  std::string rewritten = updateFields(*text, kind, has_cel);
  // Text the rewriting left as it was reads back into the rule it was written from (the same
  // JSON form), so only a changed text is read.
  if (rewritten != *text) {
    read = platform::jsonform::Parse<VelmoraRule>(rewritten);
    if (!read) {
      return Fail(read.error());
    }
  }
  // Rebuilt from the subset, so fields the subset lacks have their defaults in the result. An
  // optional block that was not set leaves the default of its field in place.
  Rule out;
  out.name = std::move(read->name);
  out.verify_images = std::move(read->verify_images);
  out.skip_background_requests = read->skip_background_requests;
  out.report_properties = std::move(read->report_properties);
  if (read->match_resources) {
    out.match_resources = std::move(*read->match_resources);
  }
  out.exclude_resources = std::move(read->exclude_resources);
  if (read->context) {
    out.context = std::move(*read->context);
  }
  if (read->cel_preconditions) {
    out.cel_preconditions = std::move(*read->cel_preconditions);
  }
  // The text left out the empty lists, so the record comes back as {}: still conditions.
  if (read->any_all_conditions &&
      !std::holds_alternative<std::monostate>(read->any_all_conditions->conditions)) {
    out.raw_any_all_conditions = read->any_all_conditions;
  }
  out.mutation = std::move(read->mutation);
  out.validation = std::move(read->validation);
  return out;
}

}  // namespace velmora::pkg::autogen::v1
