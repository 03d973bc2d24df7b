// The holders over every policy family and exception kind, and the admission-policy data.
#include "pkg/engine/api/generic_policy.h"

#include <gtest/gtest.h>

#include <functional>

namespace velmora::pkg::engine::api {
namespace {

namespace ar = platform::api::admissionregistration;

// The names of the accessors that yield something.
std::vector<std::string> Yielding(const GenericPolicy& p) {
  // Table order is part of the result: names come out in this sequence, and the expected lists
  // below are compared element by element. AsObject is absent because it returns an any rather
  // than a pointer that may be null.
  const std::pair<const char*, bool> accessors[] = {
      {"AsCleanupPolicy", p.AsCleanupPolicy() != nullptr},
      {"AsDeletingPolicy", p.AsDeletingPolicy() != nullptr},
      {"AsGeneratingPolicy", p.AsGeneratingPolicy() != nullptr},
      {"AsGeneratingPolicyLike", p.AsGeneratingPolicyLike() != nullptr},
      {"AsImageValidatingPolicy", p.AsImageValidatingPolicy() != nullptr},
      {"AsImageValidatingPolicyLike", p.AsImageValidatingPolicyLike() != nullptr},
      {"AsVelmoraPolicy", p.AsVelmoraPolicy() != nullptr},
      {"AsMutatingAdmissionPolicy", p.AsMutatingAdmissionPolicy() != nullptr},
      {"AsMutatingPolicy", p.AsMutatingPolicy() != nullptr},
      {"AsMutatingPolicyLike", p.AsMutatingPolicyLike() != nullptr},
      {"AsNamespacedGeneratingPolicy", p.AsNamespacedGeneratingPolicy() != nullptr},
      {"AsNamespacedImageValidatingPolicy", p.AsNamespacedImageValidatingPolicy() != nullptr},
      {"AsNamespacedMutatingPolicy", p.AsNamespacedMutatingPolicy() != nullptr},
      {"AsNamespacedValidatingPolicy", p.AsNamespacedValidatingPolicy() != nullptr},
      {"AsValidatingAdmissionPolicy", p.AsValidatingAdmissionPolicy() != nullptr},
      {"AsValidatingPolicy", p.AsValidatingPolicy() != nullptr},
      {"AsValidatingPolicyLike", p.AsValidatingPolicyLike() != nullptr},
  };
  std::vector<std::string> out;
  for (const auto& [name, yields] : accessors) {
    if (yields) {
      out.push_back(name);
    }
  }
  return out;
}

// Names the policy before handing it over, so a test can check that the name is readable through
// the holder. It needs a direct metadata member, which is why the admission data are prepared
// separately.
template <class T>
std::shared_ptr<GenericPolicy> Hold(std::shared_ptr<T> policy) {
  policy->metadata.name = "held";
  return NewGenericPolicy(std::move(policy));
}

// Runs each policy kind through its holder and checks the full set of accessors that answer, so an
// accessor that wrongly yields something fails as surely as one that wrongly yields null.
TEST(GenericPolicyTest, EachFamilyAnswersThroughItsOwnAccessors) {
  auto vap = std::make_shared<ValidatingAdmissionPolicyData>(
      std::make_shared<ar::ValidatingAdmissionPolicy>());
  // Admission data keep their metadata in the definition, so the name is set there instead of
  // through Hold.
  vap->GetDefinition()->metadata.name = "held";
  auto map = std::make_shared<MutatingAdmissionPolicyData>(
      std::make_shared<ar::MutatingAdmissionPolicy>());
  map->GetDefinition()->metadata.name = "held";
  using V = std::vector<std::string>;
  // One held policy with the identity it must report; yielding lists the accessor names in the
  // order Yielding produces them.
  struct Case {
    std::shared_ptr<GenericPolicy> holder;
    std::string api_version, kind;
    bool namespaced;
    V yielding;
  };
  // Generating, image validating, mutating and validating kinds answer twice: through the accessor
  // for their exact type and through the Like accessor shared with their other scope. Deleting,
  // cleanup and v1 policies have only a family accessor, so both scopes expect the same single
  // name, and IsNamespaced and GetKind tell them apart.
  const Case cases[] = {
      {Hold(std::make_shared<vv1::ClusterPolicy>()), "velmora.io/v1", "ClusterPolicy", false,
       V{"AsVelmoraPolicy"}},
      {Hold(std::make_shared<vv1::Policy>()), "velmora.io/v1", "Policy", true,
       V{"AsVelmoraPolicy"}},
      {Hold(std::make_shared<vv2::CleanupPolicy>()), "velmora.io/v2", "CleanupPolicy", true,
       V{"AsCleanupPolicy"}},
      {Hold(std::make_shared<vv2::ClusterCleanupPolicy>()), "velmora.io/v2", "ClusterCleanupPolicy",
       false, V{"AsCleanupPolicy"}},
      {Hold(std::make_shared<pv1beta1::DeletingPolicy>()), "policies.velmora.io/v1beta1",
       "DeletingPolicy", false, V{"AsDeletingPolicy"}},
      {Hold(std::make_shared<pv1beta1::NamespacedDeletingPolicy>()), "policies.velmora.io/v1beta1",
       "NamespacedDeletingPolicy", true, V{"AsDeletingPolicy"}},
      {Hold(std::make_shared<pv1beta1::GeneratingPolicy>()), "policies.velmora.io/v1beta1",
       "GeneratingPolicy", false, V{"AsGeneratingPolicy", "AsGeneratingPolicyLike"}},
      {Hold(std::make_shared<pv1beta1::NamespacedGeneratingPolicy>()),
       "policies.velmora.io/v1beta1", "NamespacedGeneratingPolicy", true,
       V{"AsGeneratingPolicyLike", "AsNamespacedGeneratingPolicy"}},
      {Hold(std::make_shared<pv1beta1::ImageValidatingPolicy>()), "policies.velmora.io/v1beta1",
       "ImageValidatingPolicy", false, V{"AsImageValidatingPolicy", "AsImageValidatingPolicyLike"}},
      {Hold(std::make_shared<pv1beta1::NamespacedImageValidatingPolicy>()),
       "policies.velmora.io/v1beta1", "NamespacedImageValidatingPolicy", true,
       V{"AsImageValidatingPolicyLike", "AsNamespacedImageValidatingPolicy"}},
      {Hold(std::make_shared<pv1beta1::MutatingPolicy>()), "policies.velmora.io/v1beta1",
       "MutatingPolicy", false, V{"AsMutatingPolicy", "AsMutatingPolicyLike"}},
      {Hold(std::make_shared<pv1beta1::NamespacedMutatingPolicy>()), "policies.velmora.io/v1beta1",
       "NamespacedMutatingPolicy", true, V{"AsMutatingPolicyLike", "AsNamespacedMutatingPolicy"}},
      {Hold(std::make_shared<pv1beta1::ValidatingPolicy>()), "policies.velmora.io/v1beta1",
       "ValidatingPolicy", false, V{"AsValidatingPolicy", "AsValidatingPolicyLike"}},
      {Hold(std::make_shared<pv1beta1::NamespacedValidatingPolicy>()),
       "policies.velmora.io/v1beta1", "NamespacedValidatingPolicy", true,
       V{"AsNamespacedValidatingPolicy", "AsValidatingPolicyLike"}},
      {NewGenericPolicy(vap), "admissionregistration.k8s.io/v1", "ValidatingAdmissionPolicy", false,
       V{"AsValidatingAdmissionPolicy"}},
      {NewGenericPolicy(map), "admissionregistration.k8s.io/v1beta1", "MutatingAdmissionPolicy",
       false, V{"AsMutatingAdmissionPolicy"}},
  };
  for (const Case& c : cases) {
    // Adds the kind to any failure message, since all rows share the same assertions.
    SCOPED_TRACE(c.kind);
    // Fatal on purpose: the checks below dereference the holder.
    ASSERT_NE(c.holder, nullptr);
    EXPECT_EQ(c.holder->GetAPIVersion(), c.api_version);
    EXPECT_EQ(c.holder->GetKind(), c.kind);
    EXPECT_EQ(c.holder->IsNamespaced(), c.namespaced);
    EXPECT_EQ(Yielding(*c.holder), c.yielding);
    EXPECT_EQ(c.holder->GetName(), "held");
    EXPECT_TRUE(c.holder->AsObject().has_value());
  }
}

// Checks that the holder refers to the caller's object and not to a copy, with writes going in
// both directions and pointers compared for identity.
TEST(GenericPolicyTest, MetadataAndObjectAreTheHeldPolicy) {
  auto policy = std::make_shared<vv1::Policy>();
  // The pointer is copied into the call, so the test keeps its own share of the policy to inspect
  // later.
  const std::shared_ptr<GenericPolicy> holder = NewGenericPolicy(policy);
  holder->SetNamespace("team-a");
  holder->SetLabels({{"app", "web"}});
  holder->SetGeneration(3);
  EXPECT_EQ(policy->metadata.namespace_, "team-a");
  EXPECT_EQ(policy->metadata.labels.at("app"), "web");
  // The reverse direction: a change made directly on the policy must show through the holder,
  // which would fail if names were cached at construction.
  policy->metadata.name = "renamed";
  EXPECT_EQ(holder->GetName(), "renamed");
  EXPECT_EQ(holder->GetGeneration(), 3);
  // The cast names const vv1::Policy* because that is the exact type stored; any other type would
  // throw bad_any_cast instead of comparing unequal.
  EXPECT_EQ(std::any_cast<const vv1::Policy*>(holder->AsObject()), policy.get());
  EXPECT_EQ(holder->AsVelmoraPolicy(), policy.get());

  auto data = std::make_shared<ValidatingAdmissionPolicyData>(
      std::make_shared<ar::ValidatingAdmissionPolicy>());
  // The temporary holder is gone after this statement, yet the name stays, because it was written
  // into the definition that data still refers to.
  NewGenericPolicy(data)->SetName("vap");
  EXPECT_EQ(data->GetDefinition()->metadata.name, "vap");
}

// Covers both reasons for a null holder: a null pointer, and admission data that exist but wrap no
// definition.
TEST(GenericPolicyTest, NothingToHoldGivesNoHolder) {
  EXPECT_EQ(NewGenericPolicy(std::shared_ptr<vv1::ClusterPolicy>()), nullptr);
  // The data pointer itself is non-null here, so only the second half of the Holdable check can
  // reject it.
  EXPECT_EQ(NewGenericPolicy(std::make_shared<MutatingAdmissionPolicyData>(nullptr)), nullptr);
  EXPECT_EQ(NewGenericException(std::shared_ptr<vv2::PolicyException>()), nullptr);
  EXPECT_EQ(NewGenericException(std::shared_ptr<pv1beta1::PolicyException>()), nullptr);
}

// Each exception kind must answer through its own accessor and give null from the other. Both
// report the kind "PolicyException", so the API version is what distinguishes them by text.
TEST(GenericExceptionTest, BothKinds) {
  auto classic = std::make_shared<vv2::PolicyException>();
  auto expression = std::make_shared<pv1beta1::PolicyException>();
  const auto a = NewGenericException(classic);
  const auto b = NewGenericException(expression);
  EXPECT_EQ(a->AsException(), classic.get());
  EXPECT_EQ(a->AsCELException(), nullptr);
  EXPECT_EQ(a->GetAPIVersion(), "velmora.io/v2");
  EXPECT_EQ(a->GetKind(), "PolicyException");
  EXPECT_EQ(b->AsCELException(), expression.get());
  EXPECT_EQ(b->AsException(), nullptr);
  EXPECT_EQ(b->GetAPIVersion(), "policies.velmora.io/v1beta1");
  EXPECT_EQ(b->GetKind(), "PolicyException");
  // Writing through the holder must reach the caller's exception, as it does for policies.
  b->SetName("allow-debug");
  EXPECT_EQ(expression->metadata.name, "allow-debug");
}

// Pins down two different ownership rules of the admission data: a binding is a snapshot taken
// when added, while a parameter stays the caller's live object.
TEST(AdmissionPolicyDataTest, BindingsAreCopiedAndParamsShared) {
  ValidatingAdmissionPolicyData data(std::make_shared<ar::ValidatingAdmissionPolicy>());
  EXPECT_TRUE(data.GetBindings().empty());
  EXPECT_TRUE(data.GetParams().empty());

  // One variable is reused for both additions and renamed once more afterwards. If the data kept a
  // reference, both entries would read "changed later" instead of "first" and "second".
  ar::ValidatingAdmissionPolicyBinding binding;
  binding.metadata.name = "first";
  data.AddBinding(binding);
  binding.metadata.name = "second";
  data.AddBinding(binding);
  binding.metadata.name = "changed later";
  // Stops the test on a wrong count, because the next lines index into the list.
  ASSERT_EQ(data.GetBindings().size(), 2u);
  EXPECT_EQ(data.GetBindings()[0].metadata.name, "first");
  EXPECT_EQ(data.GetBindings()[1].metadata.name, "second");

  // The nested braces build the object {"data":{"max":"3"}}. It is changed to "5" after being
  // added, and the stored parameter must show the new value.
  auto param = std::make_shared<nlohmann::json>(nlohmann::json{{"data", {{"max", "3"}}}});
  data.AddParam(param);
  (*param)["data"]["max"] = "5";
  ASSERT_EQ(data.GetParams().size(), 1u);
  EXPECT_EQ((*data.GetParams()[0])["data"]["max"], "5");
}

}  // namespace
}  // namespace velmora::pkg::engine::api
