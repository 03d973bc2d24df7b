/*
 * Exercises both clean-up policy kinds through their common interface, and the JSON form of the
 * cluster-wide one. The first test holds a parsed namespaced policy and a hand-built cluster
 * policy by base pointer, so the queries go through virtual dispatch. The second writes a parsed
 * document back unchanged and then edits one of its conditions in place.
 */
#include "api/velmora/v2/cleanup_policy.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace velmora::api::velmora::v2 {
namespace {

namespace jsonform = platform::jsonform;

TEST(CleanupPolicyV2Test, InterfaceOverBothKinds) {
  // The stored kind is "Other" so that GetKind below can show that its answer comes from the C++
  // type and not from the text.
  auto ns = jsonform::Parse<CleanupPolicy>(
      R"({"apiVersion":"velmora.io/v2","kind":"Other","metadata":{"name":"c","namespace":"ns",)"
      R"("creationTimestamp":"2024-05-06T10:20:00Z"},"spec":{"match":{"any":[{"resources":)"
      R"({"kinds":["Pod"]}}]},"schedule":"0 * * * *"}})");
  ASSERT_TRUE(ns) << ns.error().message();
  std::vector<std::unique_ptr<CleanupPolicyInterface>> policies;
  policies.push_back(std::make_unique<CleanupPolicy>(*ns));
  auto cluster = std::make_unique<ClusterCleanupPolicy>();
  // One character over the limit of 63, which gives the single error expected from Validate.
  cluster->SetName(std::string(64, 'x'));
  cluster->spec.schedule = "@daily";
  policies.push_back(std::move(cluster));

  const CleanupPolicyInterface& a = *policies[0];
  EXPECT_EQ(a.GetKind(), "CleanupPolicy");
  EXPECT_EQ(a.GetAPIVersion(), "velmora.io/v2");
  EXPECT_EQ(a.GetName(), "c");
  EXPECT_EQ(a.GetNamespace(), "ns");
  EXPECT_TRUE(a.IsNamespaced());
  // The policy has never run, so the search starts at its creation time, 10:20, and the hourly
  // schedule next matches at 11:00.
  EXPECT_EQ(a.GetExecutionTime().value().Format().value(), "2024-05-06T11:00:00Z");
  // Midnight itself matches the schedule, yet the answer is 01:00: the next run is strictly later
  // than the time given.
  EXPECT_EQ(a.GetNextExecutionTime(Time::FromUnix(0)).value().Format().value(),
            "1970-01-01T01:00:00Z");
  EXPECT_TRUE(a.Validate({}).empty());

  const CleanupPolicyInterface& b = *policies[1];
  EXPECT_EQ(b.GetKind(), "ClusterCleanupPolicy");
  EXPECT_EQ(b.GetAPIVersion(), "");
  EXPECT_FALSE(b.IsNamespaced());
  // This policy has neither a creation time nor a last run. The call still succeeds and yields the
  // zero time, so a caller has to test IsZero as well as the error.
  EXPECT_TRUE(b.GetExecutionTime().value().IsZero());
  const FieldErrorList errs = b.Validate({});
  ASSERT_EQ(errs.size(), 1u);
  EXPECT_EQ(errs[0].Error(), "metadata.name: Too long: may not be more than 63 bytes");
  // Comparing addresses shows that GetSpec refers to the member itself and not to a copy.
  EXPECT_EQ(&b.GetSpec(), &static_cast<const ClusterCleanupPolicy&>(b).spec);
}

TEST(CleanupPolicyV2Test, JSONFormAndConditions) {
  // The unset times appear as null because they are written even when empty, while the second
  // condition has no key or value and must not gain one. The list ["a",1] keeps its mix of string
  // and number.
  const char* doc =
      R"({"kind":"ClusterCleanupPolicy","metadata":{"name":"c","creationTimestamp":null},)"
      R"("spec":{"match":{"any":[{"resources":{"kinds":["Pod"]}}]},"schedule":"@hourly",)"
      R"("conditions":{"any":[{"key":"{{ x }}","operator":"In","value":["a",1]}],"all":[{)"
      R"("operator":"Equals","message":"m"}]}},"status":{"lastExecutionTime":null}})";
  auto policy = jsonform::Parse<ClusterCleanupPolicy>(doc);
  ASSERT_TRUE(policy) << policy.error().message();
  EXPECT_EQ(jsonform::Marshal(*policy).value_or(""), doc);

  // A reference into the parsed policy, so the setters below change the policy itself.
  Condition& c = policy->spec.conditions->any_conditions[0];
  EXPECT_EQ(c.GetKey(), nlohmann::json("{{ x }}"));
  // Clearing the key empties the raw field, which is why the final text has no "key".
  c.SetKey(std::nullopt);
  EXPECT_FALSE(c.GetKey().has_value());
  EXPECT_FALSE(c.raw_key.has_value());
  c.SetValue(nlohmann::json(5));
  EXPECT_EQ(jsonform::Marshal(c).value_or(""), R"({"operator":"In","value":5})");
}

}  // namespace
}  // namespace velmora::api::velmora::v2
