/*
 * Exercises the v1 rule through its JSON form: each test parses a small document into a Rule, then
 * checks what it writes back, what its queries answer or which errors its validation reports. Most
 * checks are tables whose rows hold JSON fragments that are spliced into a rule named r, so a new
 * case is one more row. Error paths, texts and order are compared literally, which makes a change
 * of wording or of check order in the validation show up here.
 */
#include "api/velmora/v1/rule.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace velmora::api::velmora::v1 {
namespace {

namespace jsonform = platform::jsonform;

// Flattens errors to their full printed form, with path, bad value and detail, so that a failed
// comparison shows readable text.
std::vector<std::string> Texts(const FieldErrorList& errs) {
  std::vector<std::string> out;
  for (const auto& e : errs) {
    out.push_back(e.Error());
  }
  return out;
}

// A document that does not parse marks the test as failed but does not stop it: the caller goes on
// with an empty Rule. The error is read only in the failure message, which is evaluated only when
// the check fails.
Rule Parse(const std::string& doc) {
  auto r = jsonform::Parse<Rule>(doc);
  EXPECT_TRUE(r) << doc << ": " << r.error().message();
  return r.value_or(Rule{});
}

TEST(RuleTest, WrittenFormAlwaysHasTheMatchBlock) {
  // An empty rule still writes its name and match, and match in turn writes an empty resources
  // object.
  EXPECT_EQ(jsonform::Marshal(Rule{}).value_or(""), R"({"name":"","match":{"resources":{}}})");
  // The comparison is on text, so the keys stand in the order in which they are written. Values
  // that are set but look empty must survive the round trip, such as the empty exclude resources,
  // the empty validate object and the false skipBackgroundRequests.
  const char* doc =
      R"({"name":"r","context":[{"name":"c"}],"reportProperties":{"a":"b"},"match":{"any":[)"
      R"({"resources":{"kinds":["Pod"]}}],"resources":{}},"exclude":{"resources":{}},)"
      R"("imageExtractors":{"Task":[{"path":"/spec/steps/*","value":"image","name":"steps",)"
      R"("key":"name","jmesPath":"x"}]},"preconditions":{"all":[{"key":"a"}]},)"
      R"("celPreconditions":[{"name":"n","expression":"true"}],"verifyImages":[{)"
      R"("imageReferences":["*"],"mutateDigest":true,"verifyDigest":true,"validate":{},)"
      R"("required":true,"useCache":true}],"skipBackgroundRequests":false})";
  EXPECT_EQ(jsonform::Marshal(Parse(doc)).value_or(""), doc);
}

TEST(RuleTest, QueriesTable) {
  struct Case {
    std::string blocks;
    // HasMutate, HasMutateStandard, HasMutateExisting, HasValidate, HasGenerate,
    // HasVerifyImages, HasValidateImageVerification, HasVerifyImageChecks, HasVerifyManifests,
    // HasValidatePodSecurity, IsPodSecurity, HasValidateCEL, HasValidateAssert,
    // HasValidateAllowExistingViolations
    std::string want;
  };
  // Each digit answers one query in the order listed above. For a mutate block with an empty
  // targets list the string starts 101: the list is present, so the block is not empty (1), is not
  // standard (0) and is existing (1). The last digit is 1 in all rows but the one that sets
  // allowExistingViolations to false, because an absent value reads as true. The empty podSecurity
  // row separates two queries: IsPodSecurity asks for presence, HasValidatePodSecurity for
  // content.
  for (const Case& c : {
           Case{"", "00000000000001"},
           Case{R"("mutate":{})", "00000000000001"},
           Case{R"("mutate":{"targets":[]})", "10100000000001"},
           Case{R"("mutate":{"patchStrategicMerge":{"a":1}})", "11000000000001"},
           Case{R"("verifyImages":[{}])", "00000000000001"},
           Case{R"("verifyImages":[{"required":true}])", "00000101000001"},
           Case{R"("verifyImages":[{"imageReferences":["a"],"validate":{"message":"m"}}])",
                "00000110000001"},
           Case{R"("validate":{"allowExistingViolations":false})", "00010000000000"},
           Case{R"("validate":{})", "00000000000001"},
           Case{R"("validate":{"podSecurity":{}})", "00010000001001"},
           Case{R"("validate":{"podSecurity":{"level":"baseline"}})", "00010000011001"},
           Case{R"("validate":{"manifests":{"attestors":[]}})", "00010000000001"},
           Case{R"("validate":{"manifests":{"attestors":[{}]}})", "00010000100001"},
           Case{R"("validate":{"cel":{"expressions":[{"expression":"true"}]}})", "00010000000101"},
           Case{R"("validate":{"assert":{"a":1}})", "00010000000011"},
           Case{R"("validate":{"assert":null})", "00000000000001"},
           Case{R"("generate":{})", "00000000000001"},
           Case{R"("generate":{"synchronize":true})", "00001000000001"},
       }) {
    // The comma goes in only with a fragment, since a trailing comma would make the row without
    // blocks invalid JSON.
    const Rule r = Parse(R"({"name":"r")" + (c.blocks.empty() ? "" : "," + c.blocks) + "}");
    std::string got;
    // This order has to match the digits of the table; a new query needs a new digit in every row.
    for (bool b : {r.HasMutate(), r.HasMutateStandard(), r.HasMutateExisting(), r.HasValidate(),
                   r.HasGenerate(), r.HasVerifyImages(), r.HasValidateImageVerification(),
                   r.HasVerifyImageChecks(), r.HasVerifyManifests(), r.HasValidatePodSecurity(),
                   r.IsPodSecurity(), r.HasValidateCEL(), r.HasValidateAssert(),
                   r.HasValidateAllowExistingViolations()}) {
      got += b ? '1' : '0';
    }
    EXPECT_EQ(got, c.want) << c.blocks;
  }
  // An empty generate block and one that sets only synchronize differ in the first half of the
  // pair; the orphan half stays false in both.
  EXPECT_EQ(Parse(R"({"name":"r","generate":{}})").GetSyncAndOrphanDownstream(),
            std::pair(false, false));
  EXPECT_EQ(Parse(R"({"name":"r","generate":{"synchronize":true}})").GetSyncAndOrphanDownstream(),
            std::pair(true, false));
}

TEST(RuleTest, Preconditions) {
  Rule r = Parse(R"({"name":"r","preconditions":[{"key":"a"}]})");
  // The next line dereferences the optional, so the test must stop here if no conditions are held.
  ASSERT_TRUE(r.GetAnyAllConditions());
  // Conditions given as a plain list are held as alternative 1 of the variant.
  EXPECT_EQ(r.GetAnyAllConditions()->index(), 1u);
  r.SetAnyAllConditions(std::nullopt);
  EXPECT_FALSE(r.GetAnyAllConditions());
  // After the removal the key is gone from the written form, rather than written as null or an
  // empty list.
  EXPECT_EQ(jsonform::Marshal(r).value_or(""), R"({"name":"r","match":{"resources":{}}})");
}

TEST(RuleTest, RuleTypeTable) {
  const std::string no_op =
      "No operation defined in the rule 'r'.(supported operations: "
      "mutate,validate,generate,verifyImages)";
  const std::string multiple =
      "Multiple operations defined in the rule 'r', only one operation "
      "(mutate,validate,generate,verifyImages) is allowed per rule";
  const std::string extractors =
      "Invalid rule spec for rule 'r', imageExtractors can only be defined for verifyImages rule";
  // The details expected from the rule-type check, in order; an empty list means that the rule is
  // accepted.
  struct Case {
    std::string blocks;
    std::vector<std::string> details;
  };
  // Empty blocks count as no operation, so a lone empty mutate block gives the same error as a
  // verifyImages list with one empty entry. The extractor rows show both sides: an empty map is
  // refused beside validate, while a map with an entry is accepted beside a filled verifyImages.
  for (const Case& c : {
           Case{R"("mutate":{"targets":[]},"validate":{"message":"m"})", {multiple}},
           Case{R"("mutate":{})", {no_op}},
           Case{R"("verifyImages":[{}])", {no_op}},
           Case{R"("validate":{"message":"m"},"imageExtractors":{})", {extractors}},
           Case{R"("verifyImages":[{"imageReferences":["a"]}],"imageExtractors":{"K":[]})", {}},
           Case{R"("generate":{"kind":"K"})", {}},
       }) {
    const Rule r = Parse(R"({"name":"r",)" + c.blocks + "}");
    std::vector<std::string> details;
    for (const auto& e : r.ValidateRuleType(FieldPath("spec").Child("rules").Index(0))) {
      details.push_back(e.detail);
    }
    EXPECT_EQ(details, c.details) << c.blocks;
  }
  const Rule r = Parse(R"({"name":"r","validate":{"message":"m"},"imageExtractors":{}})");
  // The extractor error points at the child field, not at the rule. Index 0 is that error because
  // the single validate block passes the count check.
  EXPECT_EQ(r.ValidateRuleType(FieldPath("x"))[0].field, "x.imageExtractors");
}

TEST(RuleTest, MatchExcludeConflictTable) {
  struct Case {
    const char* match;
    const char* exclude;  // nullptr: no exclude block
    bool finding;
  };
  // A finding means that the exclude block takes away what the match block selects. Matching the
  // name app-1 and excluding app-* leaves nothing, so it is reported; matching Pod and Deployment
  // and excluding only Pod still leaves Deployment, so it is not. Likewise namespace a is covered
  // by the excluded list a, b, while roles a:b and x:y are not covered by a:b alone.
  for (const Case& c : {
           Case{R"({"any":[{"resources":{"kinds":["Pod"]}}]})", nullptr, false},
           Case{R"({"any":[{"resources":{"kinds":["Pod"]}}]})",
                R"({"any":[{"resources":{"kinds":["Pod"]}}]})", true},
           Case{R"({"any":[{"resources":{"kinds":["Pod"]}}]})",
                R"({"any":[{"resources":{"kinds":["Pod"],"names":["x"]}}]})", false},
           Case{R"({"resources":{"kinds":["Pod"],"name":"app-1"}})",
                R"({"resources":{"kinds":["Pod"],"name":"app-*"}})", true},
           Case{R"({"resources":{"kinds":["Pod","Deployment"]}})",
                R"({"resources":{"kinds":["Pod"]}})", false},
           Case{R"({"resources":{"names":["a-1"]}})", R"({"resources":{"names":["b-*"]}})", false},
           Case{R"({"resources":{"kinds":["Pod"],"names":["a-1","b-1"]}})",
                R"({"resources":{"kinds":["Deployment"],"names":["a-*"]}})", true},
           Case{R"({"resources":{"kinds":["Pod"],"annotations":{"a":"b"}}})",
                R"({"resources":{"kinds":["Pod"]}})", false},
           Case{R"({"resources":{"kinds":["Pod"]}})", R"({"resources":{"kinds":["Pod"]}})", true},
           Case{R"({"resources":{"kinds":["Pod"]}})", R"({})", false},
           Case{R"({"any":[{"resources":{"kinds":["Pod"]}}]})", R"({"any":[]})", true},
           Case{R"({"any":[{"resources":{"kinds":["Pod"]}}]})",
                R"({"all":[{"resources":{"kinds":["Pod"]}}]})", false},
           Case{R"({"roles":["a:b"],"resources":{}})", R"({"roles":["a:b","c:d"],"resources":{}})",
                true},
           Case{R"({"roles":["a:b","x:y"],"resources":{}})", R"({"roles":["a:b"],"resources":{}})",
                false},
           Case{R"({"resources":{"kinds":["Pod"],"selector":{"matchLabels":{"a":"1"}}}})",
                R"({"resources":{"kinds":["Pod"],"selector":{"matchLabels":{"a":"1","b":"2"}}}})",
                true},
           Case{R"({"resources":{"kinds":["Pod"],"selector":{"matchLabels":{"a":"1"}}}})",
                R"({"resources":{"kinds":["Pod"],"selector":{"matchLabels":{"a":"2"}}}})", false},
           Case{R"({"resources":{"kinds":["Pod"],"selector":{}}})",
                R"({"resources":{"kinds":["Pod"]}})", false},
           Case{R"({"resources":{"kinds":["Pod"],"namespaces":["a"]}})",
                R"({"resources":{"kinds":["Pod"],"namespaces":["a","b"]}})", true},
       }) {
    std::string doc = std::string(R"({"name":"r","match":)") + c.match;
    // A null exclude leaves the key out, which is a different input from the row with an empty
    // exclude object.
    if (c.exclude != nullptr) {
      doc += std::string(R"(,"exclude":)") + c.exclude;
    }
    doc += "}";
    const Rule r = Parse(doc);
    const auto errs = r.ValidateMatchExcludeConflict(FieldPath("p"));
    // A wrong count ends the whole test, rows after it included, because errs[0] is read next.
    ASSERT_EQ(errs.size(), c.finding ? 1u : 0u) << doc;
    if (c.finding) {
      EXPECT_EQ(errs[0].field, "p");
      EXPECT_EQ(errs[0].detail, "Rule is matching an empty set");
    }
  }
}

TEST(RuleTest, ValidateOrderTargetsAndControlNames) {
  // The rule breaks several checks at once so that a single Validate call shows their order.
  // Mutate, validate and generate are all filled, giving a count of 3, and match and exclude name
  // the same kind.
  const Rule r = Parse(
      R"({"name":"r","match":{"resources":{"kinds":["Namespace"]}},"exclude":{"resources":)"
      R"({"kinds":["Namespace"]}},"mutate":{"targets":[{"kind":"ConfigMap","namespace":"other"},)"
      R"({"kind":"ConfigMap"},{"kind":"ConfigMap","namespace":"team-a"}]},"validate":)"
      R"({"podSecurity":{"level":"baseline","exclude":[{"controlName":"Privilege Escalation"},)"
      R"({"controlName":"Seccomp"}]}},"generate":{"apiVersion":"v1","kind":"ConfigMap",)"
      R"("name":"c","namespace":"team-b","clone":{"name":"{{x}}","namespace":"team-a"}}})");
  // Listing Namespace as a cluster-wide kind is what makes both the match and the exclude kinds
  // fail for a namespaced policy.
  const ClusterResources cluster = {"Namespace"};
  const Findings f = r.Validate(FieldPath("spec").Child("rules").Index(0), true, "team-a", cluster);
  std::vector<std::string> fields;
  for (const auto& e : f.errors) {
    // Path and the first 20 characters of the detail identify an error without repeating its whole
    // text; a shorter detail would be taken whole.
    fields.push_back(e.field + " " + e.detail.substr(0, 20));
  }
  // Of the three mutate targets only the first fails: its namespace is other, while the second
  // names none and the third names the policy's own team-a. The first excluded control gives two
  // errors, one for the missing images and one for its name at the baseline level; Seccomp gives
  // none.
  EXPECT_EQ(fields, (std::vector<std::string>{
                        "spec.rules[0] Multiple operations ",
                        "spec.rules[0] Rule is matching an ",
                        "spec.rules[0].match.kinds[0] Cluster wide resourc",
                        "spec.rules[0].exclude.kinds[0] Cluster wide resourc",
                        "spec.rules[0].targets[0].namespace This field can be ig",
                        "spec.rules[0].podSecurity.exclude[0].controlName exclude.images must ",
                        "spec.rules[0].podSecurity.exclude[0].controlName Invalid control name",
                        "spec.rules[0].namespace target resource scop",
                    }));
  // The variable in the clone name gives a warning, kept apart from the errors.
  EXPECT_EQ(f.warnings, (std::vector<std::string>{"variables in spec.rules[0].clone/cloneList "
                                                  "would lead to incorrect synchronization "
                                                  "behavior"}));
  // A cluster-wide policy does not check target namespaces; restricted allows the control.
  const Rule restricted = Parse(
      R"({"name":"r","validate":{"podSecurity":{"level":"restricted","exclude":[{"controlName":)"
      R"("Privilege Escalation","images":["*"]}]}}})");
  EXPECT_TRUE(restricted.ValidatePSaControlNames(FieldPath("p")).empty());
  // The same targets that fail for a namespaced policy pass once the namespaced flag is false,
  // although team-a is still handed in.
  EXPECT_TRUE(r.ValidateMutationRuleTargetNamespace(FieldPath("p"), false, "team-a").empty());
  EXPECT_EQ(Texts(r.ValidateMutationRuleTargetNamespace(FieldPath("p"), true, "team-a")),
            (std::vector<std::string>{
                R"(p.targets[0].namespace: Invalid value: "other": This field can be ignored or )"
                R"(should have value of the namespace where the policy is being created)"}));
}

}  // namespace
}  // namespace velmora::api::velmora::v1
