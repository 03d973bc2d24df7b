/*
 * Checks how a resource reference is printed, how its apiVersion splits into group and version,
 * and that the target records keep their nested parts on one JSON level. The target tests parse a
 * document, read it through the forwarding queries and marshal it again.
 */
#include "api/velmora/v1/resource_spec.h"

#include <gtest/gtest.h>

namespace velmora::api::velmora::v1 {
namespace {

namespace jsonform = platform::jsonform;

TEST(ResourceSpecTest, StringJoinsEveryPart) {
  // The unset namespace leaves its place empty, hence the double slash.
  EXPECT_EQ((ResourceSpec{.api_version = "v1", .kind = "ConfigMap", .name = "cm"}).String(),
            "v1/ConfigMap//cm");
  EXPECT_EQ(ResourceSpec{}.String(), "///");
}

TEST(ResourceSpecTest, GroupVersionTable) {
  struct Case {
    const char* api_version;
    const char* group;
    const char* version;
    bool ok;
  };
  // Without a slash the whole text is the version; with one slash the group comes first; a second
  // slash is an error.
  for (const Case& c : {Case{"", "", "", true}, Case{"v1", "", "v1", true},
                        Case{"apps/v1", "apps", "v1", true}, Case{"a/b/c", "", "", false}}) {
    auto gv = ResourceSpec{.api_version = c.api_version}.GetGroupVersion();
    ASSERT_EQ(gv.has_value(), c.ok) << c.api_version;
    if (gv) {
      EXPECT_EQ(gv->group, c.group);
      EXPECT_EQ(gv->version, c.version);
    } else {
      // The message can be fixed because "a/b/c" is the only failing row.
      EXPECT_EQ(gv.error().message(), "unexpected GroupVersion string: a/b/c");
    }
  }
}

TEST(ResourceSpecTest, TargetSelectorKeepsTheSpecInline) {
  const char* doc =
      R"({"apiVersion":"v1","kind":"ConfigMap","namespace":"ns","name":"n","uid":"u",)"
      R"("selector":{"matchLabels":{"app":"x"}}})";
  auto target = jsonform::Parse<TargetSelector>(doc);
  ASSERT_TRUE(target) << target.error().message();
  EXPECT_EQ(target->resource_spec.GetKind(), "ConfigMap");
  EXPECT_EQ(target->resource_spec.GetUID(), "u");
  ASSERT_TRUE(target->selector);
  EXPECT_EQ(jsonform::Marshal(*target).value_or(""), doc);
  // An unset selector writes no key, unlike the present but empty "selector":{} in the next test,
  // which survives the round trip.
  EXPECT_EQ(jsonform::Marshal(TargetSelector{}).value_or(""), "{}");
}

TEST(ResourceSpecTest, TargetResourceSpecKeepsEveryKeyAtOneLevel) {
  auto target = jsonform::Parse<TargetResourceSpec>(
      R"({"kind":"ConfigMap","name":"cm","selector":{"matchLabels":{"a":"b"}}})");
  ASSERT_TRUE(target) << target.error().message();
  EXPECT_EQ(target->GetKind(), "ConfigMap");
  EXPECT_EQ(target->GetName(), "cm");
  ASSERT_TRUE(target->GetSelector());
  EXPECT_EQ(target->GetSelector()->match_labels.at("a"), "b");
  EXPECT_FALSE(target->GetAnyAllConditions());

  // Uses every key, in the order they are written, so that the marshalled text can be compared
  // directly.
  const char* full =
      R"({"apiVersion":"v1","kind":"Secret","namespace":"n","name":"s","uid":"u","selector":{},)"
      R"("context":[{"name":"c","variable":{"value":1}}],"preconditions":{"all":[{"key":"a"}]}})";
  auto parsed = jsonform::Parse<TargetResourceSpec>(full);
  ASSERT_TRUE(parsed) << parsed.error().message();
  EXPECT_EQ(jsonform::Marshal(*parsed).value_or(""), full);
  EXPECT_EQ(parsed->String(), "v1/Secret/n/s");
  ASSERT_TRUE(parsed->GetAnyAllConditions());
  // The index tells which form of conditions was read; 2 is the one chosen for an object with an
  // "all" list.
  EXPECT_EQ(parsed->GetAnyAllConditions()->index(), 2u);
}

}  // namespace
}  // namespace velmora::api::velmora::v1
