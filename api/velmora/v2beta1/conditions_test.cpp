/*
 * Checks the JSON form of conditions and the accessors over their holders, by parsing short
 * documents and comparing the marshalled text.
 */
#include "api/velmora/v2beta1/conditions.h"

#include <gtest/gtest.h>

namespace velmora::api::velmora::v2beta1 {
namespace {

namespace jsonform = platform::jsonform;
using nlohmann::json;

TEST(ConditionTest, HoldersReadAndWrite) {
  // The key may be a plain string or a nested object. A missing "value" and a null "value" both
  // leave the holder absent.
  for (const char* doc : {R"({"key":"a","operator":"Equals"})",
                          R"({"key":{"a":[1,2.5]},"operator":"In","value":null,"message":"m"})"}) {
    auto c = jsonform::Parse<Condition>(doc);
    ASSERT_TRUE(c) << c.error().message();
    ASSERT_TRUE(c->raw_key);
    EXPECT_FALSE(c->raw_value);
  }
  auto c = jsonform::Parse<Condition>(R"({"key":"a","operator":"Equals"})");
  EXPECT_EQ(c->GetKey(), json("a"));
  EXPECT_EQ(jsonform::Marshal(*c).value_or(""), R"({"key":"a","operator":"Equals"})");
  c->SetValue(json(3));
  EXPECT_EQ(jsonform::Marshal(*c).value_or(""), R"({"key":"a","operator":"Equals","value":3})");
  // Setting nothing removes the holder that was parsed from "a".
  c->SetKey(std::nullopt);
  EXPECT_FALSE(c->GetKey());
}

TEST(AnyAllConditionsTest, OnlyTheObjectFormReads) {
  // The empty "all" list is accepted on reading but dropped on writing.
  auto ok = jsonform::Parse<AnyAllConditions>(R"({"any":[{"key":1}],"all":[]})");
  ASSERT_TRUE(ok) << ok.error().message();
  EXPECT_EQ(jsonform::Marshal(*ok).value_or(""), R"({"any":[{"key":1}]})");
  EXPECT_FALSE(jsonform::Parse<AnyAllConditions>(R"([{"key":1}])"));
}

}  // namespace
}  // namespace velmora::api::velmora::v2beta1
