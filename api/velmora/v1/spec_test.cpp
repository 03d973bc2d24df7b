/*
 * Checks the settings by parsing small JSON documents and comparing what the getters, queries and
 * validation return. Validation results are compared as complete lists of rendered errors, so
 * wording, field paths and the order of the checks are all pinned; a change to any of them in the
 * implementation needs a matching change here. The failure policy depends on a toggle carried by
 * the context, which a fixed implementation supplies. The last two tests cover the policy metadata
 * and the annotation query.
 */
#include "api/velmora/v1/spec.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "pkg/toggle/toggle.h"

namespace velmora::api::velmora::v1 {
namespace {

namespace jsonform = platform::jsonform;

// A document that fails to parse marks the test as failed, yet the test carries on with default
// settings, so later mismatches may just be fallout from the first message. The error is read in
// the streamed text, which gtest evaluates only when the expectation fails.
Spec Parse(const std::string& doc) {
  auto s = jsonform::Parse<Spec>(doc);
  EXPECT_TRUE(s) << doc << ": " << s.error().message();
  return s.value_or(Spec{});
}

// Turns errors into plain strings so that a whole list can be compared at once and a mismatch
// prints readably.
std::vector<std::string> Texts(const FieldErrorList& errs) {
  std::vector<std::string> out;
  for (const auto& e : errs) {
    out.push_back(e.Error());
  }
  return out;
}

// Pins the toggles to known values. ForceFailurePolicyIgnore is the one that varies; the others
// are overridden with false.
class FixedToggles : public pkg::toggle::Toggles {
 public:
  explicit FixedToggles(bool force) : force_(force) {}
  bool AllowHTTPInNamespacedPolicies() const override { return false; }
  bool AutogenV2() const override { return false; }
  bool DumpMutatePatches() const override { return false; }
  bool EnableDeferredLoading() const override { return false; }
  bool ForceFailurePolicyIgnore() const override { return force_; }
  bool GenerateMutatingAdmissionPolicy() const override { return false; }
  bool GenerateValidatingAdmissionPolicy() const override { return false; }
  bool ProtectManagedResources() const override { return false; }

 private:
  bool force_;
};

// Compares text byte for byte, so the keys in the document must stand in the order of the field
// table. A new setting has to be added here at its matching position.
TEST(SpecTest, RoundTripOfEveryField) {
  EXPECT_EQ(jsonform::Marshal(Spec{}).value_or(""), "{}");
  // Several values are an explicit false, such as emitWarning and admission. They must survive the
  // round trip, which shows that a given false is kept apart from an absent setting.
  const char* doc =
      R"({"rules":[{"name":"a","match":{"resources":{}}}],"applyRules":"One","failurePolicy":)"
      R"("Ignore","validationFailureAction":"Enforce","validationFailureActionOverrides":[)"
      R"({"action":"Audit","namespaces":["dev"]}],"emitWarning":false,"admission":false,)"
      R"("background":true,"schemaValidation":false,"webhookTimeoutSeconds":10,)"
      R"("mutateExistingOnPolicyUpdate":true,"generateExistingOnPolicyUpdate":false,)"
      R"("generateExisting":true,"useServerSideApply":true,"webhookConfiguration":)"
      R"({"failurePolicy":"Fail","timeoutSeconds":5,"matchConditions":[{"name":"n",)"
      R"("expression":"true"}]}})";
  EXPECT_EQ(jsonform::Marshal(Parse(doc)).value_or(""), doc);
}

// Starts with the defaults of empty settings, then covers the order of precedence for the timeout.
TEST(SpecTest, Getters) {
  const Spec empty;
  EXPECT_EQ(empty.GetApplyRules(), "All");
  EXPECT_FALSE(empty.GetWebhookTimeoutSeconds());
  EXPECT_TRUE(empty.AdmissionProcessingEnabled());
  EXPECT_TRUE(empty.BackgroundProcessingEnabled());
  EXPECT_TRUE(empty.GetMatchConditions().empty());
  EXPECT_EQ(Parse(R"({"webhookTimeoutSeconds":10})").GetWebhookTimeoutSeconds(), 10);
  // An empty webhook block must not hide the older field; only a timeout inside the block replaces
  // it, as the next case shows with 3 over 10.
  EXPECT_EQ(
      Parse(R"({"webhookTimeoutSeconds":10,"webhookConfiguration":{}})").GetWebhookTimeoutSeconds(),
      10);
  EXPECT_EQ(Parse(R"({"webhookTimeoutSeconds":10,"webhookConfiguration":{"timeoutSeconds":3}})")
                .GetWebhookTimeoutSeconds(),
            3);
  // A condition list that is present but empty has to behave like none at all.
  const Spec no_conditions = Parse(R"({"webhookConfiguration":{"matchConditions":[]}})");
  EXPECT_FALSE(no_conditions.CustomWebhookMatchConditions());
  EXPECT_TRUE(no_conditions.GetMatchConditions().empty());
  EXPECT_FALSE(Parse(R"({"admission":false})").AdmissionProcessingEnabled());
}

// The two fields hold opposite values, so the result reveals which source was used.
TEST(SpecTest, FailurePolicy) {
  const Spec both = Parse(R"({"failurePolicy":"Ignore","webhookConfiguration":)"
                          R"({"failurePolicy":"Fail"}})");
  // Both contexts carry their toggles explicitly, so the expectations do not rest on what a
  // context without them would give.
  const Context off = WithValue<pkg::toggle::Toggles>(
      Context::Background(), pkg::toggle::kContextKey, std::make_shared<const FixedToggles>(false));
  const Context on = WithValue<pkg::toggle::Toggles>(
      Context::Background(), pkg::toggle::kContextKey, std::make_shared<const FixedToggles>(true));
  // The webhook block says "Fail", so "Ignore" here shows that the toggle is consulted before it.
  // With the toggle off, the same settings give "Fail", the block's value rather than the older
  // field's "Ignore".
  EXPECT_EQ(both.GetFailurePolicy(&on), "Ignore");
  EXPECT_EQ(both.GetFailurePolicy(&off), "Fail");
  EXPECT_EQ(Parse(R"({"failurePolicy":"Ignore"})").GetFailurePolicy(&off), "Ignore");
  // Nothing is set and nothing is forced, which leaves the built-in default.
  EXPECT_EQ(Spec{}.GetFailurePolicy(&off), "Fail");
}

TEST(SpecTest, RuleQueries) {
  // The lower-case spelling has to count as enforcing too, and no rule is needed for the
  // spec-level action to apply.
  EXPECT_TRUE(Parse(R"({"validationFailureAction":"enforce"})").HasValidateEnforce());
  EXPECT_FALSE(Parse(R"({"validationFailureAction":"Audit","rules":[{"name":"a","validate":)"
                     R"({"failureAction":"Audit","message":"m"}}]})")
                   .HasValidateEnforce());
  // One enforcing rule is enough, although the spec-level action is "Audit".
  EXPECT_TRUE(Parse(R"({"validationFailureAction":"Audit","rules":[{"name":"a","validate":)"
                    R"({"failureAction":"Enforce"}}]})")
                  .HasValidateEnforce());
  // The targets key is present but its list is empty. Presence alone makes this a rule for
  // existing resources and excludes it from the standard kind.
  const Spec targets = Parse(R"({"rules":[{"name":"a","mutate":{"targets":[]}}]})");
  EXPECT_TRUE(targets.HasMutate());
  EXPECT_TRUE(targets.HasMutateExisting());
  EXPECT_TRUE(targets.HasMutateOrValidateOrGenerate());
  EXPECT_FALSE(targets.HasMutateStandard());
  // Blocks without content count as no operation, so a query must look inside a block and not just
  // test that it is there.
  const Spec empty_blocks = Parse(R"({"rules":[{"name":"a","mutate":{},"verifyImages":[{}]}]})");
  EXPECT_FALSE(empty_blocks.HasMutate() || empty_blocks.HasMutateExisting() ||
               empty_blocks.HasVerifyImages() || empty_blocks.HasMutateOrValidateOrGenerate());
  // This case and the next swap the two flags: a true on either level wins over an explicit false
  // on the other.
  EXPECT_TRUE(Parse(R"({"mutateExistingOnPolicyUpdate":false,"rules":[{"name":"a","mutate":)"
                    R"({"mutateExistingOnPolicyUpdate":true}}]})")
                  .GetMutateExistingOnPolicyUpdate());
  EXPECT_TRUE(Parse(R"({"mutateExistingOnPolicyUpdate":true,"rules":[{"name":"a","mutate":)"
                    R"({"mutateExistingOnPolicyUpdate":false}}]})")
                  .GetMutateExistingOnPolicyUpdate());
  // The deprecated field alone must not switch generation for existing resources on.
  EXPECT_FALSE(Parse(R"({"generateExistingOnPolicyUpdate":true})").IsGenerateExisting());
  EXPECT_TRUE(Parse(R"({"rules":[{"name":"a","generate":{"generateExisting":true}}]})")
                  .IsGenerateExisting());
  EXPECT_FALSE(Spec{}.HasVerifyImageChecks() || Spec{}.HasVerifyManifests());
}

// Each row gives a document, whether the policy is namespaced, and the full list of errors
// expected. An empty list means that the document must produce no error at all.
TEST(SpecTest, ValidateTable) {
  // Builds the range message for a field below spec; 31 in webhookTimeoutSeconds gives
  // "spec.webhookTimeoutSeconds: Invalid value: 31: the timeout value must be between 1 and 30
  // seconds".
  const auto timeout = [](const char* field, int v) {
    return std::string("spec.") + field + ": Invalid value: " + std::to_string(v) +
           ": the timeout value must be between 1 and 30 seconds";
  };
  struct Case {
    std::string doc;
    bool namespaced;
    std::vector<std::string> want;
  };
  // Both rules are valid in themselves, so the duplicate check further down sees no errors except
  // those about names.
  const std::string rule_a = R"({"name":"a","validate":{"message":"m"}})";
  const std::string rule_b = R"({"name":"b","validate":{"message":"m"}})";
  // The timeout rows probe both edges: 0, 31 and -1 fail, while 1 and 30 pass. The mutate row has
  // three rules: the first lacks targets, the second has one, and the third has an empty block, so
  // it is skipped by the targets check and reported by its own rule validation instead. The last
  // two rows differ only in the namespaced flag.
  for (const Case& c : {
           Case{R"({"webhookTimeoutSeconds":0})", false, {timeout("webhookTimeoutSeconds", 0)}},
           Case{R"({"webhookTimeoutSeconds":31})", false, {timeout("webhookTimeoutSeconds", 31)}},
           Case{R"({"webhookTimeoutSeconds":-1})", false, {timeout("webhookTimeoutSeconds", -1)}},
           Case{R"({"webhookTimeoutSeconds":1})", false, {}},
           Case{R"({"webhookConfiguration":{"timeoutSeconds":30}})", false, {}},
           Case{R"({"webhookTimeoutSeconds":45,"webhookConfiguration":{"timeoutSeconds":45}})",
                false,
                {"spec.webhookTimeoutSeconds: Forbidden: remove the deprecated field and use "
                 "spec.webhookConfiguration.timeoutSeconds instead",
                 timeout("webhookTimeoutSeconds", 45),
                 timeout("webhookConfiguration.timeoutSeconds", 45)}},
           Case{R"({"failurePolicy":"Fail","webhookConfiguration":{"failurePolicy":"Fail"}})",
                false,
                {"spec.failurePolicy: Forbidden: remove the deprecated field and use "
                 "spec.webhookConfiguration.failurePolicy instead"}},
           Case{R"({"generateExistingOnPolicyUpdate":false})",
                false,
                {"spec.generateExistingOnPolicyUpdate: Forbidden: remove the deprecated field and "
                 "use spec.generate[*].generateExisting instead"}},
           Case{R"({"mutateExistingOnPolicyUpdate":true,"rules":[{"name":"a","mutate":)"
                R"({"patchStrategicMerge":{}}},{"name":"b","mutate":{"targets":[{"kind":"K"}]}},)"
                R"({"name":"c","mutate":{}}]})",
                false,
                {"spec.mutateExistingOnPolicyUpdate: Forbidden: rules[0].mutate.targets has to be "
                 "specified when mutateExistingOnPolicyUpdate is set",
                 "spec.rules[2]: Invalid value: {\"match\":{\"resources\":{}},\"mutate\":{},"
                 "\"name\":\"c\"}: No operation defined in the rule 'c'.(supported operations: "
                 "mutate,validate,generate,verifyImages)"}},
           Case{R"({"validationFailureActionOverrides":[{"action":"Audit"}]})",
                true,
                {"spec.validationFailureActionOverrides: Forbidden: Use of "
                 "validationFailureActionOverrides is supported only with ClusterPolicy"}},
           Case{R"({"validationFailureActionOverrides":[{"action":"Audit"}]})", false, {}},
       }) {
    EXPECT_EQ(Texts(Parse(c.doc)
                        .Validate(FieldPath("spec"), c.namespaced, "ns", ClusterResources{})
                        .errors),
              c.want)
        << c.doc;
  }
  // The names run a, b, a, a. The third "a" must be reported as well as the second, and the first
  // must not be.
  const Spec dup =
      Parse(R"({"rules":[)" + rule_a + "," + rule_b + "," + rule_a + "," + rule_a + "]}");
  std::vector<std::string> fields;
  // errors is a data member of the returned temporary, so the loop keeps the whole result alive.
  // Reaching it through a function that returns a reference would not give that guarantee before
  // C++23.
  for (const auto& e : dup.Validate(FieldPath("spec"), false, "", {}).errors) {
    // Leaves the rendered rule value out of the comparison, so this check does not change when the
    // rule's JSON form does.
    fields.push_back(e.field + ": " + e.detail);
  }
  EXPECT_EQ(fields, (std::vector<std::string>{"spec.rules[2].name: Duplicate rule name: 'a'",
                                              "spec.rules[3].name: Duplicate rule name: 'a'"}));
}

// Both faults are present at once, which shows that the annotation error does not stop the name
// check and that it comes first.
TEST(PolicyValidationTest, AnnotationAndName) {
  platform::apimachinery::ObjectMeta meta;
  // Lower-case "all" is the refused spelling; "All" is among the accepted values below.
  meta.annotations[std::string(kPodControllersAnnotation)] = "all";
  meta.name = std::string(62, 'a') + "\xC3\xA9";  // 64 bytes, 63 characters
  const Findings f = ValidatePolicy(meta, Spec{}, false, {});
  EXPECT_EQ(Texts(f.errors),
            (std::vector<std::string>{
                "metadata.annotations: Forbidden: Autogen annotation does not support 'all' "
                "anymore, remove the annotation or set it to a valid value",
                "name: Too long: may not be more than 63 bytes"}));
  // Exactly 63 bytes is still allowed. The name stays valid from here on, so an error in the loop
  // can come only from the annotation.
  meta.name = std::string(63, 'a');
  for (const char* ok : {"All", "none", "Deployment,Job"}) {
    meta.annotations[std::string(kPodControllersAnnotation)] = ok;
    EXPECT_TRUE(ValidatePolicy(meta, Spec{}, false, {}).errors.empty()) << ok;
  }
}

// Having the annotation is not enough: "None" in either spelling tried here counts as not having
// it.
TEST(PolicyValidationTest, AutogenAnnotationQuery) {
  platform::apimachinery::ObjectMeta meta;
  EXPECT_FALSE(HasAutoGenAnnotation(meta));
  // The pairs deduce const char* for the text, so literals of different lengths share one type, as
  // a braced list in a range-for requires.
  for (auto [value, want] : {std::pair{"None", false}, std::pair{"NONE", false},
                             std::pair{"", true}, std::pair{"Deployment", true}}) {
    meta.annotations[std::string(kPodControllersAnnotation)] = value;
    EXPECT_EQ(HasAutoGenAnnotation(meta), want) << value;
  }
}

}  // namespace
}  // namespace velmora::api::velmora::v1
