/*
 * Tests conditions in both JSON forms, the errors for anything else, and the accessors of
 * Condition and Deny. Variant positions are used throughout to tell which form is held: 1 is the
 * list and 2 the any/all record. Failures are checked both on the wrapper directly and inside a
 * Deny, where the message also gains the field name.
 */
#include "api/velmora/v1/conditions.h"

#include <gtest/gtest.h>

#include <string>

namespace velmora::api::velmora::v1 {
namespace {

namespace jsonform = platform::jsonform;
using nlohmann::json;

TEST(ConditionsWrapperTest, ReadsBothFormsAndWritesThemBack) {
  struct Case {
    const char* in;
    const char* out;
    size_t index;  // which form is held
  };
  // The empty cases show that {} and [] stay distinct when written back. A null key is dropped
  // from the output. The last case keeps "b" before "a" and 1.0 as 1.0, so raw values are neither
  // sorted nor renumbered, yet "<x>" is still escaped.
  for (const Case& c : {
           Case{R"([{"key": "x", "operator": "Equals", "value": "CREATE"}])",
                R"([{"key":"x","operator":"Equals","value":"CREATE"}])", 1},
           Case{R"({"any": [{"key": 1, "operator": "Equals", "value": 1}]})",
                R"({"any":[{"key":1,"operator":"Equals","value":1}]})", 2},
           Case{R"({})", R"({})", 2},
           Case{R"([])", R"([])", 1},
           Case{R"([{"key": null, "operator": "Equals"}])", R"([{"operator":"Equals"}])", 1},
           Case{R"({"all":[{"key":{"b":1.0,"a":[1]},"value":"<x>","message":"m"}]})",
                R"({"all":[{"key":{"b":1.0,"a":[1]},"value":"\u003cx\u003e","message":"m"}]})", 2},
       }) {
    ConditionsWrapper w;
    ASSERT_FALSE(w.UnmarshalJSON(c.in)) << c.in;
    EXPECT_EQ(w.conditions.index(), c.index) << c.in;
    EXPECT_EQ(w.MarshalJSON().value_or(""), c.out) << c.in;
  }
}

TEST(ConditionsWrapperTest, OtherJSONFailsAndKeepsTheHeldValue) {
  ConditionsWrapper w;
  ASSERT_FALSE(w.UnmarshalJSON(R"([{"operator":"In"}])"));
  // A non-empty value is held first, because with an empty wrapper a failed read that cleared it
  // would go unnoticed.
  const ConditionsWrapper before = w;
  // In turn: two scalars, a wrong type for "any", a wrong type inside a list entry and text that
  // is not JSON. All five give the same message.
  for (const char* text : {R"("x")", "42", R"({"any": 5})", R"([{"operator": 3}])", "{"}) {
    Error err = w.UnmarshalJSON(text);
    ASSERT_TRUE(err) << text;
    EXPECT_EQ(err.message(), "failed to unmarshal Conditions") << text;
    EXPECT_EQ(w, before) << text;
  }
  // Inside a record the error names the field.
  auto deny = jsonform::Parse<Deny>(R"({"conditions":42})");
  ASSERT_FALSE(deny);
  EXPECT_EQ(deny.error().message(), R"(json: field "conditions": failed to unmarshal Conditions)");
}

TEST(ConditionsWrapperTest, CopiesAreEqualValues) {
  ConditionsWrapper w;
  ASSERT_FALSE(w.UnmarshalJSON(R"([{"key":"a"}])"));
  ConditionsWrapper copy = w;
  EXPECT_EQ(copy, w);
  // std::get throws if another form is held, so this line also checks that the copy is still a
  // list.
  EXPECT_EQ(std::get<1>(copy.conditions).size(), 1u);
}

TEST(ConditionTest, KeyAndValueGoThroughTheRawConversions) {
  Condition c;
  c.SetKey(json(5));
  ASSERT_TRUE(c.raw_key);
  EXPECT_EQ(c.raw_key->text, "5");
  ASSERT_TRUE(c.GetKey());
  // The number passes through the text "5" and must come back as an integer, not as a float.
  EXPECT_TRUE(c.GetKey()->is_number_integer());
  EXPECT_EQ(*c.GetKey(), json(5));
  c.SetKey(std::nullopt);
  EXPECT_FALSE(c.raw_key);
  EXPECT_FALSE(c.GetKey());
  c.SetValue(json::parse(R"({"a":[1.5]})"));
  // The key removed above and the unset operator and message leave no trace in the output.
  EXPECT_EQ(jsonform::Marshal(c).value_or(""), R"({"value":{"a":[1.5]}})");
}

TEST(DenyTest, SetAndGetConditions) {
  Deny deny;
  EXPECT_FALSE(deny.GetAnyAllConditions());
  Condition a;
  a.operator_ = "Equals";
  Condition b;
  b.operator_ = "NotEquals";
  deny.SetAnyAllConditions(Conditions(jsonform::Slice<Condition>{a, b}));
  ASSERT_TRUE(deny.GetAnyAllConditions());
  EXPECT_EQ(std::get<1>(*deny.GetAnyAllConditions()).size(), 2u);
  EXPECT_EQ(jsonform::Marshal(deny).value_or(""),
            R"({"conditions":[{"operator":"Equals"},{"operator":"NotEquals"}]})");
  deny.SetAnyAllConditions(std::nullopt);
  // Clearing removes the key itself; a wrapper left in place would still have been written.
  EXPECT_EQ(jsonform::Marshal(deny).value_or(""), "{}");
}

}  // namespace
}  // namespace velmora::api::velmora::v1
