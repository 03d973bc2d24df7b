/*
 * Checks the JSON form of the policy records and their registration. The JSON tests go through
 * UnmarshalObject and MarshalObject and compare whole texts, so key order, omitted keys and nulls
 * all count. The registration test fills one scheme through AddToScheme and another through
 * Install and expects equal contents.
 */
#include <gtest/gtest.h>

#include "velmora-json/pkg/apis/policy/v1alpha1/types.h"

namespace velmora::velmora_json::pkg::apis::policy::v1alpha1 {
namespace {

// Texts in the written form: reading and writing gives the same bytes.
TEST(JSONPolicyTest, RoundTrip) {
  // The first text has no apiVersion or kind and must not gain them. The second sets each optional
  // field of a rule and mixes objects, strings, numbers, a boolean and null in the free-form
  // values.
  const std::vector<std::string> texts = {
      R"({"metadata":{"creationTimestamp":null},"spec":{"rules":[{"name":"r","assert":{"all":)"
      R"([{"check":{"foo":"bar"}}]}}]}})",
      R"({"apiVersion":"json.velmora.io/v1alpha1","kind":"ValidatingPolicy","metadata":{"name":)"
      R"("p","creationTimestamp":null},"spec":{"rules":[{"name":"r","context":[{"name":"c",)"
      R"("variable":{"a":[1,2.5,"x"]}}],"match":{"any":[{"kind":"Pod"},"s",3,null]},)"
      R"("exclude":{"all":[{"metadata":{"name":"x"}}]},"identifier":"id","feedback":[{"name":)"
      R"("f","value":"v"}],"assert":{"any":[{"message":"m","check":true}]}}]}})",
  };
  for (const std::string& text : texts) {
    ValidatingPolicy policy;
    ASSERT_FALSE(policy.UnmarshalObject(text)) << text;
    EXPECT_EQ(*policy.MarshalObject(), text);
  }
}

TEST(JSONPolicyTest, AlwaysWrittenFields) {
  ValidatingPolicy policy;
  EXPECT_EQ(*policy.MarshalObject(),
            R"({"metadata":{"creationTimestamp":null},"spec":{"rules":null}})");
  // The reference points into the rules slice, so no further rule may be added while it is in use.
  ValidatingRule& rule = policy.spec.rules.emplace_back();
  rule.name = "r";
  rule.context.emplace_back().name = "c";
  EXPECT_EQ(*policy.MarshalObject(),
            R"({"metadata":{"creationTimestamp":null},"spec":{"rules":[{"name":"r","context":)"
            R"([{"name":"c","variable":null}],"assert":null}]}})");
  // An empty list writes items as null, and its metadata has no creationTimestamp, unlike that of
  // a policy.
  ValidatingPolicyList list;
  EXPECT_EQ(*list.MarshalObject(), R"({"metadata":{},"items":null})");
}

TEST(JSONPolicyTest, CheckKeepsItsShape) {
  ValidatingPolicy policy;
  ASSERT_FALSE(policy.UnmarshalObject(
      R"({"spec":{"rules":[{"name":"r","assert":{"all":[{"check":{"b":1,"a":"x<y"}}]}}]}})"));
  const Any& check = policy.spec.rules[0].assert_->all[0].check;
  ASSERT_TRUE(check.value.is_object());
  EXPECT_EQ(*check.MarshalJSON(), R"({"a":"x\u003cy","b":1})");
}

TEST(JSONPolicyTest, Registration) {
  platform::apimachinery::Scheme scheme;
  ASSERT_FALSE(AddToScheme(scheme));
  // The comparison is ordered, so moving a registration call breaks it.
  EXPECT_EQ(scheme.KnownKinds("json.velmora.io", "v1alpha1"),
            (std::vector<std::string>{"ValidatingPolicy", "ValidatingPolicyList", "WatchEvent",
                                      "ListOptions", "GetOptions", "DeleteOptions", "CreateOptions",
                                      "UpdateOptions", "PatchOptions"}));
  platform::apimachinery::Scheme second;
  ASSERT_FALSE(Install(second));
  EXPECT_EQ(second.Registered(), scheme.Registered());
}

}  // namespace
}  // namespace velmora::velmora_json::pkg::apis::policy::v1alpha1
