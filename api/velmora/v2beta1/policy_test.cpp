/*
 * Exercises the v2beta1 policies and their rules: what counts as namespaced, which blocks a policy
 * reports, when match and exclude conflict, and how records look as JSON. Inputs are JSON
 * documents read into typed records, and results are checked through the public methods. The last
 * test ties the kinds to the scheme.
 */
#include "api/velmora/v2beta1/policy.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace velmora::api::velmora::v2beta1 {
namespace {

namespace jsonform = platform::jsonform;

// The type must be named at the call, as it cannot be deduced from the document; a failed parse is
// recorded and yields a default record.
template <class T>
T Read(const std::string& doc) {
  auto v = jsonform::Parse<T>(doc);
  EXPECT_TRUE(v) << doc << ": " << v.error().message();
  return v.value_or(T{});
}

TEST(PolicyV2beta1Test, NamespaceMakesAClusterPolicyNamespaced) {
  // Both policies below share this spec, so the namespace alone explains their different results.
  // Overrides are accepted only when the policy does not count as namespaced.
  const std::string spec = R"("spec":{"validationFailureActionOverrides":[{"action":"Audit"}]})";
  const auto with_ns =
      Read<ClusterPolicy>(R"({"metadata":{"name":"p","namespace":"ns"},)" + spec + "}");
  EXPECT_TRUE(with_ns.IsNamespaced());
  const Findings f = with_ns.Validate({});
  // Ends the test unless there is exactly one error, so the index below is valid.
  ASSERT_EQ(f.errors.size(), 1u);
  EXPECT_EQ(f.errors[0].detail,
            "Use of validationFailureActionOverrides is supported only with ClusterPolicy");
  const auto without = Read<ClusterPolicy>(R"({"metadata":{"name":"p"},)" + spec + "}");
  EXPECT_FALSE(without.IsNamespaced());
  EXPECT_TRUE(without.Validate({}).errors.empty());
  // A Policy needs no namespace in its metadata to count as namespaced.
  EXPECT_TRUE(Policy{}.IsNamespaced());
}

TEST(PolicyV2beta1Test, KindIsTheStoredOne) {
  // The kind is not filled in from the C++ type, so a document without one gives an empty string.
  EXPECT_EQ(Read<ClusterPolicy>(R"({"metadata":{}})").GetKind(), "");
  EXPECT_EQ(Read<ClusterPolicy>(R"({"kind":"ClusterPolicy"})").GetKind(), "ClusterPolicy");
}

TEST(PolicyV2beta1Test, MutateTargetsCountForBothKinds) {
  // The policy lives in team-a while its mutate target lies in another namespace, and the block
  // holds nothing but targets.
  const auto p = Read<Policy>(
      R"({"metadata":{"namespace":"team-a"},"spec":{"rules":[{"name":"m","match":{"any":[)"
      R"({"resources":{"kinds":["ConfigMap"]}}]},"mutate":{"targets":[{"kind":"ConfigMap",)"
      R"("namespace":"other"}]}}]}})");
  EXPECT_TRUE(p.HasMutateOrValidateOrGenerate());
  // No target-namespace check in this version.
  EXPECT_TRUE(p.Validate({}).errors.empty());
}

TEST(PolicyV2beta1Test, ConflictTable) {
  struct Case {
    const char* exclude;
    bool finding;
  };
  const std::string match = R"({"any":[{"resources":{"kinds":["Pod"]}}]})";
  // Five excludes are tried against a match on Pod. With {} both all lists are absent and equal,
  // so nothing is reported. A present but empty all list differs from the absent one, which gives
  // a finding. The same Pod filter under any conflicts, a Job filter does not, and a filled all
  // list ends the check early.
  for (const Case& c : {Case{R"({})", false}, Case{R"({"all":[]})", true},
                        Case{R"({"any":[{"resources":{"kinds":["Pod"]}}]})", true},
                        Case{R"({"any":[{"resources":{"kinds":["Job"]}}]})", false},
                        Case{R"({"all":[{"resources":{"kinds":["Pod"]}}]})", false}}) {
    const auto r = Read<Rule>(R"({"name":"r","match":)" + match + R"(,"exclude":)" + c.exclude +
                              R"(,"validate":{"message":"m"}})");
    // The size is compared exactly, so a conflict must be reported once and not once per filter.
    EXPECT_EQ(r.ValidateMatchExcludeConflict(FieldPath("p")).size(), c.finding ? 1u : 0u)
        << c.exclude;
  }
}

TEST(PolicyV2beta1Test, RuleFormAndValidation) {
  EXPECT_EQ(jsonform::Marshal(Rule{}).value_or(""), R"({"name":"","match":{}})");
  // The assert field is written as null even when unset, which is why it also appears in the
  // longer document below.
  EXPECT_EQ(jsonform::Marshal(Validation{}).value_or(""), R"({"assert":null})");
  // Any and all are both set in the match, which is the one error expected. The preconditions use
  // the any/all form.
  const auto r = Read<Rule>(
      R"({"name":"r","match":{"any":[{"resources":{"kinds":["Pod"]}}],"all":[{"resources":)"
      R"({}}]},"preconditions":{"any":[{"key":"a","operator":"Equals","value":1}]},)"
      R"("validate":{"pattern":{"a":1},"deny":{"conditions":{"all":[]}},"assert":null}})");
  std::vector<std::string> details;
  for (const auto& e :
       r.Validate(FieldPath("spec").Child("rules").Index(0), false, "", {}).errors) {
    details.push_back(e.field + ": " + e.detail);
  }
  EXPECT_EQ(details,
            (std::vector<std::string>{"spec.rules[0].match: Can't specify any and all together"}));
  EXPECT_TRUE(r.HasValidate());
  // The output differs from the input in one place: the empty all list under deny is dropped,
  // leaving empty conditions.
  EXPECT_EQ(jsonform::Marshal(r).value_or(""),
            R"({"name":"r","match":{"any":[{"resources":{"kinds":["Pod"]}}],"all":[{"resources":)"
            R"({}}]},"preconditions":{"any":[{"key":"a","operator":"Equals","value":1}]},)"
            R"("validate":{"pattern":{"a":1},"deny":{"conditions":{}},"assert":null}})");
  // A plain list of preconditions is not read by this version.
  EXPECT_FALSE(jsonform::Parse<Rule>(R"({"preconditions":[{"key":"a"}]})"));
}

TEST(PolicyV2beta1Test, FreshPolicyAndScheme) {
  // Rule counts and the generated flag are written with their zero values, so a fresh policy
  // already has a full status object.
  EXPECT_EQ(jsonform::Marshal(ClusterPolicy{}).value_or(""),
            R"({"metadata":{"creationTimestamp":null},"spec":{},"status":{"autogen":{},)"
            R"("rulecount":{"validate":0,"generate":0,"mutate":0,"verifyimages":0},)"
            R"("validatingadmissionpolicy":{"generated":false,"message":""}}})");
  platform::apimachinery::Scheme scheme;
  ASSERT_FALSE(AddToScheme(scheme));
  const auto kinds = scheme.KnownKinds("velmora.io", "v2beta1");
  // Only the first twelve kinds are compared, because registration adds the common kinds as well.
  EXPECT_EQ(
      std::vector<std::string>(kinds.begin(), kinds.begin() + 12),
      (std::vector<std::string>{"CleanupPolicy", "CleanupPolicyList", "ClusterCleanupPolicy",
                                "ClusterCleanupPolicyList", "ClusterPolicy", "ClusterPolicyList",
                                "GlobalContextEntry", "GlobalContextEntryList", "Policy",
                                "PolicyException", "PolicyExceptionList", "PolicyList"}));
  auto policy = scheme.New({"velmora.io", "v2beta1", "Policy"});
  ASSERT_TRUE(policy) << policy.error().message();
  // The cast gives null unless the scheme created the typed record for this kind.
  EXPECT_NE(dynamic_cast<Policy*>(policy->get()), nullptr);
}

}  // namespace
}  // namespace velmora::api::velmora::v2beta1
