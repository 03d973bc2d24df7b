/*
 * Tests the v1alpha1 policy records through their public behaviour: condition updates, spec
 * getters with their defaults, JSON forms, exception validation and scheme registration. Most JSON
 * checks compare exact text through the Write and Read helpers, so they fix key order and the
 * difference between an absent key, null and an empty value. Round-trip tests read a text, write
 * it back and expect the same text, then query the parsed record. Each test builds its own records
 * and schemes, so none depends on another having run.
 */
#include <gtest/gtest.h>

#include "api/policies.velmora.io/v1alpha1/fields.h"
#include "api/policies.velmora.io/v1alpha1/kinds.h"

namespace velmora::api::policies_velmora_io::v1alpha1 {
namespace {

using platform::apimachinery::FieldError;
using platform::apimachinery::FieldErrorType;
using platform::apimachinery::FieldPath;

// Reports a marshalling failure without stopping the test, since the fatal ASSERT macros cannot be
// used in a function that returns a value. The caller then gets "" and its own comparison usually
// fails as well.
template <class T>
std::string Write(const T& value) {
  Result<std::string> text = platform::jsonform::Marshal(value);
  EXPECT_TRUE(text) << text.error().message();
  return text.value_or("");
}

// On a parse failure this records the error and returns a default record, so later checks in the
// calling test still run, against defaults.
template <class T>
T Read(std::string_view text) {
  Result<T> read = platform::jsonform::Parse<T>(text);
  EXPECT_TRUE(read) << read.error().message();
  return read.value_or(T{});
}

// ---- conditions and status

TEST(ConditionStatusTest, ReadyOnlyFromTheFlag) {
  ConditionStatus status;
  // Adding a "Ready" condition with status "True" leaves the ready flag unset. IsReady looks at
  // the flag alone, so an unset flag and an explicit false both read as not ready.
  status.SetReadyByCondition("Ready", "True", "ok");
  EXPECT_FALSE(status.IsReady());
  status.ready = false;
  EXPECT_FALSE(status.IsReady());
  status.ready = true;
  EXPECT_TRUE(status.IsReady());
}

TEST(ConditionStatusTest, ReasonFollowsExactTrue) {
  // The comparison is case-sensitive: only "True" gives "Succeeded", while lower-case "true" gives
  // "Failed" just as "Unknown" does.
  for (auto [status, reason] : std::vector<std::pair<std::string, std::string>>{
           {"True", "Succeeded"}, {"False", "Failed"}, {"Unknown", "Failed"}, {"true", "Failed"}}) {
    ConditionStatus cs;
    cs.SetReadyByCondition("RBACPermissionsGranted", status, "m");
    ASSERT_EQ(cs.conditions.size(), 1u);
    EXPECT_EQ(cs.conditions[0].reason, reason) << status;
    EXPECT_EQ(cs.conditions[0].observed_generation, 0);
    // Recording a condition touches neither the ready flag nor the summary message; the text "m"
    // goes to the condition alone.
    EXPECT_FALSE(cs.ready.has_value());
    EXPECT_EQ(cs.message, "");
  }
}

TEST(ConditionStatusTest, SameTypeKeepsOneConditionAndItsTime) {
  ConditionStatus cs;
  // The stored transition time has whole seconds, so the 123456789 nanoseconds given here are
  // dropped.
  const Time first = Time::FromUnix(1700000000, 123456789);
  cs.SetReadyByCondition("Ready", "True", "a", first);
  EXPECT_EQ(cs.conditions[0].last_transition_time, Time::FromUnix(1700000000));
  // The status stays "True", so the time 100 seconds later is ignored and the first transition
  // time is kept, while the message still changes from "a" to "b".
  cs.SetReadyByCondition("Ready", "True", "b", Time::FromUnix(1700000100));
  ASSERT_EQ(cs.conditions.size(), 1u);
  EXPECT_EQ(cs.conditions[0].last_transition_time, Time::FromUnix(1700000000));
  EXPECT_EQ(cs.conditions[0].message, "b");
  // Moving from "True" to "False" is a real transition: the time becomes 1700000200, again without
  // its 5 nanoseconds, and the reason changes with it.
  cs.SetReadyByCondition("Ready", "False", "c", Time::FromUnix(1700000200, 5));
  EXPECT_EQ(cs.conditions[0].last_transition_time, Time::FromUnix(1700000200));
  EXPECT_EQ(cs.conditions[0].reason, "Failed");
}

TEST(StatusJSONTest, AlwaysWrittenFields) {
  // A zero time is written as null rather than left out, and the empty condition message is
  // written too, whereas the unset ready flag and the absent conditions have no key.
  EXPECT_EQ(Write(DeletingPolicyStatus{}),
            R"({"conditionStatus":{"message":""},"lastExecutionTime":null})");
  EXPECT_EQ(Write(ValidatingPolicyStatus{}),
            R"({"conditionStatus":{"message":""},"autogen":{},"generated":false})");
  EXPECT_EQ(Write(GeneratingPolicyStatus{}), R"({"conditionStatus":{"message":""}})");
  ValidatingPolicyStatus status;
  // The empty first field of the target has no key in the output, and the spec of the "pods"
  // entry, never set here, appears as null.
  status.autogen.configs["pods"].targets.push_back(Target{"", "v1", "pods", "Pod"});
  EXPECT_EQ(
      Write(status),
      R"({"conditionStatus":{"message":""},"autogen":{"configs":{"pods":{"targets":)"
      R"([{"version":"v1","resource":"pods","kind":"Pod"}],"spec":null}}},"generated":false})");
}

TEST(KindJSONTest, FreshKindsWriteSpecAndStatus) {
  // Type metadata is inlined and empty in a fresh object, so neither apiVersion nor kind appears.
  // Spec and status are written even when they hold only defaults.
  EXPECT_EQ(*ValidatingPolicy{}.MarshalObject(),
            R"({"metadata":{"creationTimestamp":null},"spec":{},"status":{"conditionStatus":)"
            R"({"message":""},"autogen":{},"generated":false}})");
  // An exception has NoStatus as its status type, so its field list has no status key at all; its
  // unset policyRefs is written as null.
  EXPECT_EQ(*PolicyException{}.MarshalObject(),
            R"({"metadata":{"creationTimestamp":null},"spec":{"policyRefs":null}})");
  // List metadata has no creationTimestamp, unlike the metadata of the item inside, where the zero
  // time shows as null.
  ValidatingPolicyList list;
  list.items.emplace_back().metadata.name = "a";
  EXPECT_EQ(*list.MarshalObject(),
            R"({"metadata":{},"items":[{"metadata":{"name":"a","creationTimestamp":null},)"
            R"("spec":{},"status":{"conditionStatus":{"message":""},"autogen":{},)"
            R"("generated":false}}]})");
}

// ---- getters

TEST(ValidatingSpecTest, Defaults) {
  ValidatingPolicySpec spec;
  EXPECT_TRUE(spec.AdmissionEnabled());
  EXPECT_TRUE(spec.BackgroundEnabled());
  EXPECT_EQ(spec.EvaluationMode(), "Kubernetes");
  EXPECT_FALSE(spec.GenerateValidatingAdmissionPolicyEnabled());

  // An evaluation block that is present but has an empty mode must still fall back to
  // "Kubernetes".
  spec.evaluation_configuration.emplace();
  EXPECT_EQ(spec.EvaluationMode(), "Kubernetes");
  spec.evaluation_configuration->background.emplace();  // present, enabled unset
  EXPECT_TRUE(spec.BackgroundEnabled());
  spec.evaluation_configuration->background->enabled = false;
  EXPECT_FALSE(spec.BackgroundEnabled());
  spec.evaluation_configuration->mode = "JSON";
  EXPECT_EQ(spec.EvaluationMode(), "JSON");

  // An autogen block alone does not switch generation on; the nested validating admission policy
  // setting must be present and enabled.
  spec.autogen_configuration.emplace();
  EXPECT_FALSE(spec.GenerateValidatingAdmissionPolicyEnabled());
  spec.autogen_configuration->validating_admission_policy.emplace().enabled = true;
  EXPECT_TRUE(spec.GenerateValidatingAdmissionPolicyEnabled());
}

TEST(ValidatingSpecTest, ValidationActions) {
  ValidatingPolicySpec spec;
  std::vector<std::string> actions = spec.ValidationActions();
  EXPECT_EQ(actions, std::vector<std::string>{"Deny"});
  // The getter returns its own vector, so appending "Warn" must not write the default or the
  // addition back into the spec, whose list stays nil.
  actions.push_back("Warn");
  EXPECT_TRUE(spec.validation_action.is_nil());
  // An empty list that is not nil counts as unset too and yields "Deny". Once the list has entries
  // they replace the default instead of adding to it, as "Audit" and "Warn" show below.
  spec.validation_action = Slice<std::string>::Empty();
  EXPECT_EQ(spec.ValidationActions(), std::vector<std::string>{"Deny"});
  spec.validation_action = {"Audit", "Warn"};
  EXPECT_EQ(spec.ValidationActions(), (std::vector<std::string>{"Audit", "Warn"}));
  ImageValidatingPolicySpec image;
  EXPECT_EQ(image.ValidationActions(), std::vector<std::string>{"Deny"});
  EXPECT_TRUE(image.AdmissionEnabled());
  EXPECT_EQ(image.EvaluationMode(), "Kubernetes");
}

TEST(MutatingSpecTest, DefaultsAndReinvocation) {
  // With nothing configured, admission and background processing are on, while mutating existing
  // resources and generating an admission policy must be asked for.
  MutatingPolicySpec spec;
  EXPECT_TRUE(spec.AdmissionEnabled());
  EXPECT_TRUE(spec.BackgroundEnabled());
  EXPECT_FALSE(spec.MutateExistingEnabled());
  EXPECT_FALSE(spec.GenerateMutatingAdmissionPolicyEnabled());
  EXPECT_EQ(spec.EvaluationMode(), "Kubernetes");
  EXPECT_EQ(spec.GetReinvocationPolicy(), "Never");
  spec.reinvocation_policy = "IfNeeded";
  EXPECT_EQ(spec.GetReinvocationPolicy(), "IfNeeded");
  spec.evaluation_configuration.emplace().mutate_existing.emplace().enabled = true;
  EXPECT_TRUE(spec.MutateExistingEnabled());
}

TEST(MutatingSpecTest, SetMatchConstraintsCopiesRuleLists) {
  MutatingPolicySpec spec;
  admissionregistration::MatchResources match;
  // Both lists are empty but not nil, because the copy has to keep that difference: nil and empty
  // lists can be written differently in JSON.
  match.resource_rules = Slice<admissionregistration::NamedRuleWithOperations>::Empty();
  match.exclude_resource_rules = Slice<admissionregistration::NamedRuleWithOperations>::Empty();
  match.match_policy = "Exact";
  spec.SetMatchConstraints(match);
  ASSERT_TRUE(spec.match_constraints);
  EXPECT_FALSE(spec.match_constraints->resource_rules.is_nil());
  EXPECT_TRUE(spec.match_constraints->resource_rules.empty());
  // Growing the caller's list after the call shows that the spec holds a separate copy; its own
  // list must still be empty.
  match.resource_rules.emplace_back().resource_names = {"x"};
  EXPECT_TRUE(spec.match_constraints->resource_rules.empty());
  EXPECT_EQ(spec.match_constraints->match_policy, "Exact");
}

TEST(GeneratingSpecTest, Switches) {
  // Only synchronisation is set, which shows that the switches are independent: the other two
  // generating switches stay off and admission stays on by default.
  GeneratingPolicySpec spec =
      Read<GeneratingPolicySpec>(R"({"evaluation":{"synchronize":{"enabled":true}}})");
  EXPECT_TRUE(spec.SynchronizationEnabled());
  EXPECT_FALSE(spec.GenerateExistingEnabled());
  EXPECT_FALSE(spec.OrphanDownstreamOnPolicyDeleteEnabled());
  EXPECT_TRUE(spec.AdmissionEnabled());
  // A nil generate list is written as null and an empty schedule as "", while the other unset
  // fields of both specs leave no key.
  EXPECT_EQ(Write(GeneratingPolicySpec{}), R"({"generate":null})");
  EXPECT_EQ(Write(DeletingPolicySpec{}), R"({"schedule":""})");
}

// ---- image-validating records

TEST(ImageValidatingSpecTest, AlwaysWrittenKeys) {
  // Seven keys appear even in an empty spec. Unset optionals and nil lists among them become null,
  // and the validation configurations become an empty object.
  EXPECT_EQ(Write(ImageValidatingPolicySpec{}),
            R"({"matchConstraints":null,"failurePolicy":null,"validationConfigurations":{},)"
            R"("matchImageReferences":null,"attestors":null,"attestations":null,)"
            R"("validations":null})");
}

TEST(ImageValidatingSpecTest, RoundTrip) {
  // The keys must stand in the order the writer emits them, because the result is compared as
  // text. Explicit false values such as "required":false and the empty "root":{} must also
  // survive, as must the capital letter in "PullSecrets".
  const std::string text =
      R"({"matchConstraints":{"resourceRules":[{"operations":["CREATE"],"apiGroups":[""],)"
      R"("apiVersions":["v1"],"resources":["pods"]}]},"failurePolicy":"Ignore",)"
      R"("validationActions":["Audit"],"validationConfigurations":{"mutateDigest":true,)"
      R"("required":false},"matchImageReferences":[{"glob":"ghcr.io/*"},{"expression":"true"}],)"
      R"("credentials":{"allowInsecureRegistry":true,"providers":["default"],"secrets":["s"]},)"
      R"("images":[{"name":"c","expression":"object.spec.containers"}],)"
      R"("attestors":[{"name":"a","cosign":{"key":{"data":"K","hashAlgorithm":"sha256"},)"
      R"("keyless":{"identities":[{"issuer":"i","subjectRegExp":".*"}],"roots":"R"},)"
      R"("certificate":{"cert":{"value":"C"},"certChain":{"expression":"x"}},)"
      R"("source":{"repository":"r","PullSecrets":[{"name":"p"}],"tagPrefix":"t"},)"
      R"("ctlog":{"url":"u","insecureIgnoreSCT":true},"tuf":{"root":{},"mirror":"m"},)"
      R"("annotations":{"a":"1","b":"2"}},"notary":{"certs":{"value":"N"}}}],)"
      R"("attestations":[{"name":"sbom","referrer":{"type":"t"}},{"name":"p","intoto":)"
      R"({"type":"slsa"}}],"validations":[{"expression":"true"}],)"
      R"("webhookConfiguration":{"timeoutSeconds":10},"evaluation":{"mode":"Kubernetes",)"
      R"("admission":{"enabled":false}},"autogen":{"podControllers":{"controllers":["Job"]}}})";
  ImageValidatingPolicySpec spec = Read<ImageValidatingPolicySpec>(text);
  EXPECT_EQ(Write(spec), text);
  ASSERT_EQ(spec.attestors.size(), 1u);
  // One attestor may carry both cosign and notary settings, so the two checks do not exclude each
  // other. GetKey returns the attestor's name "a", not the cosign key data "K".
  EXPECT_TRUE(spec.attestors[0].IsCosign());
  EXPECT_TRUE(spec.attestors[0].IsNotary());
  EXPECT_EQ(spec.attestors[0].GetKey(), "a");
  EXPECT_TRUE(spec.attestations[0].IsReferrer());
  EXPECT_FALSE(spec.attestations[0].IsInToto());
  EXPECT_TRUE(spec.attestations[1].IsInToto());
  EXPECT_FALSE(spec.AdmissionEnabled());
}

TEST(MutatingSpecTest, RoundTripWithInlineTargetConstraints) {
  // The namespaceSelector and resourceRules keys sit directly beside expression, with no nested
  // object around them, although the record holds them in match_resources. The absent
  // matchConstraints must stay absent here, whereas the image-validating spec writes it as null.
  const std::string text =
      R"({"failurePolicy":"Fail","matchConditions":[{"name":"m","expression":"true"}],)"
      R"("variables":[{"name":"v","expression":"1"}],"autogen":{"mutatingAdmissionPolicy":)"
      R"({"enabled":true}},"targetMatchConstraints":{"expression":"true",)"
      R"("namespaceSelector":{"matchLabels":{"a":"b"}},"resourceRules":[{"resources":)"
      R"(["configmaps"]}]},"mutations":[{"patchType":"ApplyConfiguration",)"
      R"("applyConfiguration":{"expression":"Object{}"}}],"evaluation":{"mutateExisting":)"
      R"({"enabled":true}},"reinvocationPolicy":"IfNeeded"})";
  MutatingPolicySpec spec = Read<MutatingPolicySpec>(text);
  EXPECT_EQ(Write(spec), text);
  ASSERT_TRUE(spec.target_match_constraints);
  EXPECT_EQ(spec.target_match_constraints->expression, "true");
  EXPECT_TRUE(spec.target_match_constraints->match_resources.namespace_selector);
  EXPECT_TRUE(spec.GenerateMutatingAdmissionPolicyEnabled());
}

// ---- exceptions

struct ExceptionCase {
  // The spec is JSON text, so a case can tell an absent list from an empty one. The wanted errors
  // are compared in order, and an empty list means the spec is valid.
  const char* name;
  const char* spec;
  std::vector<FieldError> want;
};

TEST(PolicyExceptionTest, Validate) {
  using platform::apimachinery::FieldInvalid;
  const FieldPath spec("spec");
  // Absent refs report null as the bad value and an empty list reports [], with the same message.
  // Indexes count from zero: in the case with three refs the last one lacks its kind, so the path
  // is policyRefs[2].kind. When name and kind are both empty, the name error comes first.
  const std::vector<ExceptionCase> cases = {
      {"absent refs",
       R"({})",
       {FieldInvalid(spec.Child("policyRefs"), nullptr, "must specify at least one policy ref")}},
      {"empty refs",
       R"({"policyRefs":[]})",
       {FieldInvalid(spec.Child("policyRefs"), nlohmann::json::array(),
                     "must specify at least one policy ref")}},
      {"both fields empty at 1",
       R"({"policyRefs":[{"name":"a","kind":"K"},{}]})",
       {FieldInvalid(FieldPath("spec.policyRefs[1].name"), "", "must specify policy name"),
        FieldInvalid(FieldPath("spec.policyRefs[1].kind"), "", "must specify policy kind")}},
      {"one kind missing",
       R"({"policyRefs":[{"name":"a","kind":"K"},{"name":"b","kind":"K"},{"name":"c"}]})",
       {FieldInvalid(FieldPath("spec.policyRefs[2].kind"), "", "must specify policy kind")}},
      {"other fields never fail",
       R"({"policyRefs":[{"name":"a","kind":"K"}],"matchConditions":[{"name":"","expression":""}],)"
       R"("images":[""],"allowedValues":[],"reportResult":"?"})",
       {}},
  };
  for (const ExceptionCase& c : cases) {
    PolicyExceptionSpec exception = Read<PolicyExceptionSpec>(c.spec);
    EXPECT_EQ(exception.Validate(spec), c.want) << c.name;
  }
}

TEST(PolicyExceptionTest, RoundTrip) {
  // The text includes "creationTimestamp":null because the writer always emits it; without it the
  // comparison after the round trip would fail.
  const std::string text =
      R"({"apiVersion":"policies.velmora.io/v1alpha1","kind":"PolicyException","metadata":)"
      R"({"name":"e","namespace":"ns","creationTimestamp":null},"spec":{"policyRefs":[{"name":)"
      R"("p","kind":"ValidatingPolicy"}],"images":["ghcr.io/*"],"allowedValues":["x"],)"
      R"("reportResult":"skip"}})";
  PolicyException exception;
  // An Error tests true when it holds a failure, so ASSERT_FALSE here means that the text was read
  // successfully.
  ASSERT_FALSE(exception.UnmarshalObject(text));
  EXPECT_EQ(*exception.MarshalObject(), text);
  EXPECT_EQ(exception.GetKind(), "PolicyException");
  EXPECT_EQ(exception.GetNamespace(), "ns");
}

// ---- registration

TEST(RegistrationTest, KindsInOrder) {
  platform::apimachinery::Scheme scheme;
  ASSERT_FALSE(AddToScheme(scheme));
  // Each kind is followed directly by its list kind, in the row order of kinds.def. The seven
  // shared kinds from WatchEvent on come last because AddToGroupVersion runs after the rows, which
  // gives 19 names in all.
  std::vector<std::string> want = {
      "DeletingPolicy",       "DeletingPolicyList",    "GeneratingPolicy",
      "GeneratingPolicyList", "ImageValidatingPolicy", "ImageValidatingPolicyList",
      "MutatingPolicy",       "MutatingPolicyList",    "PolicyException",
      "PolicyExceptionList",  "ValidatingPolicy",      "ValidatingPolicyList",
      "WatchEvent",           "ListOptions",           "GetOptions",
      "DeleteOptions",        "CreateOptions",         "UpdateOptions",
      "PatchOptions"};
  EXPECT_EQ(scheme.KnownKinds("policies.velmora.io", "v1alpha1"), want);
  Result<std::unique_ptr<platform::apimachinery::Object>> made =
      scheme.New({"policies.velmora.io", "v1alpha1", "MutatingPolicy"});
  ASSERT_TRUE(made);
  EXPECT_NE(dynamic_cast<MutatingPolicy*>(made->get()), nullptr);
  // GetObjectKind reads the type metadata, which is empty in a default-constructed kind, so this
  // shows that the scheme fills it in when it creates an object.
  EXPECT_EQ((*made)->GetObjectKind().kind, "MutatingPolicy");

  // A fresh scheme is used so that Install is compared with AddToScheme on equal terms, without
  // registering the same kinds twice in one scheme.
  platform::apimachinery::Scheme second;
  ASSERT_FALSE(Install(second));
  EXPECT_EQ(second.Registered(), scheme.Registered());
}

}  // namespace
}  // namespace velmora::api::policies_velmora_io::v1alpha1
