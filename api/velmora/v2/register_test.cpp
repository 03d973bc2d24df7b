/*
 * Checks that the v2 kinds are registered in a scheme and that the records behind them behave as
 * expected. The first test goes from names to objects: the scheme creates an object by kind, JSON
 * text fills it, and a cast gives access to its typed fields. The second works on the records
 * directly, covering the status without a ready flag and the matching of a policy exception.
 */
#include "api/velmora/v2/register.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "api/velmora/v2/cleanup_policy.h"
#include "api/velmora/v2/global_context_entry.h"
#include "api/velmora/v2/policy_exception.h"
#include "api/velmora/v2/update_request.h"

namespace velmora::api::velmora::v2 {
namespace {

TEST(RegisterV2Test, KindsInOrderWithTypedRecords) {
  platform::apimachinery::Scheme scheme;
  ASSERT_FALSE(AddToScheme(scheme));
  const std::vector<std::string> kinds = scheme.KnownKinds("velmora.io", "v2");
  // Only the first ten names are compared, because the common kinds follow them; two of those are
  // looked up by name below.
  const std::vector<std::string> first(kinds.begin(), kinds.begin() + 10);
  EXPECT_EQ(first,
            (std::vector<std::string>{
                "CleanupPolicy", "CleanupPolicyList", "ClusterCleanupPolicy",
                "ClusterCleanupPolicyList", "GlobalContextEntry", "GlobalContextEntryList",
                "PolicyException", "PolicyExceptionList", "UpdateRequest", "UpdateRequestList"}));
  EXPECT_TRUE(scheme.Recognizes("velmora.io", "v2", "WatchEvent"));
  EXPECT_TRUE(scheme.Recognizes("velmora.io", "v2", "ListOptions"));

  auto obj = scheme.New({"velmora.io", "v2", "ClusterCleanupPolicy"});
  ASSERT_TRUE(obj) << obj.error().message();
  // The schedule "x" is not a cron expression, yet the read succeeds: reading stores the text and
  // leaves checking to Validate.
  ASSERT_FALSE((*obj)->UnmarshalObject(R"({"metadata":{"name":"c"},"spec":{"schedule":"x"}})"));
  // The scheme hands out a general object, and this cast reaches the policy interface that the
  // concrete type also derives from. A null result would mean that the kind name was tied to an
  // unsuitable type.
  auto* policy = dynamic_cast<CleanupPolicyInterface*>(obj->get());
  ASSERT_NE(policy, nullptr);
  EXPECT_EQ(policy->GetName(), "c");
  EXPECT_EQ(policy->GetSpec().schedule, "x");

  auto list = scheme.New({"velmora.io", "v2", "UpdateRequestList"});
  ASSERT_TRUE(list);
  ASSERT_FALSE((*list)->UnmarshalObject(R"({"items":[{"spec":{"policy":"p"}}]})"));
  auto* typed = dynamic_cast<UpdateRequestList*>(list->get());
  ASSERT_NE(typed, nullptr);
  ASSERT_EQ(typed->items.size(), 1u);
  // With no namespace in the policy name, the key is the bare name.
  EXPECT_EQ(typed->items[0].spec.GetPolicyKey(), "p");

  // A new object already carries the kind it was asked for, before any text is read into it.
  for (const char* kind : {"GlobalContextEntry", "PolicyExceptionList", "CleanupPolicy"}) {
    auto made = scheme.New({"velmora.io", "v2", kind});
    ASSERT_TRUE(made) << kind;
    EXPECT_EQ((*made)->GetObjectKind().kind, kind);
  }
}

TEST(RegisterV2Test, GlobalContextEntryStatusHasNoReadyFlag) {
  GlobalContextEntry entry;
  // The fixed time 1700000000 is 2023-11-14T22:13:20Z, the transition time expected below. The
  // refresh time stays null because SetReady does not touch it.
  entry.status.SetReady(true, "ok", Time::FromUnix(1700000000));
  EXPECT_TRUE(entry.status.IsReady());
  EXPECT_EQ(platform::jsonform::Marshal(entry.status).value_or(""),
            R"({"conditions":[{"type":"Ready","status":"True","lastTransitionTime":)"
            R"("2023-11-14T22:13:20Z","reason":"Succeeded","message":"ok"}],)"
            R"("lastRefreshTime":null})");
  // The "ready" key has no field in this status: it does not fail the read, is not turned into a
  // condition and is gone when the status is written.
  auto read = platform::jsonform::Parse<GlobalContextEntry>(
      R"({"metadata":{"name":"e"},"spec":{"apiCall":{"urlPath":"/x"}},"status":{"ready":true}})");
  ASSERT_TRUE(read);
  EXPECT_EQ(platform::jsonform::Marshal(read->status).value_or(""), R"({"lastRefreshTime":null})");
  EXPECT_EQ(read->Validate().size(), 1u);

  PolicyException e;
  e.spec.exceptions = {Exception{.policy_name = "p", .rule_names = {"r"}}};
  EXPECT_TRUE(e.Contains("p", "r"));
}

}  // namespace
}  // namespace velmora::api::velmora::v2
