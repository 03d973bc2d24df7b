/*
 * Exercises ClusterPolicy and Policy from JSON text through the shared interface and back to text.
 * The cases cover defaults, kind and scope, deep copies, the life of the "Ready" condition, and
 * the places where the two kinds answer differently for the same document. A full policy then goes
 * through parsing, marshalling and validation in one run, and the last test creates the kinds by
 * name from a scheme.
 */
#include "api/velmora/v1/policy.h"

#include <gtest/gtest.h>

#include <string>

namespace velmora::api::velmora::v1 {
namespace {

namespace jsonform = platform::jsonform;
using platform::apimachinery::Time;

TEST(PolicyTest, FreshPolicyWrittenOut) {
  // An untouched policy still writes metadata with a null creation time, an empty spec and the
  // complete status, since those keys are never omitted.
  const std::string fresh =
      R"({"metadata":{"creationTimestamp":null},"spec":{},"status":{"autogen":{},"rulecount":)"
      R"({"validate":0,"generate":0,"mutate":0,"verifyimages":0},"validatingadmissionpolicy":)"
      R"({"generated":false,"message":""}}})";
  EXPECT_EQ(jsonform::Marshal(ClusterPolicy{}).value_or(""), fresh);
  ClusterPolicy typed;
  typed.type_meta = {"velmora.io/v1", "ClusterPolicy"};
  // substr(1) drops the opening brace of the fresh text, so the expected text is the same document
  // with apiVersion and kind put in front.
  EXPECT_EQ(jsonform::Marshal(typed).value_or(""),
            R"({"apiVersion":"velmora.io/v1","kind":"ClusterPolicy",)" + fresh.substr(1));
}

TEST(PolicyTest, KindScopeAndProcessing) {
  // The document claims another kind and carries a namespace; neither may sway GetKind or
  // IsNamespaced, which answer from the type's tag.
  auto cp = jsonform::Parse<ClusterPolicy>(
      R"({"kind":"Other","metadata":{"name":"x","namespace":"ns"},"spec":{"background":false}})");
  ASSERT_TRUE(cp);
  const PolicyInterface& p = *cp;
  EXPECT_EQ(p.GetKind(), "ClusterPolicy");
  EXPECT_FALSE(p.IsNamespaced());
  // The document leaves admission unset, which reads as true, while background is explicitly
  // false.
  EXPECT_TRUE(p.AdmissionProcessingEnabled());
  EXPECT_FALSE(p.BackgroundProcessingEnabled());
  EXPECT_EQ(p.GetName(), "x");
  const Policy ns_policy;
  EXPECT_EQ(ns_policy.GetKind(), "Policy");
  EXPECT_TRUE(ns_policy.IsNamespaced());

  // Edits made to the copy through the interface must not reach the parsed policy, neither in the
  // spec nor in the metadata.
  std::unique_ptr<PolicyInterface> copy = p.CreateDeepCopy();
  copy->GetSpec().background = true;
  copy->SetName("y");
  EXPECT_EQ(cp->metadata.name, "x");
  EXPECT_FALSE(*cp->spec.background);
  cp->GetSpec().admission = false;
  EXPECT_FALSE(cp->AdmissionProcessingEnabled());
}

TEST(PolicyTest, Readiness) {
  // Two "Ready" conditions are given, "False" before "True". The policy is not ready because the
  // first one decides.
  auto cp = jsonform::Parse<ClusterPolicy>(
      R"({"status":{"conditions":[{"type":"Ready","status":"False","lastTransitionTime":)"
      R"("2024-01-01T00:00:00Z","reason":"","message":""},{"type":"Ready","status":"True",)"
      R"("lastTransitionTime":"2024-01-01T00:00:00Z","reason":"","message":""}]}})");
  ASSERT_TRUE(cp) << cp.error().message();
  EXPECT_FALSE(cp->IsReady());
  PolicyStatus lower;
  // The condition type is compared by exact case, so "ready" does not count.
  lower.conditions.push_back({.type = "ready", .status = "True"});
  EXPECT_FALSE(lower.IsReady());

  PolicyStatus status;
  // Starts with the older flag set, to show that SetReady takes it away.
  status.ready = true;
  const Time t1 = Time::FromUnix(1700000000);
  status.SetReady(true, "m", t1);
  // This tests whether the optional holds anything, not the bool inside; a flag kept as true or as
  // false would both fail here.
  EXPECT_FALSE(status.ready);
  ASSERT_EQ(status.conditions.size(), 1u);
  EXPECT_EQ(status.conditions[0].status, "True");
  EXPECT_EQ(status.conditions[0].reason, "Succeeded");
  EXPECT_EQ(status.conditions[0].message, "m");
  EXPECT_EQ(status.conditions[0].last_transition_time, t1);
  EXPECT_TRUE(status.IsReady());
  // The status stays "True" 100 seconds later, so the transition time remains t1 although the
  // message is replaced.
  status.SetReady(true, "m2", Time::FromUnix(1700000100));
  EXPECT_EQ(status.conditions[0].last_transition_time, t1);
  EXPECT_EQ(status.conditions[0].message, "m2");
  // Here the status flips to "False", and only such a change moves the transition time, now to t3.
  const Time t3 = Time::FromUnix(1700000200);
  status.SetReady(false, "bad", t3);
  EXPECT_EQ(status.conditions[0].status, "False");
  EXPECT_EQ(status.conditions[0].reason, "Failed");
  EXPECT_EQ(status.conditions[0].last_transition_time, t3);
  EXPECT_FALSE(status.IsReady());
}

TEST(PolicyTest, HasMutateOrValidateOrGenerateDependsOnTheKind) {
  // The mutate block has targets but no patch. That makes it non-empty, which satisfies HasMutate
  // on both kinds, yet it is no standard mutate rule, which is what the combined query asks of a
  // Policy.
  const char* doc = R"({"spec":{"rules":[{"name":"a","mutate":{"targets":[{"kind":"K"}]}}]}})";
  auto cp = jsonform::Parse<ClusterPolicy>(doc);
  auto p = jsonform::Parse<Policy>(doc);
  ASSERT_TRUE(cp && p);
  EXPECT_TRUE(cp->HasMutateOrValidateOrGenerate());
  EXPECT_FALSE(p->HasMutateOrValidateOrGenerate());
  EXPECT_TRUE(p->HasMutate());
  const ClusterPolicy empty;
  EXPECT_FALSE(empty.HasMutate() || empty.HasValidate() || empty.HasGenerate() ||
               empty.HasVerifyImages() || empty.HasMutateOrValidateOrGenerate() ||
               empty.HasAutoGenAnnotation());
}

TEST(PolicyTest, NamespacedPolicyRejectsOverrides) {
  // One document is read as both kinds. The overrides are an error only in the namespaced one, and
  // exactly one error shows that nothing else in the document is at fault.
  const char* doc = R"({"metadata":{"name":"p","namespace":"ns"},"spec":{)"
                    R"("validationFailureActionOverrides":[{"action":"Audit"}]}})";
  auto p = jsonform::Parse<Policy>(doc);
  auto cp = jsonform::Parse<ClusterPolicy>(doc);
  ASSERT_TRUE(p && cp);
  const Findings pf = p->Validate({});
  ASSERT_EQ(pf.errors.size(), 1u);
  EXPECT_EQ(pf.errors[0].field, "spec.validationFailureActionOverrides");
  EXPECT_TRUE(cp->Validate({}).errors.empty());
}

// A realistic policy with one rule of each kind reads, validates clean and writes back unchanged.
TEST(PolicyTest, RealisticPolicyRoundTripsAndValidatesClean) {
  // The text is compared byte for byte after the round trip, so its keys stand in the order the
  // writer uses, and it spells out empty objects such as "resources":{} and "clone":{} that the
  // writer emits. A new key that is always written must be added here too.
  const std::string doc =
      R"({"apiVersion":"velmora.io/v1","kind":"ClusterPolicy","metadata":{"name":"best-practices",)"
      R"("creationTimestamp":null,"annotations":{"pod-policies.velmora.io/autogen-controllers":)"
      R"("Deployment,StatefulSet"}},"spec":{"rules":[{"name":"require-labels","match":{"any":[)"
      R"({"resources":{"kinds":["Pod"]}}],"resources":{}},"validate":{"failureAction":"Enforce",)"
      R"("message":"label app is required","pattern":{"metadata":{"labels":{"app":"?*"}}}}},)"
      R"({"name":"add-team","match":{"any":[{"resources":{"kinds":["Pod"],"operations":)"
      R"(["CREATE"]}}],"resources":{}},"mutate":{"patchStrategicMerge":{"metadata":{"labels":)"
      R"({"team":"{{request.object.metadata.namespace}}"}}}}},{"name":"default-netpol",)"
      R"("match":{"any":[{"resources":{"kinds":["Namespace"]}}],"resources":{}},"generate":)"
      R"({"synchronize":true,"apiVersion":"networking.k8s.io/v1","kind":"NetworkPolicy",)"
      R"("namespace":"{{request.object.metadata.name}}","name":"default-deny","data":{"spec":)"
      R"({"podSelector":{},"policyTypes":["Ingress","Egress"]}},"clone":{},"cloneList":{}}},)"
      R"({"name":"signed-images","match":{"any":[{"resources":{"kinds":["Pod"]}}],)"
      R"("resources":{}},"verifyImages":[{"imageReferences":["ghcr.io/acme/*"],"attestors":[)"
      R"({"count":1,"entries":[{"keys":{"publicKeys":"-----BEGIN PUBLIC KEY-----\nMFk\n)"
      R"(-----END PUBLIC KEY-----","signatureAlgorithm":"sha256","rekor":{"url":)"
      R"("https://rekor.example"}}}]}],"mutateDigest":true,"verifyDigest":true,"validate":{},)"
      R"("required":true,"useCache":true}]}],"validationFailureAction":"Audit","background":)"
      R"(true,"webhookConfiguration":{"timeoutSeconds":10}},"status":{"autogen":{},"rulecount":)"
      R"({"validate":1,"generate":1,"mutate":1,"verifyimages":1},"validatingadmissionpolicy":)"
      R"({"generated":false,"message":""}}})";
  auto cp = jsonform::Parse<ClusterPolicy>(doc);
  ASSERT_TRUE(cp) << cp.error().message();
  EXPECT_EQ(jsonform::Marshal(*cp).value_or(""), doc);
  // The argument names the cluster resources known to validation; the generate rule above matches
  // this kind.
  const Findings f = cp->Validate({"Namespace"});
  // The streamed message is evaluated only when the expectation fails, so errors[0] is not touched
  // while the list is empty.
  EXPECT_TRUE(f.errors.empty()) << f.errors[0].Error();
  EXPECT_TRUE(f.warnings.empty());
  EXPECT_TRUE(cp->HasVerifyImages());
  // True because of the autogen-controllers annotation in the document.
  EXPECT_TRUE(cp->HasAutoGenAnnotation());
}

TEST(PolicyTest, SchemeCreatesTheKinds) {
  platform::apimachinery::Scheme scheme;
  // An Error that tests false means success.
  ASSERT_FALSE(AddToScheme(scheme));
  EXPECT_EQ(scheme.KnownKinds("velmora.io", "v1")[0], "ClusterPolicy");
  auto object = scheme.New({"velmora.io", "v1", "ClusterPolicyList"});
  ASSERT_TRUE(object) << object.error().message();
  EXPECT_NE(dynamic_cast<ClusterPolicyList*>(object->get()), nullptr);
  auto policy = scheme.New({"velmora.io", "v1", "Policy"});
  ASSERT_TRUE(policy);
  // The cast goes from the object base to the policy interface of the same record, the step
  // AsPolicy depends on.
  EXPECT_NE(dynamic_cast<PolicyInterface*>(policy->get()), nullptr);
}

}  // namespace
}  // namespace velmora::api::velmora::v1
