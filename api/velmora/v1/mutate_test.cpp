/*
 * Checks that mutate blocks survive a parse and write unchanged, apart from an empty targets list,
 * and that the patch and nested foreach accessors agree with what was stored.
 */
#include "api/velmora/v1/mutate.h"

#include <gtest/gtest.h>

namespace velmora::api::velmora::v1 {
namespace {

namespace jsonform = platform::jsonform;
using nlohmann::json;

// The last document sets every field of Mutation and of its first foreach entry, so a key missing
// from either table would show up. Its keys follow table order because the comparison is on text.
TEST(MutationTest, RoundTrips) {
  for (const char* doc : {
           R"({})",
           R"({"targets":[]})",
           R"({"mutateExistingOnPolicyUpdate":true,"targets":[{"apiVersion":"v1","kind":)"
           R"("ConfigMap","name":"c","context":[{"name":"x"}],"preconditions":[{"key":"a"}]}],)"
           R"("patchStrategicMerge":{"metadata":{"labels":{"a":"b"}}},"patchesJson6902":)"
           R"("- op: add","foreach":[{"list":"l","order":"Descending","context":[{"name":"c"}],)"
           R"("preconditions":{"all":[{"key":1}]},"patchStrategicMerge":{"a":1},)"
           R"("patchesJson6902":"p","foreach":[{"list":"inner"}]}]})",
       }) {
    auto m = jsonform::Parse<Mutation>(doc);
    ASSERT_TRUE(m) << m.error().message();
    // An empty targets list is present (a mutate-existing rule) but written like an absent one.
    const std::string want = std::string(doc) == R"({"targets":[]})" ? "{}" : doc;
    EXPECT_EQ(jsonform::Marshal(*m).value_or(""), want);
  }
}

TEST(MutationTest, Accessors) {
  Mutation m;
  m.SetPatchStrategicMerge(json::parse(R"({"spec":{"x":2}})"));
  EXPECT_EQ(m.GetPatchStrategicMerge(), json::parse(R"({"spec":{"x":2}})"));

  // A fresh entry has neither a patch nor a nested wrapper, and both getters must cope with that.
  ForEachMutation entry;
  EXPECT_FALSE(entry.GetPatchStrategicMerge());
  EXPECT_TRUE(entry.GetForEachMutation().empty());
  entry.SetPatchStrategicMerge(json::parse(R"({"a":"b"})"));
  EXPECT_EQ(entry.GetPatchStrategicMerge(), json::parse(R"({"a":"b"})"));
  entry.SetPatchStrategicMerge(std::nullopt);
  // Looks at the field itself to prove that the holder is gone, not merely filled with a null.
  EXPECT_FALSE(entry.raw_patch_strategic_merge);

  // Reads the nested list through the wrapper's codec, from a bare array.
  auto nested = jsonform::Parse<ForEachMutation>(R"({"foreach":[{"list":"a"},{"list":"b"}]})");
  ASSERT_TRUE(nested);
  // ASSERT stops the test here on a wrong size, so the index 1 below stays in range.
  ASSERT_EQ(nested->GetForEachMutation().size(), 2u);
  EXPECT_EQ(nested->GetForEachMutation()[1].list, "b");
}

}  // namespace
}  // namespace velmora::api::velmora::v1
