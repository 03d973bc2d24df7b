/*
 * Covers policy exceptions from JSON input to waiver lookup, validation and creation through the
 * scheme. Most cases parse a short document and compare a result with an expected value, so they
 * depend on the parser as well as on the exception code. The scheme test also samples the cleanup
 * and global context kinds registered with them.
 */
#include "api/velmora/v2beta1/policy_exception.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "api/velmora/v2beta1/cleanup_policy.h"
#include "api/velmora/v2beta1/global_context_entry.h"
#include "api/velmora/v2beta1/policy.h"

namespace velmora::api::velmora::v2beta1 {
namespace {

namespace jsonform = platform::jsonform;

// Keeps the type, path and detail of each error but drops the offending value, so the tables below
// need no JSON dumps of whole match blocks.
std::vector<std::string> Brief(const FieldErrorList& errs) {
  std::vector<std::string> out;
  for (const auto& e : errs) {
    out.push_back(std::string(platform::apimachinery::FieldErrorTypeName(e.type)) + " " + e.field +
                  " " + e.detail);
  }
  return out;
}

PolicyException Read(const std::string& doc) {
  Result<PolicyException> e = jsonform::Parse<PolicyException>(doc);
  EXPECT_TRUE(e) << doc << ": " << e.error().message();
  // After a failed parse the caller gets an empty exception, and the failure recorded above
  // carries the document.
  return e.value_or(PolicyException{});
}

TEST(PolicyExceptionTest, JSONForm) {
  // A default exception still writes its match as an empty object and its exceptions as null,
  // because neither field may be left out.
  EXPECT_EQ(jsonform::Marshal(PolicyException{}).value_or(""),
            R"({"metadata":{"creationTimestamp":null},"spec":{"match":{},"exceptions":null}})");
  // The fields stand in the order the writer uses, since the result is compared as text. The
  // document covers a false background and null rule names, two values that could easily be lost
  // on the way.
  const char* doc =
      R"({"apiVersion":"velmora.io/v2beta1","kind":"PolicyException","metadata":{"name":"e",)"
      R"("namespace":"ns","creationTimestamp":null},"spec":{"background":false,"match":{"any":)"
      R"([{"resources":{"kinds":["Pod"]}}]},"conditions":{"all":[{"key":"a","operator":)"
      R"("Equals","value":"b"}]},"exceptions":[{"policyName":"p","ruleNames":null},)"
      R"({"policyName":"q","ruleNames":["r*"]}],"podSecurity":[{"controlName":"Capabilities",)"
      R"("images":["nginx*"]}]}})";
  const PolicyException e = Read(doc);
  EXPECT_EQ(jsonform::Marshal(e).value_or(""), doc);
  EXPECT_EQ(e.GetKind(), "PolicyException");
  EXPECT_TRUE(e.HasPodSecurity());
  EXPECT_FALSE(e.spec.BackgroundProcessingEnabled());
}

TEST(PolicyExceptionTest, Contains) {
  // Three entries name the policy "p", one has an empty rule list and one has none, so both the
  // search across entries and the lists without patterns are exercised.
  const PolicyException e =
      Read(R"({"spec":{"exceptions":[{"policyName":"p","ruleNames":["check-*"]},{"policyName":"p",)"
           R"("ruleNames":["a"]},{"policyName":"p","ruleNames":["b"]},{"policyName":"empty",)"
           R"("ruleNames":[]},{"policyName":"none"}]}})");
  struct Case {
    const char* policy;
    const char* rule;
    bool want;
  };
  // The pair "p" and "b" is found only in the third entry. "P" fails on case, and "p*" fails
  // because policy names are compared literally, while "check-*" does work as a rule pattern. An
  // empty rule name does not match an empty pattern list.
  for (const Case& c : std::vector<Case>{
           {"p", "check-labels", true},
           {"P", "check-labels", false},
           {"p", "validate", false},
           {"p", "b", true},
           {"p", "a", true},
           {"p*", "a", false},
           {"empty", "", false},
           {"none", "x", false},
           {"", "", false},
       }) {
    EXPECT_EQ(e.Contains(c.policy, c.rule), c.want) << c.policy << "/" << c.rule;
  }
}

TEST(PolicyExceptionTest, PodSecurityAndBackground) {
  // An absent list and an empty one both count as no pod security.
  EXPECT_FALSE(Read(R"({"spec":{}})").HasPodSecurity());
  EXPECT_FALSE(Read(R"({"spec":{"podSecurity":[]}})").HasPodSecurity());
  // Absent background means on, the same as an explicit true.
  EXPECT_TRUE(Read(R"({"spec":{}})").spec.BackgroundProcessingEnabled());
  EXPECT_TRUE(Read(R"({"spec":{"background":true}})").spec.BackgroundProcessingEnabled());
}

TEST(PolicyExceptionTest, Validation) {
  // The role is well formed, so the only error it can cause is the one about user information.
  const std::string roles_match = R"("match":{"any":[{"roles":["ns:r"],"resources":{}}]})";
  const std::string user_info =
      "FieldValueForbidden spec.match.any[0].roles Usage of user info is forbidden";
  struct Case {
    const char* name;
    std::string spec;
    std::vector<std::string> want;
  };
  // Each row holds a name for failure output, the spec as JSON and the errors in the order
  // expected. An empty spec is valid: neither a match nor an exception is required. In the
  // cluster-wide row the namespace filter "a" gives no error, while the malformed role still does.
  const std::vector<Case> cases = {
      {"empty", "{}", {}},
      {"empty exceptions", R"({"exceptions":[]})", {}},
      {"user info in background", "{" + roles_match + "}", {user_info}},
      {"user info with background on", R"({"background":true,)" + roles_match + "}", {user_info}},
      {"user info without background", R"({"background":false,)" + roles_match + "}", {}},
      {"match checks as cluster-wide",
       R"({"background":false,"match":{"any":[{"roles":["bad"],"resources":{"namespaces":)"
       R"(["a"]}}],"all":[{"resources":{}}]}})",
       {"FieldValueInvalid spec.match Can't specify any and all together",
        "FieldValueInvalid spec.match.any[0].roles[0] Role is expected to be in namespace:name "
        "format"}},
      {"policy name",
       R"({"exceptions":[{"policyName":"p"},{"ruleNames":["*"]},{}]})",
       {"FieldValueRequired spec.exceptions[1].policyName An exception requires a policy name",
        "FieldValueRequired spec.exceptions[2].policyName An exception requires a policy name"}},
      {"pod security",
       R"({"exceptions":[{}],"podSecurity":[{"controlName":"Capabilities"}]})",
       {"FieldValueRequired spec.exceptions[0].policyName An exception requires a policy name",
        "FieldValueInvalid spec.podSecurity[0].controlName exclude.images must be specified for "
        "the "
        "container level control"}},
  };
  for (const Case& c : cases) {
    // The spec is wrapped in an otherwise empty document, as validation does not look at metadata.
    EXPECT_EQ(Brief(Read(R"({"spec":)" + c.spec + "}").Validate()), c.want) << c.name;
  }
}

TEST(PolicyExceptionTest, SchemeCreatesTheTypedRecordsOfThisVersion) {
  platform::apimachinery::Scheme scheme;
  // An Error converts to true when it holds a failure, so success is the false case.
  ASSERT_FALSE(AddToScheme(scheme));
  auto exception = scheme.New({"velmora.io", "v2beta1", "PolicyException"});
  ASSERT_TRUE(exception) << exception.error().message();
  // Decoding goes through the generic object interface, and the cast below then shows that the
  // data landed in the typed record.
  ASSERT_FALSE((*exception)->UnmarshalObject(R"({"spec":{"exceptions":[{"policyName":"p"}]}})"));
  auto* typed = dynamic_cast<PolicyException*>(exception->get());
  // Stops the test here on a wrong type, since the next line dereferences the pointer.
  ASSERT_NE(typed, nullptr);
  EXPECT_EQ(typed->spec.exceptions[0].policy_name, "p");
  auto cleanup = scheme.New({"velmora.io", "v2beta1", "ClusterCleanupPolicyList"});
  ASSERT_TRUE(cleanup);
  EXPECT_NE(dynamic_cast<ClusterCleanupPolicyList*>(cleanup->get()), nullptr);
  auto entry = scheme.New({"velmora.io", "v2beta1", "GlobalContextEntry"});
  ASSERT_TRUE(entry);
  EXPECT_NE(dynamic_cast<GlobalContextEntry*>(entry->get()), nullptr);
}

}  // namespace
}  // namespace velmora::api::velmora::v2beta1
