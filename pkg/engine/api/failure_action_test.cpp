// The failure action of a response: which setting of the rule-based policy settles it for the
// resource's namespace and the namespace's labels.
#include <gtest/gtest.h>

#include <optional>

#include "pkg/engine/api/engine_response.h"
#include "pkg/engine/api/generic_policy.h"
#include "pkg/logging/testing.h"
#include "platform/jsonform/jsonform.h"

namespace velmora::pkg::engine::api {
namespace {

// Builds the policy from JSON so that an absent list and an empty one stay distinct, which the
// override cases depend on. The spec is pasted in unescaped and must be a complete JSON object.
std::shared_ptr<GenericPolicy> ClusterPolicyWithSpec(const std::string& spec) {
  auto policy = platform::jsonform::Parse<vv1::ClusterPolicy>(
      R"({"metadata":{"name":"p"},"spec":)" + spec + "}");
  EXPECT_TRUE(policy) << policy.error().message();
  return NewGenericPolicy(std::make_shared<vv1::ClusterPolicy>(*policy));
}

// The kind and name only make the object plausible; the lookup under test reads nothing but the
// namespace.
nlohmann::json PodIn(const std::string& ns) {
  return {{"kind", "Pod"}, {"metadata", {{"name", "web"}, {"namespace", ns}}}};
}

// A validate rule with the given failureAction ("" leaves it unset) and overrides (JSON list).
std::string ValidateRule(const std::string& name, const std::string& action,
                         const std::string& overrides = "") {
  // The match block completes the rule but does not affect these tests: the lookup never checks
  // whether a rule matches the resource.
  std::string rule =
      R"({"name":")" + name +
      R"(","match":{"any":[{"resources":{"kinds":["Pod"]}}]},"validate":{"message":"m")";
  // The key is left out rather than written as an empty string, since an empty string would count
  // as an action that is set and would end the search at this rule.
  if (!action.empty()) {
    rule += R"(,"failureAction":")" + action + R"(")";
  }
  if (!overrides.empty()) {
    rule += R"(,"failureActionOverrides":)" + overrides;
  }
  // Closes the validate block and then the rule, both opened above.
  return rule + "}}";
}

// A rule verifying images, one entry per action ("" leaves the entry's action unset).
std::string ImageRule(const std::vector<std::string>& actions) {
  std::string entries;
  for (const std::string& action : actions) {
    // A comma goes before every entry but the first, so {"", "Audit"} yields two entries, the
    // first without an action.
    entries += entries.empty() ? "" : ",";
    entries += R"({"imageReferences":["ghcr.io/*"])";
    if (!action.empty()) {
      entries += R"(,"failureAction":")" + action + R"(")";
    }
    entries += "}";
  }
  return R"({"name":"images","match":{"any":[{"resources":{"kinds":["Pod"]}}]},"verifyImages":[)" +
         entries + "]}";
}

// The extra text lands inside the spec object, right after the rules list, so it has to begin with
// a comma of its own.
std::string Spec(const std::vector<std::string>& rules, const std::string& extra = "") {
  std::string out = R"({"rules":[)";
  for (size_t i = 0; i < rules.size(); ++i) {
    out += (i ? "," : "") + rules[i];
  }
  return out + "]" + extra + "}";
}

TEST(GetValidationFailureActionTest, FirstSettingThatDecides) {
  // The pattern accepts "prod-1" and "prod-eu" but neither "dev" nor the empty namespace of a
  // response without a patched object.
  const std::string prod_override = R"([{"action":"Enforce","namespaces":["prod*"]}])";
  // The star accepts every namespace, so the selector alone decides whether this override applies.
  const std::string team_selector =
      R"([{"action":"Enforce","namespaces":["*"],"namespaceSelector":{"matchLabels":{"team":"a"}}}])";
  // One policy, namespace and label set with the action expected. Letter case matters in want:
  // "audit" and "Audit" tell apart which of two settings gave the answer.
  struct Case {
    const char* name;
    std::string spec;
    std::optional<std::string> ns;  // nullopt: the patched resource holds no object
    std::map<std::string, std::string> labels;
    std::string want;
  };
  // The table moves from overrides and image entries to the order among rules, then to the
  // policy-wide settings and the empty namespace. In the undecided case, rule "a" has an override
  // for "prod*" only and no action of its own, so in "dev" it yields nothing and rule "b" answers
  // Enforce before the policy-wide Audit is reached. In the malformed case "a*" is no valid label
  // value, so the selector gives an error, which counts as no match. With two patterns, "dev"
  // fails for "prod" and the loop goes on to the second.
  const Case cases[] = {
      {"override pattern matches",
       Spec({ValidateRule("r", "Audit", prod_override)}),
       "prod-1",
       {},
       "Enforce"},
      {"override pattern does not match",
       Spec({ValidateRule("r", "Audit", prod_override)}),
       "dev",
       {},
       "Audit"},
      {"invalid override action is skipped",
       Spec({ValidateRule("r", "Audit", R"([{"action":"ENFORCE"}])")}),
       "prod",
       {},
       "Audit"},
      {"rule action returned as it stands",
       Spec({ValidateRule("r", "Block")}),
       "prod",
       {},
       "Block"},
      {"spec action returned as it stands",
       Spec({}, R"(,"validationFailureAction":"audit-ish")"),
       "prod",
       {},
       "audit-ish"},
      {"present but empty namespaces never apply",
       Spec({ValidateRule("r", "Audit", R"([{"action":"Enforce","namespaces":[]}])")}),
       "",
       {},
       "Audit"},
      {"neither namespaces nor selector apply everywhere",
       Spec({ValidateRule("r", "Audit", R"([{"action":"enforce"}])")}),
       "anything",
       {},
       "enforce"},
      {"selector without namespaces",
       Spec({ValidateRule(
           "r", "Audit",
           R"([{"action":"Enforce","namespaceSelector":{"matchLabels":{"team":"a"}}}])")}),
       "x",
       {{"team", "a"}},
       "Enforce"},
      {"star pattern with a selector that does not match",
       Spec({ValidateRule("r", "Audit", team_selector)}),
       "prod",
       {{"team", "b"}},
       "Audit"},
      {"star pattern with a selector that matches",
       Spec({ValidateRule("r", "Audit", team_selector)}),
       "prod",
       {{"team", "a"}},
       "Enforce"},
      {"malformed selector does not apply",
       Spec({ValidateRule("r", "Audit",
                          R"([{"action":"Enforce","namespaceSelector":{"matchExpressions":[)"
                          R"({"key":"team","operator":"In","values":["a*"]}]}}])")}),
       "prod",
       {{"team", "a"}},
       "Audit"},
      {"a later pattern may pass the selector test",
       Spec({ValidateRule("r", "Audit",
                          R"([{"action":"Enforce","namespaces":["dev","prod"],)"
                          R"("namespaceSelector":{"matchLabels":{"team":"a"}}}])")}),
       "prod",
       {{"team", "a"}},
       "Enforce"},
      {"image entries: enforce wins",
       Spec({ImageRule({"", "Audit", "Enforce"})}),
       "prod",
       {},
       "Enforce"},
      {"image entries: first action set",
       Spec({ImageRule({"", "Audit", "audit"})}),
       "prod",
       {},
       "Audit"},
      {"image entries without actions do not decide",
       Spec({ImageRule({"", ""})}, R"(,"validationFailureAction":"Enforce")"),
       "prod",
       {},
       "Enforce"},
      {"undecided first rule, second rule decides",
       Spec({ValidateRule("a", "", prod_override), ValidateRule("b", "Enforce")},
            R"(,"validationFailureAction":"Audit")"),
       "dev",
       {},
       "Enforce"},
      {"first deciding rule wins over later rules and the policy-wide action",
       Spec({ValidateRule("a", "audit"), ValidateRule("b", "Enforce")},
            R"(,"validationFailureAction":"Enforce","validationFailureActionOverrides":)"
            R"([{"action":"Enforce"}])"),
       "dev",
       {},
       "audit"},
      {"spec overrides when no rule decided",
       Spec({ValidateRule("a", "")}, R"(,"validationFailureAction":"Audit",)"
                                     R"("validationFailureActionOverrides":)" +
                                         prod_override),
       "prod-eu",
       {},
       "Enforce"},
      {"spec action when its overrides do not apply",
       Spec({ValidateRule("a", "")}, R"(,"validationFailureAction":"Audit",)"
                                     R"("validationFailureActionOverrides":)" +
                                         prod_override),
       "dev",
       {},
       "Audit"},
      {"nothing set anywhere", Spec({ValidateRule("a", "")}), "prod", {}, ""},
      {"no patched object: prefix pattern fails",
       Spec({ValidateRule("r", "Audit", prod_override)}),
       std::nullopt,
       {},
       "Audit"},
      {"no patched object: star pattern matches",
       Spec({ValidateRule("r", "Audit", R"([{"action":"Enforce","namespaces":["*"]}])")}),
       std::nullopt,
       {},
       "Enforce"},
      {"no patched object: empty pattern matches",
       Spec({ValidateRule("r", "Audit", R"([{"action":"Enforce","namespaces":[""]}])")}),
       std::nullopt,
       {},
       "Enforce"},
  };
  logging::testing::Capture capture;  // the malformed selector is logged
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::shared_ptr<GenericPolicy> policy = ClusterPolicyWithSpec(c.spec);
    ASSERT_NE(policy, nullptr);
    // The constructor copies the resource into the patched resource, so the namespace given here
    // is the one looked up unless the patched resource is replaced below.
    EngineResponse response(PodIn(c.ns.value_or("unused")), policy, c.labels);
    if (!c.ns) {
      // The original keeps the namespace "unused". A lookup that fell back to it would fail the
      // empty-pattern case, because "" matches only an empty namespace.
      response = response.WithPatchedResource(nullptr);
    }
    EXPECT_EQ(response.GetValidationFailureAction(), c.want);
  }
}

TEST(GetValidationFailureActionTest, NamespaceComesFromThePatchedResource) {
  // The override names "prod" exactly and the rule's own action differs from it, so the result
  // shows which namespace was read.
  const auto policy = ClusterPolicyWithSpec(
      Spec({ValidateRule("r", "Audit", R"([{"action":"Enforce","namespaces":["prod"]}])")}));
  // The original is in "prod" but the patched object is in "dev": the override does not apply and
  // the rule's Audit remains. The second response swaps the two, so reading the wrong resource
  // would fail both checks.
  const EngineResponse moved =
      EngineResponse(PodIn("prod"), policy, {}).WithPatchedResource(PodIn("dev"));
  EXPECT_EQ(moved.GetValidationFailureAction(), "Audit");
  const EngineResponse kept =
      EngineResponse(PodIn("dev"), policy, {}).WithPatchedResource(PodIn("prod"));
  EXPECT_EQ(kept.GetValidationFailureAction(), "Enforce");
}

TEST(GetValidationFailureActionTest, EmptyWithoutARuleBasedPolicy) {
  // A policy of another kind: it is present, but AsVelmoraPolicy gives null for it, so the lookup
  // stops before any rule is read.
  auto expression_policy = std::make_shared<pv1beta1::ValidatingPolicy>();
  const EngineResponse cases[] = {
      EngineResponse{},
      EngineResponse(PodIn("prod"), nullptr, {}),
      EngineResponse(PodIn("prod"), NewGenericPolicy(expression_policy), {}),
  };
  // The empty result equals that of a rule-based policy with nothing set, so a caller cannot tell
  // the two apart by the action alone.
  for (const EngineResponse& response : cases) {
    EXPECT_EQ(response.GetValidationFailureAction(), "");
  }
}

}  // namespace
}  // namespace velmora::pkg::engine::api
