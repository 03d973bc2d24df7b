/*
 * Exercises the v1beta1 kinds through their own types and through the family interfaces. The first
 * tests cover the accessors the base templates supply: fixed kind names, defaults for absent
 * fields, and copies versus stored values. The next group drives the deleting policy's schedule
 * arithmetic, including time zones, range limits and errors. The last ones check exception
 * findings, the JSON round trip and the registration order in a scheme.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "api/policies.velmora.io/v1beta1/kinds.h"

namespace velmora::api::policies_velmora_io::v1beta1 {
namespace {

using platform::apimachinery::Object;

// Dereferences the parse result unchecked, so it is meant for literals known to be valid; a bad
// literal would break the test itself rather than report a failure.
Time At(const char* text) { return *Time::Parse(text); }

// The kind name comes from the type, not from the stored type_meta, so overwriting that field must
// not change the answer.
TEST(KindsTest, KindNameIsFixed) {
  NamespacedMutatingPolicy policy;
  EXPECT_EQ(policy.GetKind(), "NamespacedMutatingPolicy");
  policy.type_meta.kind = "Other";
  EXPECT_EQ(policy.GetKind(), "NamespacedMutatingPolicy");
  EXPECT_EQ(PolicyException{}.GetKind(), "PolicyException");
  // Binding the temporary to a const reference keeps it alive to the end of the test, and the call
  // goes through the interface as it would in generic code.
  const v1alpha1::DeletingPolicyLike& deleting = NamespacedDeletingPolicy{};
  EXPECT_EQ(deleting.GetKind(), "NamespacedDeletingPolicy");
}

// Each object must match its own family's interface and none of the other four, so code that picks
// a family by dynamic_cast cannot take two branches for one policy.
TEST(KindsTest, EachKindImplementsItsFamilyInterface) {
  std::vector<std::unique_ptr<Object>> objects;
  objects.push_back(std::make_unique<ValidatingPolicy>());
  objects.push_back(std::make_unique<NamespacedValidatingPolicy>());
  objects.push_back(std::make_unique<ImageValidatingPolicy>());
  objects.push_back(std::make_unique<NamespacedMutatingPolicy>());
  objects.push_back(std::make_unique<GeneratingPolicy>());
  objects.push_back(std::make_unique<NamespacedDeletingPolicy>());
  // Rows follow the order of the push_back calls above, and columns follow the order of the casts
  // below: validating, image-validating, mutating, generating, deleting. A new object needs its
  // row at the same position.
  const std::vector<std::array<bool, 5>> want = {
      {true, false, false, false, false}, {true, false, false, false, false},
      {false, true, false, false, false}, {false, false, true, false, false},
      {false, false, false, true, false}, {false, false, false, false, true}};
  for (size_t i = 0; i < objects.size(); ++i) {
    const Object* o = objects[i].get();
    std::array<bool, 5> got = {
        dynamic_cast<const v1alpha1::ValidatingPolicyLike*>(o) != nullptr,
        dynamic_cast<const v1alpha1::ImageValidatingPolicyLike*>(o) != nullptr,
        dynamic_cast<const v1alpha1::MutatingPolicyLike*>(o) != nullptr,
        dynamic_cast<const v1alpha1::GeneratingPolicyLike*>(o) != nullptr,
        dynamic_cast<const v1alpha1::DeletingPolicyLike*>(o) != nullptr};
    EXPECT_EQ(got, want[i]) << i;
  }
}

// Guards the by-value return: editing what the getter gave must neither create constraints in the
// spec nor alter existing ones.
TEST(KindsTest, MatchConstraintsAreCopies) {
  ValidatingPolicy policy;
  v1alpha1::ValidatingPolicyLike& like = policy;
  admissionregistration::MatchResources match = like.GetMatchConstraints();
  EXPECT_EQ(match, admissionregistration::MatchResources{});
  match.match_policy = "Exact";
  EXPECT_FALSE(policy.spec.match_constraints.has_value());

  // Now the spec does hold a value. Changing the returned copy to "Exact" must leave the stored
  // "Equivalent" alone.
  policy.spec.match_constraints.emplace().match_policy = "Equivalent";
  match = like.GetMatchConstraints();
  match.match_policy = "Exact";
  EXPECT_EQ(policy.spec.match_constraints->match_policy, "Equivalent");

  NamespacedMutatingPolicy mutating;
  EXPECT_EQ(mutating.GetTargetMatchConstraints(), v1alpha1::TargetMatchConstraints{});
  mutating.spec.target_match_constraints.emplace().expression = "true";
  EXPECT_EQ(mutating.GetTargetMatchConstraints().expression, "true");
}

// Covers the order of precedence: a forced "Ignore" first, then the spec's value, then "Fail" when
// the spec is silent.
TEST(KindsTest, FailurePolicy) {
  ValidatingPolicy validating;
  EXPECT_EQ(validating.GetFailurePolicy(false), "Fail");
  EXPECT_EQ(validating.GetFailurePolicy(true), "Ignore");
  validating.spec.failure_policy = "Ignore";
  EXPECT_EQ(validating.GetFailurePolicy(false), "Ignore");
  ImageValidatingPolicy image;
  image.spec.failure_policy = "Fail";
  EXPECT_EQ(image.GetFailurePolicy(false), "Fail");
  EXPECT_EQ(image.GetFailurePolicy(true), "Ignore");
  NamespacedGeneratingPolicy generating;
  // A match condition is present to show that generating policies still expose their conditions
  // while the failure policy remains "Ignore".
  generating.spec.match_conditions.push_back({"c", "true"});
  EXPECT_EQ(generating.GetFailurePolicy(false), "Ignore");
  EXPECT_EQ(generating.GetMatchConditions().size(), 1u);
}

TEST(KindsTest, TimeoutAndBackground) {
  MutatingPolicy policy;
  EXPECT_FALSE(policy.GetTimeoutSeconds());
  EXPECT_FALSE(policy.GetWebhookConfiguration());
  // Creates the configuration without a time-out, the second way for the value to be absent; the
  // getter must not mistake it for a number.
  policy.spec.webhook_configuration.emplace();
  EXPECT_FALSE(policy.GetTimeoutSeconds());
  policy.spec.webhook_configuration->timeout_seconds = 7;
  EXPECT_EQ(policy.GetTimeoutSeconds(), 7);
  EXPECT_TRUE(policy.BackgroundEnabled());
  // Each emplace creates one missing level, so the false lands in a record that did not exist
  // before. The check above showed that absence means enabled.
  policy.spec.evaluation_configuration.emplace().background.emplace().enabled = false;
  EXPECT_FALSE(policy.BackgroundEnabled());
}

// Follows one hourly schedule through its starting points: creation at 10:30 gives 11:00, then a
// recorded run at 11:00 gives 12:00.
TEST(DeletingPolicyTest, ExecutionTimes) {
  DeletingPolicy policy;
  policy.spec.schedule = "0 * * * *";
  policy.metadata.creation_timestamp = "2026-03-01T10:30:00Z";
  Result<Time> next = policy.GetExecutionTime();
  ASSERT_TRUE(next) << next.error().message();
  EXPECT_EQ(*next, At("2026-03-01T11:00:00Z"));
  // The last run falls exactly on a scheduled instant. The next one must be strictly later,
  // otherwise the same run would be returned again.
  policy.status.last_execution_time = At("2026-03-01T11:00:00Z");
  next = policy.GetExecutionTime();
  ASSERT_TRUE(next);
  EXPECT_EQ(*next, At("2026-03-01T12:00:00Z"));

  // A zero starting time gives a zero result, even though the schedule is valid and the policy has
  // a recorded run.
  next = policy.GetNextExecutionTime(Time{});
  ASSERT_TRUE(next);
  EXPECT_TRUE(next->IsZero());

  // A schedule that never fires has no next run.
  policy.spec.schedule = "0 0 30 2 *";
  // The schedule asks for midnight on 30 February, a date that does not exist. The search ends
  // without a match, which is reported as the zero time and not as an error.
  next = policy.GetNextExecutionTime(At("2026-01-01T00:00:00Z"));
  ASSERT_TRUE(next) << next.error().message();
  EXPECT_TRUE(next->IsZero());
}

// Times the system clock cannot hold are an error, not a wrapped-around run; the schedule is read
// in the zone of the time it starts from.
TEST(DeletingPolicyTest, ExecutionTimeRangeAndZone) {
  DeletingPolicy policy;
  policy.spec.schedule = "0 12 * * *";
  // One time lies beyond each end of what the system clock can represent, so both directions are
  // checked.
  for (const char* out : {"9999-01-01T00:00:00Z", "1600-01-01T00:00:00Z"}) {
    Result<Time> next = policy.GetNextExecutionTime(At(out));
    // The streamed text is evaluated only if the assertion fails, which is when next holds a value
    // to format.
    ASSERT_FALSE(next) << out << ": " << next->Format().value_or("?");
    EXPECT_EQ(next.error().message(),
              std::string("time ") + out + " is outside the range of the system clock");
  }
  // The same limit has to surface when the starting time comes from the status instead of an
  // argument.
  policy.status.last_execution_time = At("9999-01-01T00:00:00Z");
  EXPECT_FALSE(policy.GetExecutionTime());

  // Noon is read at +02:00, so 10:20 leads to 12:00 the same day. Read in UTC, the start would be
  // 08:20 and the run would come at 14:00 local time.
  Result<Time> next = policy.GetNextExecutionTime(At("2024-03-10T10:20:00+02:00"));
  ASSERT_TRUE(next) << next.error().message();
  EXPECT_EQ(*next, At("2024-03-10T12:00:00+02:00"));
  EXPECT_EQ(next->Offset(), std::chrono::hours(2));
  // Clearing the last run makes the creation time the starting point again. At 23:30 -05:00 it is
  // already 04:30 on the 11th in UTC, but the expected run is noon on the 11th at -05:00, not
  // 07:00 local time.
  policy.status.last_execution_time = Time{};
  policy.metadata.creation_timestamp = "2024-03-10T23:30:00-05:00";
  next = policy.GetExecutionTime();
  ASSERT_TRUE(next) << next.error().message();
  EXPECT_EQ(*next, At("2024-03-11T12:00:00-05:00"));
}

// The schedule has four fields where five are needed. Both entry points must pass the parser's
// message on unchanged.
TEST(DeletingPolicyTest, ScheduleErrors) {
  NamespacedDeletingPolicy policy;
  policy.spec.schedule = "0 * * *";
  policy.metadata.creation_timestamp = "2026-03-01T10:30:00Z";
  for (Result<Time> got :
       {policy.GetExecutionTime(), policy.GetNextExecutionTime(At("2026-03-01T10:30:00Z"))}) {
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().message(), "missing field(s)");
  }
}

// The bad creation time fails while it is the starting point. Once a last run is recorded it is no
// longer parsed, and the same policy succeeds.
TEST(DeletingPolicyTest, UnreadableCreationTimeIsAnError) {
  DeletingPolicy policy;
  policy.spec.schedule = "0 * * * *";
  policy.metadata.creation_timestamp = "yesterday";
  EXPECT_FALSE(policy.GetExecutionTime());
  policy.status.last_execution_time = At("2026-03-01T11:00:00Z");
  EXPECT_TRUE(policy.GetExecutionTime());
}

TEST(PolicyExceptionTest, ValidatesUnderSpec) {
  PolicyException exception;
  platform::apimachinery::FieldErrorList errors = exception.Validate();
  // Stops the test here if the count is wrong, since the next lines index into the list.
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0].field, "spec.policyRefs");
  EXPECT_EQ(errors[0].detail, "must specify at least one policy ref");
  exception.spec.policy_refs.push_back({"p", "ValidatingPolicy"});
  EXPECT_TRUE(exception.Validate().empty());
}

// Compares the output with the input text exactly, so the literal has to follow the encoder's
// member order and spacing. It includes an empty message and an empty autogen object, which must
// survive the trip.
TEST(KindsTest, RoundTripThroughObject) {
  const std::string text =
      R"({"apiVersion":"policies.velmora.io/v1beta1","kind":"NamespacedValidatingPolicy",)"
      R"("metadata":{"name":"p","namespace":"ns","creationTimestamp":"2026-01-02T03:04:05Z"},)"
      R"("spec":{"validations":[{"expression":"object.metadata.name != ''","message":"m"}],)"
      R"("validationActions":["Audit"],"evaluation":{"background":{"enabled":false}}},)"
      R"("status":{"conditionStatus":{"ready":true,"conditions":[{"type":"Ready",)"
      R"("status":"True","lastTransitionTime":"2026-01-02T03:04:06Z","reason":"Succeeded",)"
      R"("message":""}],"message":"ok"},"autogen":{},"generated":true}})";
  std::unique_ptr<Object> object = std::make_unique<NamespacedValidatingPolicy>();
  // The call returns an error value that tests true on failure, so false means success.
  ASSERT_FALSE(object->UnmarshalObject(text));
  EXPECT_EQ(*object->MarshalObject(), text);
  // Copies through the base pointer; the cast that follows proves the copy kept its concrete type
  // and is not just a plain Object.
  std::unique_ptr<Object> copy = object->DeepCopyObject();
  auto* policy = dynamic_cast<NamespacedValidatingPolicy*>(copy.get());
  ASSERT_NE(policy, nullptr);
  EXPECT_FALSE(policy->BackgroundEnabled());
  EXPECT_TRUE(policy->GetStatus().condition_status.IsReady());
  EXPECT_EQ(policy->GetObjectKind().kind, "NamespacedValidatingPolicy");
}

// The order is part of the contract: each kind is followed by its list, the kinds run
// alphabetically, and the common kinds come last. A newly added kind has to be placed here
// accordingly.
TEST(RegistrationTest, KindsInOrder) {
  platform::apimachinery::Scheme scheme;
  ASSERT_FALSE(AddToScheme(scheme));
  const std::vector<std::string> want = {"DeletingPolicy",
                                         "DeletingPolicyList",
                                         "GeneratingPolicy",
                                         "GeneratingPolicyList",
                                         "ImageValidatingPolicy",
                                         "ImageValidatingPolicyList",
                                         "MutatingPolicy",
                                         "MutatingPolicyList",
                                         "NamespacedDeletingPolicy",
                                         "NamespacedDeletingPolicyList",
                                         "NamespacedGeneratingPolicy",
                                         "NamespacedGeneratingPolicyList",
                                         "NamespacedImageValidatingPolicy",
                                         "NamespacedImageValidatingPolicyList",
                                         "NamespacedMutatingPolicy",
                                         "NamespacedMutatingPolicyList",
                                         "NamespacedValidatingPolicy",
                                         "NamespacedValidatingPolicyList",
                                         "PolicyException",
                                         "PolicyExceptionList",
                                         "ValidatingPolicy",
                                         "ValidatingPolicyList",
                                         "WatchEvent",
                                         "ListOptions",
                                         "GetOptions",
                                         "DeleteOptions",
                                         "CreateOptions",
                                         "UpdateOptions",
                                         "PatchOptions"};
  EXPECT_EQ(scheme.KnownKinds("policies.velmora.io", "v1beta1"), want);
  // Creates the list by name alone, which shows that the registered factory builds the right
  // concrete type.
  Result<std::unique_ptr<Object>> list =
      scheme.New({"policies.velmora.io", "v1beta1", "NamespacedMutatingPolicyList"});
  ASSERT_TRUE(list);
  EXPECT_NE(dynamic_cast<NamespacedMutatingPolicyList*>(list->get()), nullptr);
  // A list that was never filled writes its items as null, not as an empty array.
  EXPECT_EQ(*(*list)->MarshalObject(),
            R"({"apiVersion":"policies.velmora.io/v1beta1","kind":"NamespacedMutatingPolicyList",)"
            R"("metadata":{},"items":null})");
  // A fresh scheme is used so that Install is measured on its own; it must register exactly what
  // AddToScheme did.
  platform::apimachinery::Scheme second;
  ASSERT_FALSE(Install(second));
  EXPECT_EQ(second.Registered(), scheme.Registered());
}

}  // namespace
}  // namespace velmora::api::policies_velmora_io::v1beta1
