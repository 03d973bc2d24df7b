// The expression-based policies as the metric families see them: which kinds can be seen as a
// GenericPolicy, and the four texts that label their series.
#include "pkg/metrics/generic_policy.h"

#include <gtest/gtest.h>

#include <functional>

#include "api/policies.velmora.io/v1alpha1/kinds.h"
#include "api/policies.velmora.io/v1beta1/kinds.h"

namespace velmora::pkg::metrics {
namespace {

namespace v1beta1 = api::policies_velmora_io::v1beta1;

// Builds a policy of kind K named "p" in namespace "team" around the given spec, which must be a
// complete JSON object. A parse failure is reported with its message and yields an empty policy,
// so the remaining cases still run.
template <class K>
K Decode(const std::string& spec) {
  auto policy = platform::jsonform::Parse<K>(
      R"({"metadata":{"name":"p","namespace":"team"},"spec":)" + spec + "}");
  EXPECT_TRUE(policy) << policy.error().message();
  return policy ? *policy : K{};
}

// Every policy kind that implements a family interface is a GenericPolicy; the deleting kinds,
// the exception kind and the kinds of the older version, which implement none, are not.
static_assert(GenericPolicyKind<v1beta1::ValidatingPolicy>);
static_assert(GenericPolicyKind<v1beta1::NamespacedValidatingPolicy>);
static_assert(GenericPolicyKind<v1beta1::ImageValidatingPolicy>);
static_assert(GenericPolicyKind<v1beta1::NamespacedImageValidatingPolicy>);
static_assert(GenericPolicyKind<v1beta1::MutatingPolicy>);
static_assert(GenericPolicyKind<v1beta1::NamespacedMutatingPolicy>);
static_assert(GenericPolicyKind<v1beta1::GeneratingPolicy>);
static_assert(GenericPolicyKind<v1beta1::NamespacedGeneratingPolicy>);
static_assert(!GenericPolicyKind<v1beta1::DeletingPolicy>);
static_assert(!GenericPolicyKind<v1beta1::PolicyException>);
static_assert(!GenericPolicyKind<api::policies_velmora_io::v1alpha1::ValidatingPolicy>);

// One row of the table: the text shown on failure, a function that builds the policy and reads its
// infos, and the expected texts. The function hides the policy kind, so rows of different kinds
// fit in one vector.
struct InfosCase {
  const char* name;
  std::function<CELPolicyInfos()> infos;
  CELPolicyInfos want;
};

// Nothing is decoded here, only when the returned function is called, so a parse failure is
// reported while its case is running.
template <class K>
std::function<CELPolicyInfos()> InfosOf(std::string spec) {
  // The spec is captured by value because the function is called after this one has returned.
  return [spec] {
    // A named variable is needed: the wrapper takes a non-const reference and keeps it, so the
    // policy must live until the infos have been read. The result holds its own strings and can be
    // returned.
    K policy = Decode<K>(spec);
    return GetCELPolicyInfos(AsGenericPolicy(policy));
  };
}

// Covers the defaults as well as the set values: without an evaluation block background is "true"
// and without actions the mode is "Deny", for validating and image-validating kinds. Mutating
// policies follow the background flag but stay at "Audit", and generating policies ignore both.
TEST(GetCELPolicyInfosTest, FamilyBackgroundAndValidationMode) {
  const std::vector<InfosCase> cases{
      {"validating: one Deny among the actions",
       InfosOf<v1beta1::ValidatingPolicy>(R"({
         "validationActions":["Audit","Deny"]})"),
       {"p", "Validating", "true", "Deny"}},
      {"validating: Audit alone",
       InfosOf<v1beta1::ValidatingPolicy>(R"({
         "validationActions":["Audit"]})"),
       {"p", "Validating", "true", "Audit"}},
      {"validating: no actions default to Deny",
       InfosOf<v1beta1::NamespacedValidatingPolicy>("{}"),
       {"p", "Validating", "true", "Deny"}},
      {"validating: lower-case deny is not Deny",
       InfosOf<v1beta1::ValidatingPolicy>(R"({
         "validationActions":["deny","Warn"]})"),
       {"p", "Validating", "true", "Audit"}},
      {"validating: background switched off",
       InfosOf<v1beta1::ValidatingPolicy>(R"({
         "evaluation":{"background":{"enabled":false}}})"),
       {"p", "Validating", "false", "Deny"}},
      {"image-validating: Audit",
       InfosOf<v1beta1::ImageValidatingPolicy>(R"({
         "validationActions":["Audit"]})"),
       {"p", "ImageValidating", "true", "Audit"}},
      {"image-validating: background block without the flag",
       InfosOf<v1beta1::NamespacedImageValidatingPolicy>(R"({"evaluation":{"background":{}}})"),
       {"p", "ImageValidating", "true", "Deny"}},
      {"mutating: background switched off",
       InfosOf<v1beta1::MutatingPolicy>(R"({
         "evaluation":{"background":{"enabled":false}}})"),
       {"p", "Mutating", "false", "Audit"}},
      {"mutating: no evaluation block",
       InfosOf<v1beta1::NamespacedMutatingPolicy>("{}"),
       {"p", "Mutating", "true", "Audit"}},
      {"generating: always background off and Audit",
       InfosOf<v1beta1::GeneratingPolicy>(R"({
         "evaluation":{"synchronize":{"enabled":true}}})"),
       {"p", "Generating", "false", "Audit"}},
  };
  for (const auto& c : cases) {
    const CELPolicyInfos got = c.infos();
    // The fields are compared one by one, so a failure names the case and shows which text
    // differs.
    EXPECT_EQ(got.name, c.want.name) << c.name;
    EXPECT_EQ(got.policy_family, c.want.policy_family) << c.name;
    EXPECT_EQ(got.background_mode, c.want.background_mode) << c.name;
    EXPECT_EQ(got.validation_mode, c.want.validation_mode) << c.name;
  }
}

// A GenericPolicy over an object of no policy family.
class Unfamiliar final : public GenericPolicy {
 public:
  // Both overloads return the metadata of the wrapped object, so a name set through the wrapper is
  // also the object's name.
  platform::apimachinery::ObjectMeta& GetObjectMeta() override { return object_.metadata; }
  const platform::apimachinery::ObjectMeta& GetObjectMeta() const override {
    return object_.metadata;
  }
  // A fixed value that only satisfies the interface; the infos do not depend on the failure
  // policy, the conditions or the variables.
  platform::api::admissionregistration::FailurePolicyType GetFailurePolicy(bool) const override {
    return "Fail";
  }
  const policies::MatchConditionList& GetMatchConditions() const override { return conditions_; }
  platform::api::admissionregistration::MatchResources GetMatchConstraints() const override {
    return {};
  }
  const policies::VariableList& GetVariables() const override { return variables_; }
  const policies::KindObject& Object() const override { return object_; }

 private:
  // A deleting policy implements no family interface, so every cast in CELPolicyInfosOf fails. It
  // cannot go through AsGenericPolicy either, as the concept rejects it, which is why this class
  // implements GenericPolicy by hand.
  v1beta1::DeletingPolicy object_;
  policies::MatchConditionList conditions_;
  policies::VariableList variables_;
};

// Pins the fallback: an unknown object is no error, it yields an empty family with the default
// background and mode.
TEST(GetCELPolicyInfosTest, APolicyOfNoFamilyHasNoFamilyText) {
  Unfamiliar policy;
  policy.SetName("cleanup");
  const CELPolicyInfos got = GetCELPolicyInfos(policy);
  EXPECT_EQ(got.name, "cleanup");
  EXPECT_EQ(got.policy_family, "");
  EXPECT_EQ(got.background_mode, "false");
  EXPECT_EQ(got.validation_mode, "Audit");
}

TEST(GenericPolicyOfTest, ReadsAndWritesThePolicyItself) {
  // Every part the wrapper forwards has a recognisable value here, so an accessor that returned a
  // default or another part would be noticed.
  auto policy = Decode<v1beta1::MutatingPolicy>(R"({"failurePolicy":"Ignore",
      "matchConditions":[{"name":"c","expression":"true"}],
      "variables":[{"name":"v","expression":"1"}],
      "matchConstraints":{"resourceRules":[{"operations":["CREATE"],"apiGroups":[""],
        "apiVersions":["v1"],"resources":["pods"]}]}})");
  auto generic = AsGenericPolicy(policy);
  // Written through the wrapper and read back from the policy, which shows that the wrapper refers
  // to the policy and holds no copy.
  generic.SetNamespace("other");
  EXPECT_EQ(policy.metadata.namespace_, "other");
  EXPECT_EQ(generic.GetFailurePolicy(false), "Ignore");
  ASSERT_EQ(generic.GetMatchConditions().size(), 1u);
  EXPECT_EQ(generic.GetMatchConditions()[0].name, "c");
  ASSERT_EQ(generic.GetVariables().size(), 1u);
  EXPECT_EQ(generic.GetMatchConstraints().resource_rules.size(), 1u);
  // Addresses are compared, as an equal copy would not do. The cast takes the policy to the same
  // base class, so both pointers refer to the same subobject.
  EXPECT_EQ(&generic.Object(), static_cast<const policies::KindObject*>(&policy));

  // Generation never blocks admission, whatever the policy asks.
  auto generating = Decode<v1beta1::GeneratingPolicy>("{}");
  EXPECT_EQ(AsGenericPolicy(generating).GetFailurePolicy(false), "Ignore");
}

}  // namespace
}  // namespace velmora::pkg::metrics
