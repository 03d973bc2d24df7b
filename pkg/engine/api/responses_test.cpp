// The response records: predicates over rule statuses, counting in Add, copies made by the With...
// operations, and the rule-name and resource queries.
#include <gtest/gtest.h>

#include <chrono>

#include "pkg/engine/api/engine_response.h"

namespace velmora::pkg::engine::api {
namespace {

using platform::apimachinery::Time;
using namespace std::chrono_literals;

// The type is fixed to kValidation, which the "(Validation)" text expected from String() relies
// on.
RuleResponse Rule(std::string name, std::string_view status, std::string message = "") {
  return RuleResponse(std::move(name), std::string(kValidation), std::move(message),
                      std::string(status));
}

// Pushes straight into rules instead of going through Add, so the applied and error counts stay
// zero; use it only where the statuses matter. Rules are named r0, r1 and so on by position.
EngineResponse WithStatuses(const std::vector<std::string>& statuses) {
  EngineResponse response;
  for (size_t i = 0; i < statuses.size(); ++i) {
    response.policy_response.rules.push_back(Rule("r" + std::to_string(i), statuses[i]));
  }
  return response;
}

// Each row lists statuses and the expected answer of every predicate. No rules at all counts as
// successful, and so do warnings and skips. An error alone makes a response neither successful nor
// failed, while a fail next to an error sets both flags.
TEST(EngineResponseTest, StatusPredicates) {
  struct Case {
    std::vector<std::string> statuses;
    bool successful, failed, error, skipped, empty, pass_or_warning;
  };
  const Case cases[] = {
      {{}, true, false, false, false, true, false},
      {{"pass", "skip", "warning"}, true, false, false, true, false, true},
      {{"skip", "fail"}, false, true, false, true, false, false},
      {{"error"}, false, false, true, false, false, false},
      {{"fail", "error", "pass"}, false, true, true, false, false, true},
      // Statuses compare as exact text.
      {{"Pass", "FAIL", "Error", "Skip"}, true, false, false, false, false, false},
  };
  // The trace prints the row's statuses on a failure, since the expectations are the same lines
  // for every row.
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.statuses));
    const EngineResponse r = WithStatuses(c.statuses);
    EXPECT_EQ(r.IsSuccessful(), c.successful);
    EXPECT_EQ(r.IsFailed(), c.failed);
    EXPECT_EQ(r.IsError(), c.error);
    EXPECT_EQ(r.IsSkipped(), c.skipped);
    EXPECT_EQ(r.IsEmpty(), c.empty);
    EXPECT_EQ(r.IsOneOf(kRuleStatusPass, kRuleStatusWarn), c.pass_or_warning);
    // With no statuses to compare, the answer is false for every row, including the empty one.
    EXPECT_FALSE(r.IsOneOf());
  }
}

// HasStatus folds its comparisons with ||, and an empty fold is false. A match in any position is
// enough, and both string_view constants and std::string arguments can be compared with the stored
// text.
TEST(RuleResponseTest, HasStatusNeedsAMatchingArgument) {
  const RuleResponse rule = Rule("r", kRuleStatusPass);
  EXPECT_FALSE(rule.HasStatus());
  EXPECT_FALSE(rule.HasStatus(kRuleStatusFail, kRuleStatusSkip));
  EXPECT_TRUE(rule.HasStatus(kRuleStatusFail, kRuleStatusPass));
  EXPECT_FALSE(rule.HasStatus(std::string("PASS")));
}

// Rule "a" arrives with stats of its own to show that Add overwrites them. Of the five rules, pass
// and fail give 2 applied and error gives 1; warning and skip are kept in the list but leave both
// counts alone.
TEST(PolicyResponseTest, AddCountsAndStampsEveryRule) {
  const ExecutionStats old_stats(5s, Time::FromUnix(100));
  const ExecutionStats stats(1500ms, Time::FromUnix(1700000000));
  PolicyResponse response;
  response.Add(
      stats, {Rule("a", kRuleStatusPass).WithStats(old_stats), Rule("b", kRuleStatusFail),
              Rule("c", kRuleStatusWarn), Rule("d", kRuleStatusError), Rule("e", kRuleStatusSkip)});
  EXPECT_EQ(response.RulesAppliedCount(), 2);
  EXPECT_EQ(response.RulesErrorCount(), 1);
  EXPECT_EQ(response.Stats().RulesAppliedCount(), 2);
  ASSERT_EQ(response.rules.size(), 5u);
  for (const RuleResponse& rule : response.rules) {
    EXPECT_EQ(rule.Stats(), stats) << rule.Name();
  }

  // Naming the vector type selects the by-value overload; an empty list changes neither the rules
  // nor the counts.
  response.Add(stats, std::vector<RuleResponse>{});
  EXPECT_EQ(response.rules.size(), 5u);
  EXPECT_EQ(response.RulesAppliedCount(), 2);
  EXPECT_EQ(response.RulesErrorCount(), 1);

  // Adding the record's own rules again appends copies and counts them once more.
  response.Add(old_stats, response.rules);
  // The parameter is a separate copy, so appending to rules while looping over it cannot
  // invalidate the loop. The list goes from 5 to 10, applied from 2 to 4 and errors from 1 to 2.
  ASSERT_EQ(response.rules.size(), 10u);
  EXPECT_EQ(response.RulesAppliedCount(), 4);
  EXPECT_EQ(response.RulesErrorCount(), 2);
  // Only the new copies carry old_stats: index 0 keeps its first stamp, and index 9 is the second
  // copy of "e".
  EXPECT_EQ(response.rules[0].Stats(), stats);
  EXPECT_EQ(response.rules[9].Stats(), old_stats);
  EXPECT_EQ(response.rules[9].Name(), "e");
}

// Every operation starts from the same const original, and each block checks both sides: the
// original keeps its value and the returned response has the new one.
TEST(EngineResponseTest, WithOperationsLeaveTheReceiverAlone) {
  const EngineResponse original(nlohmann::json{{"kind", "Pod"}}, nullptr, {{"team", "a"}});
  // The constructor starts the patched object off equal to the resource, so the later check for
  // "Pod" reads a value that was never set separately.
  EXPECT_EQ(original.patched_resource, original.resource);

  const EngineResponse warned = original.WithWarning();
  EXPECT_FALSE(original.EmitsWarning());
  EXPECT_TRUE(warned.EmitsWarning());

  const EngineResponse patched = original.WithPatchedResource(nlohmann::json{{"kind", "Job"}});
  EXPECT_EQ(original.patched_resource["kind"], "Pod");
  EXPECT_EQ(patched.patched_resource["kind"], "Job");

  const EngineResponse relabelled = original.WithNamespaceLabels({});
  EXPECT_EQ(original.NamespaceLabels().size(), 1u);
  EXPECT_TRUE(relabelled.NamespaceLabels().empty());

  const ExecutionStats stats(2s, Time::FromUnix(10));
  const EngineResponse timed = original.WithStats(stats);
  EXPECT_EQ(original.Stats(), ExecutionStats{});
  EXPECT_EQ(timed.Stats(), stats);

  // The rules are built in a separate record and then put in whole; the original stays empty while
  // the copy reports the failure.
  PolicyResponse rules;
  rules.Add(stats, {Rule("a", kRuleStatusFail)});
  const EngineResponse judged = original.WithPolicyResponse(rules);
  EXPECT_TRUE(original.IsEmpty());
  EXPECT_TRUE(judged.IsFailed());
}

// One difference from the default is enough to stop a response being nil, so each entry changes as
// little as it can. An empty JSON object differs from the default null, and a single nanosecond of
// processing time counts even with the zero timestamp.
TEST(EngineResponseTest, IsNilOnlyForTheDefaultResponse) {
  EXPECT_TRUE(EngineResponse{}.IsNil());
  const EngineResponse base;
  const EngineResponse changed[] = {
      base.WithPatchedResource(nlohmann::json::object()),    base.WithNamespaceLabels({{"a", "b"}}),
      base.WithStats(ExecutionStats(1ns, Time())),           base.WithWarning(),
      EngineResponse(nlohmann::json::object(), nullptr, {}), WithStatuses({"skip"}),
  };
  for (const EngineResponse& r : changed) {
    EXPECT_FALSE(r.IsNil());
  }
}

TEST(RuleResponseTest, ModifiersReturnSeparateCopies) {
  const RuleResponse original = Rule("r", kRuleStatusPass, "ok");

  PodSecurityChecks checks{.level = "baseline", .version = "v1.29", .checks = {}};
  const RuleResponse with_checks = original.WithPodSecurityChecks(checks);
  // Changed after the call on purpose: the result must still say "baseline", because it holds its
  // own copy of the checks.
  checks.level = "restricted";
  ASSERT_NE(with_checks.PodSecurityChecks(), nullptr);
  EXPECT_EQ(with_checks.PodSecurityChecks()->level, "baseline");
  EXPECT_EQ(original.PodSecurityChecks(), nullptr);

  // Unlike the checks, the target is shared. The comparison of ref with target below is between
  // pointers, so it would fail if the JSON were cloned.
  auto target = std::make_shared<nlohmann::json>(nlohmann::json{{"kind", "Deployment"}});
  const RuleResponse patched = original.WithPatchedTarget(
      target, {.group = "apps", .version = "v1", .resource = "deployments"}, "scale");
  auto [ref, gvr, sub] = patched.PatchedTarget();
  EXPECT_EQ(ref, target);
  EXPECT_EQ(gvr.resource, "deployments");
  EXPECT_EQ(sub, "scale");
  EXPECT_EQ(std::get<0>(original.PatchedTarget()), nullptr);

  // The second call works on the temporary returned by the first, so the final copy must hold both
  // changes while the original holds neither.
  const RuleResponse props = original.WithProperties({{"k", "v"}}).WithEmitWarning(true);
  EXPECT_TRUE(original.Properties().empty());
  EXPECT_FALSE(original.EmitWarning());
  EXPECT_EQ(props.Properties().at("k"), "v");
  EXPECT_TRUE(props.EmitWarning());

  // The same pointer is passed twice and both entries are kept; duplicates are not merged.
  const RuleResponse generated = original.WithGeneratedResources({target, target});
  EXPECT_EQ(generated.GeneratedResources().size(), 2u);
  EXPECT_TRUE(original.GeneratedResources().empty());

  // An empty exception list is the same as none, since IsException only asks whether the list has
  // entries.
  EXPECT_FALSE(original.WithExceptions({}).IsException());
  EXPECT_FALSE(original.IsException());
  EXPECT_EQ(original.String(), "rule r (Validation): ok");
  // The message is inserted as a value and not parsed as a format, so "%s" and "{}" come out
  // unchanged. An empty type still leaves its parentheses.
  EXPECT_EQ(RuleResponse("a b", "", "%s: {}", "").String(), "rule a b (): %s: {}");
}

// The part below a second is dropped and never rounds up: 999999999 leaves 1700000000 as it is,
// and 300 on top of -5 still gives -5. The duration keeps its fraction.
TEST(ExecutionStatsTest, TimestampInWholeUnixSeconds) {
  EXPECT_EQ(ExecutionStats{}.Timestamp(), -62135596800);
  EXPECT_EQ(ExecutionStats(1s, Time::FromUnix(-5, 300)).Timestamp(), -5);
  EXPECT_EQ(ExecutionStats(1s, Time::FromUnix(1700000000, 999999999)).Timestamp(), 1700000000);
  EXPECT_EQ(ExecutionStats(1500ms, Time()).ProcessingTime(), 1500ms);
}

// One rule of each status shows the grouping: failed covers both fail and error, success covers
// pass alone, and skip and warning appear in neither. Names come back in the order added.
TEST(EngineResponseTest, RuleNameQueries) {
  EngineResponse response;
  response.policy_response.Add(
      ExecutionStats{},
      {Rule("a", kRuleStatusPass, "fine"), Rule("b", kRuleStatusFail, "bad"),
       Rule("c", kRuleStatusError, "broke"), Rule("d", kRuleStatusSkip, "skipped"),
       Rule("e", kRuleStatusWarn, "careful")});
  EXPECT_EQ(response.GetFailedRules(), (std::vector<std::string>{"b", "c"}));
  EXPECT_EQ(response.GetSuccessRules(), (std::vector<std::string>{"a"}));
  EXPECT_EQ(response.GetFailedRulesWithErrors(), (std::vector<std::string>{"b: bad", "c: broke"}));
  EXPECT_TRUE(EngineResponse{}.GetFailedRules().empty());
}

// Covers which object is described and what happens to unusable fields. A patched object wins over
// the resource, a null one falls back to it, and a number, array or null where text is expected
// reads as empty.
TEST(EngineResponseTest, ResourceSpecPrefersThePatchedObject) {
  const nlohmann::json pod = nlohmann::json::parse(
      R"({"apiVersion":"v1","kind":"Pod","metadata":{"name":"web","namespace":"prod","uid":"u1"}})");
  const nlohmann::json odd =
      nlohmann::json::parse(R"({"apiVersion":1,"kind":["Pod"],"metadata":{"name":null}})");
  struct Case {
    const char* name;
    EngineResponse response;
    ResourceSpec want;
    std::string text;
  };
  // The text is kind/namespace/name with both slashes always written, so a spec with no values
  // gives "//".
  const Case cases[] = {
      {"patched object",
       EngineResponse(nlohmann::json::object(), nullptr, {}).WithPatchedResource(pod),
       {"Pod", "v1", "prod", "web", "u1"},
       "Pod/prod/web"},
      {"no patched object",
       EngineResponse(pod, nullptr, {}).WithPatchedResource(nullptr),
       {"Pod", "v1", "prod", "web", "u1"},
       "Pod/prod/web"},
      {"values that are not text", EngineResponse(odd, nullptr, {}), {}, "//"},
      {"nothing at all", EngineResponse{}, {}, "//"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.response.GetResourceSpec(), c.want);
    EXPECT_EQ(c.response.GetResourceSpec().String(), c.text);
  }
  // With no namespace the two slashes meet; the API version and uid are not part of the text.
  EXPECT_EQ(
      (ResourceSpec{.kind = "Namespace", .api_version = "v1", .name = "dev", .uid = "x"}).String(),
      "Namespace//dev");
}

}  // namespace
}  // namespace velmora::pkg::engine::api
