/*
 * Checks the JSON codecs of the four admission policy kinds through Parse and Marshal. Round trips
 * cover full and sparse records, another test pins the keys written for empty records, and the
 * last looks at the error for a value of the wrong type. Written texts are compared byte for byte,
 * so key order and the choice between leaving out and writing an empty field are both under test.
 */
#include <gtest/gtest.h>

#include "platform/api/admissionregistration/json.h"

namespace velmora::platform::api::admissionregistration {
namespace {

// Each text is in the written form (keys in field order, empty fields left out), so reading it
// and writing it again must give the same bytes.
template <class T>
void ExpectRoundTrip(const std::string& text) {
  Result<T> read = Parse<T>(text);
  // A failed ASSERT returns from this helper only, not from the calling test, which goes on with
  // its next round trip.
  ASSERT_TRUE(read) << read.error().message();
  Result<std::string> written = Marshal(*read);
  ASSERT_TRUE(written) << written.error().message();
  EXPECT_EQ(*written, text);
}

TEST(AdmissionRegistrationTest, ValidatingPolicyRoundTrip) {
  // Rule keys such as "operations", "apiGroups" and "resourceNames" stand side by side in one
  // object because the nested rule records are inlined.
  ExpectRoundTrip<ValidatingAdmissionPolicy>(
      R"({"apiVersion":"admissionregistration.k8s.io/v1","kind":"ValidatingAdmissionPolicy",)"
      R"("metadata":{"name":"p","creationTimestamp":null},"spec":{"paramKind":{"apiVersion":"v1",)"
      R"("kind":"ConfigMap"},"matchConstraints":{"namespaceSelector":{"matchLabels":{"a":"b"}},)"
      R"("resourceRules":[{"resourceNames":["x"],"operations":["CREATE","UPDATE"],)"
      R"("apiGroups":[""],"apiVersions":["v1"],"resources":["pods"],"scope":"Namespaced"}],)"
      R"("excludeResourceRules":[{"operations":["*"],"resources":["secrets"]}],)"
      R"("matchPolicy":"Equivalent"},"validations":[{"expression":"true","message":"m",)"
      R"("reason":"Forbidden","messageExpression":"'x'"}],"failurePolicy":"Fail",)"
      R"("auditAnnotations":[{"key":"k","valueExpression":"'v'"}],)"
      R"("matchConditions":[{"name":"c","expression":"true"}],)"
      R"("variables":[{"name":"v","expression":"1"}]},"status":{"observedGeneration":2,)"
      R"("typeChecking":{"expressionWarnings":[{"fieldRef":"spec","warning":"w"}]}}})");
}

TEST(AdmissionRegistrationTest, BindingsAndMutatingPolicyRoundTrip) {
  // The empty "selector" and "matchResources" objects must come back as {}: an optional set to an
  // empty record differs from one that is not set.
  ExpectRoundTrip<ValidatingAdmissionPolicyBinding>(
      R"({"metadata":{"creationTimestamp":null},"spec":{"policyName":"p","paramRef":{"name":"n",)"
      R"("namespace":"ns","selector":{},"parameterNotFoundAction":"Deny"},)"
      R"("matchResources":{},"validationActions":["Deny","Audit"]}})");
  ExpectRoundTrip<MutatingAdmissionPolicy>(
      R"({"metadata":{"creationTimestamp":null},"spec":{"mutations":[{"patchType":"JSONPatch",)"
      R"("jsonPatch":{"expression":"[]"}},{"patchType":"ApplyConfiguration",)"
      R"("applyConfiguration":{"expression":"Object{}"}}],"reinvocationPolicy":"IfNeeded"}})");
  ExpectRoundTrip<MutatingAdmissionPolicyBinding>(
      R"({"metadata":{"creationTimestamp":null},"spec":{"policyName":"p"}})");
}

TEST(AdmissionRegistrationTest, EmptyRecordsKeepRequiredKeys) {
  Result<std::string> written = Marshal(ValidatingAdmissionPolicy{});
  ASSERT_TRUE(written);
  EXPECT_EQ(*written, R"({"metadata":{"creationTimestamp":null},"spec":{},"status":{}})");
  ValidatingAdmissionPolicy policy;
  // One default element makes each list non-empty, so the list is written and its required keys
  // show up with empty strings, while "message" and the other optional keys stay out.
  policy.spec.validations.emplace_back();
  policy.spec.audit_annotations.emplace_back();
  written = Marshal(policy);
  ASSERT_TRUE(written);
  EXPECT_EQ(*written,
            R"({"metadata":{"creationTimestamp":null},"spec":{"validations":[{"expression":""}],)"
            R"("auditAnnotations":[{"key":"","valueExpression":""}]},"status":{}})");
}

TEST(AdmissionRegistrationTest, WrongTypeNamesTheField) {
  Result<ValidatingAdmissionPolicy> read =
      Parse<ValidatingAdmissionPolicy>(R"({"spec":{"validations":[{"expression":1}]}})");
  ASSERT_FALSE(read);
  // Only the field name is looked for, so the rest of the message may change freely.
  EXPECT_NE(read.error().message().find("expression"), std::string::npos) << read.error().message();
}

}  // namespace
}  // namespace velmora::platform::api::admissionregistration
