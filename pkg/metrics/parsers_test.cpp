/*
 * Pins the attribute words by comparing them with literal expectations. Policies and rules are
 * decoded from JSON first, so the tests also depend on how decoding treats absent and empty
 * blocks. The engine, request and resource mappings are called directly with plain words or parsed
 * JSON.
 */
#include "pkg/metrics/parsers.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

namespace velmora::pkg::metrics {
namespace {

namespace v1 = api::velmora::v1;
using platform::jsonform::Parse;

TEST(GetPolicyInfosTest, ReadsNameNamespaceTypeAndModes) {
  struct Case {
    const char* name;
    bool cluster;
    const char* json;
    // Filled by position in the cases: name, ns, policy_type, background_mode, validation_mode.
    // Reordering the struct's fields would silently shift the expectations, as all five are
    // strings.
    PolicyInfos want;
  };
  // Adjacent raw strings join into one JSON text. Background is absent from the three cluster
  // cases and is expected as "true"; the second case has neither an action nor rules and is
  // expected as "audit".
  const Case cases[] = {
      {"namespaced, background off, rule failure action Enforce",
       false,
       R"({"metadata":{"name":"p","namespace":"team"},"spec":{"background":false,"rules":[)"
       R"({"name":"r","validate":{"failureAction":"Enforce","pattern":{"a":1}}}]}})",
       {"p", "team", "namespaced", "false", "enforce"}},
      {"cluster-wide: its namespace is never read",
       true,
       R"({"metadata":{"name":"c","namespace":"stray"},"spec":{"rules":[]}})",
       {"c", "", "cluster", "true", "audit"}},
      {"spec action in lower case",
       true,
       R"({"metadata":{"name":"c"},"spec":{"validationFailureAction":"enforce","rules":[)"
       R"({"name":"r","validate":{"pattern":{"a":1}}}]}})",
       {"c", "", "cluster", "true", "enforce"}},
      {"spec action Audit",
       true,
       R"({"metadata":{"name":"c"},"spec":{"validationFailureAction":"Audit","rules":[)"
       R"({"name":"r","validate":{"pattern":{"a":1}}}]}})",
       {"c", "", "cluster", "true", "audit"}},
  };
  for (const Case& c : cases) {
    // The cases share the same assertion lines, so the trace tells which one failed.
    SCOPED_TRACE(c.name);
    PolicyInfos got;
    // The decoded C++ type makes a policy cluster-wide, not its JSON: the second case carries the
    // namespace "stray" and still expects "cluster" with an empty ns.
    if (c.cluster) {
      auto policy = Parse<v1::ClusterPolicy>(c.json);
      // ASSERT leaves the whole test, so a failed parse is never dereferenced below; later cases
      // then do not run.
      ASSERT_TRUE(policy) << policy.error().message();
      got = GetPolicyInfos(*policy);
    } else {
      auto policy = Parse<v1::Policy>(c.json);
      ASSERT_TRUE(policy) << policy.error().message();
      got = GetPolicyInfos(*policy);
    }
    EXPECT_EQ(got.name, c.want.name);
    EXPECT_EQ(got.ns, c.want.ns);
    EXPECT_EQ(got.policy_type, c.want.policy_type);
    EXPECT_EQ(got.background_mode, c.want.background_mode);
    EXPECT_EQ(got.validation_mode, c.want.validation_mode);
  }
}

TEST(ParseRuleTypeTest, FirstNonEmptyBlockWins) {
  // An empty validate, mutate or generate object does not count as set, so the first row skips
  // validate and yields "mutate". A verifyImages list counts through its entries, so even [{}]
  // yields "imageVerify". The second row pins validate ahead of mutate.
  const std::pair<const char*, const char*> cases[] = {
      {R"({"name":"r","validate":{},"mutate":{"patchStrategicMerge":{"a":1}}})", "mutate"},
      {R"({"name":"r","validate":{"pattern":{"a":1}},"mutate":{"patchStrategicMerge":{"a":1}}})",
       "validate"},
      {R"({"name":"r","generate":{"kind":"ConfigMap","name":"x"}})", "generate"},
      {R"({"name":"r","verifyImages":[{"imageReferences":["*"]}]})", "imageVerify"},
      {R"({"name":"r","verifyImages":[{}]})", "imageVerify"},
      {R"({"name":"r","validate":{},"mutate":{},"generate":{}})", "-"},
      {R"({"name":"r"})", "-"},
  };
  for (const auto& [json, want] : cases) {
    auto rule = Parse<v1::Rule>(json);
    ASSERT_TRUE(rule) << json << ": " << rule.error().message();
    EXPECT_EQ(ParseRuleType(*rule), want) << json;
  }
}

TEST(ValueMapsTest, EngineValuesRequestsAndResources) {
  EXPECT_EQ(EngineRuleTypeValue("Validation"), "validate");
  EXPECT_EQ(EngineRuleTypeValue("Mutation"), "mutate");
  EXPECT_EQ(EngineRuleTypeValue("Generation"), "generate");
  EXPECT_EQ(EngineRuleTypeValue("ImageVerify"), "imageVerify");
  EXPECT_EQ(EngineRuleTypeValue("Cleanup"), "-");
  // These four statuses must come back unchanged.
  for (const char* same : {"pass", "fail", "error", "skip"}) {
    EXPECT_EQ(RuleResultValue(same), same);
  }
  EXPECT_EQ(RuleResultValue("warning"), "warn");
  // An empty status and a wrongly cased one both pin the "fail" default.
  EXPECT_EQ(RuleResultValue(""), "fail");
  EXPECT_EQ(RuleResultValue("Pass"), "fail");
  EXPECT_EQ(RuleExecutionCauseValue(true), "admission_request");
  EXPECT_EQ(RuleExecutionCauseValue(false), "background_scan");
  EXPECT_EQ(RequestOperationValue("CREATE"), "create");
  // Mixed case shows that letters already in lower case are kept.
  EXPECT_EQ(RequestOperationValue("Update"), "update");
  EXPECT_EQ(BoolValue(true), "true");
  EXPECT_EQ(BoolValue(false), "false");

  const auto pod = nlohmann::json::parse(R"({"kind":"Pod","metadata":{"namespace":"ns"}})");
  EXPECT_EQ(ResourceKindValue(pod), "Pod");
  EXPECT_EQ(ResourceNamespaceValue(pod), "ns");
  // In turn: a numeric kind with no namespace, metadata that is an array, a numeric namespace, and
  // two values that are not objects. Both functions must return empty text for each of them.
  for (const char* odd : {R"({"kind":3,"metadata":{"name":"x"}})", R"({"metadata":[]})",
                          R"({"metadata":{"namespace":7}})", "null", "[1]"}) {
    const auto resource = nlohmann::json::parse(odd);
    EXPECT_EQ(ResourceKindValue(resource), "") << odd;
    EXPECT_EQ(ResourceNamespaceValue(resource), "") << odd;
  }
  EXPECT_EQ(PolicyNamespaceValue({"c", "", "cluster", "true", "audit"}), "-");
  EXPECT_EQ(PolicyNamespaceValue({"p", "team", "namespaced", "true", "audit"}), "team");
}

}  // namespace
}  // namespace velmora::pkg::metrics
