/*
 * Pins the exact text of field paths, single errors and aggregated lists, which makes any change
 * of wording or punctuation visible. The cases build errors through the public constructors and
 * compare whole strings, so path rendering, value rendering and the joining of detail are checked
 * together. Separate cases cover the members that are not part of the text.
 */
#include "platform/apimachinery/field_errors.h"

#include <gtest/gtest.h>

namespace velmora::platform::apimachinery {
namespace {

using nlohmann::json;

// The last two cases start from the empty path: a child gets no leading dot, and an index stands
// alone.
TEST(FieldPathTest, RendersNamesIndicesAndKeys) {
  EXPECT_EQ(FieldPath("spec").Child("rules").Index(2).Child("name").String(), "spec.rules[2].name");
  EXPECT_EQ(FieldPath("metadata").Child("labels").Key("app").String(), "metadata.labels[app]");
  // The variadic Child adds one name per call, so this equals three chained calls.
  EXPECT_EQ(FieldPath("spec").Child("a", "b", "c").String(), "spec.a.b.c");
  EXPECT_EQ(FieldPath().Child("name").String(), "name");
  EXPECT_EQ(FieldPath().Index(0).String(), "[0]");
}

// Each row holds an error, its type name and its full text. The invalid rows walk through the
// kinds of value that print differently: string, integer, float, boolean, null, string list, empty
// list and object. Rows with an empty detail check that no trailing colon is left.
TEST(FieldErrorTest, StandardTextForms) {
  const FieldPath p = FieldPath("spec").Child("x");
  struct Case {
    FieldError error;
    const char* type;
    const char* text;
  };
  for (const Case& c : {
           Case{FieldInvalid(p, "a\"b\n", "bad"), "FieldValueInvalid",
                R"(spec.x: Invalid value: "a\"b\n": bad)"},
           Case{FieldInvalid(p, 31, "the timeout value must be between 1 and 30 seconds"),
                "FieldValueInvalid",
                "spec.x: Invalid value: 31: the timeout value must be between 1 and 30 seconds"},
           Case{FieldInvalid(p, 1.5, ""), "FieldValueInvalid", "spec.x: Invalid value: 1.5"},
           Case{FieldInvalid(p, true, "d"), "FieldValueInvalid", "spec.x: Invalid value: true: d"},
           Case{FieldInvalid(p, nullptr, "d"), "FieldValueInvalid",
                "spec.x: Invalid value: null: d"},
           Case{FieldInvalid(p, json::array({"a", "b"}), "d"), "FieldValueInvalid",
                R"(spec.x: Invalid value: []string{"a", "b"}: d)"},
           Case{FieldInvalid(p, json::array(), "d"), "FieldValueInvalid",
                "spec.x: Invalid value: []string(nil): d"},
           Case{FieldInvalid(p, json{{"name", "r"}}, "d"), "FieldValueInvalid",
                R"(spec.x: Invalid value: {"name":"r"}: d)"},
           Case{FieldRequired(p, ""), "FieldValueRequired", "spec.x: Required value"},
           Case{FieldRequired(p, "namespace is required when Kind is ServiceAccount"),
                "FieldValueRequired",
                "spec.x: Required value: namespace is required when Kind is ServiceAccount"},
           Case{FieldForbidden(p, "Usage of user info is forbidden"), "FieldValueForbidden",
                "spec.x: Forbidden: Usage of user info is forbidden"},
           Case{FieldTooLong(FieldPath("name"), std::nullopt, 63), "FieldValueTooLong",
                "name: Too long: may not be more than 63 bytes"},
       }) {
    EXPECT_EQ(FieldErrorTypeName(c.error.type), c.type);
    EXPECT_EQ(c.error.Error(), c.text);
  }
  // Required and forbidden carry the empty text as the value; too long may omit it.
  EXPECT_EQ(FieldRequired(p, "").bad_value, json(""));
  // The optional holds a JSON empty string here, which is not the same as holding nothing, as in
  // the next check.
  EXPECT_EQ(FieldForbidden(p, "").bad_value, json(""));
  EXPECT_FALSE(FieldTooLong(p, std::nullopt, 63).bad_value.has_value());
}

// Origin and CoveredByDeclarative are facts for tools, not text: the constructors leave them empty
// and false, a validator may set them, and records that differ only there are different records
// with the same text.
TEST(FieldErrorTest, OriginAndDeclarativeCoverageAreKeptApartFromTheText) {
  // The constructor takes dotted text as it stands, so this path renders like
  // FieldPath("spec").Child("x").
  const FieldPath p("spec.x");
  for (const FieldError& e : {FieldInvalid(p, 1, "d"), FieldRequired(p, "d"),
                              FieldForbidden(p, "d"), FieldTooLong(p, std::nullopt, 3)}) {
    EXPECT_EQ(e.origin, "");
    EXPECT_FALSE(e.covered_by_declarative);
  }
  FieldError marked = FieldInvalid(p, 31, "too large");
  marked.origin = "maximum";
  marked.covered_by_declarative = true;
  EXPECT_EQ(marked.Error(), "spec.x: Invalid value: 31: too large");
  // The defaulted equality compares all members, so the two extra ones are enough to make the
  // records differ.
  EXPECT_NE(marked, FieldInvalid(p, 31, "too large"));
  // Repeats are found by text, not by equality, so these unequal records collapse into one entry
  // without brackets.
  EXPECT_EQ(AggregateText({marked, FieldInvalid(p, 31, "too large")}), marked.Error());
}

TEST(FieldErrorTest, AggregateText) {
  const FieldError a = FieldRequired(FieldPath("a"), "");
  const FieldError b = FieldForbidden(FieldPath("b"), "no");
  EXPECT_EQ(AggregateText({}), "");
  EXPECT_EQ(AggregateText({a}), "a: Required value");
  // The second a is dropped although b stands between the two, so repeats need not be adjacent.
  EXPECT_EQ(AggregateText({a, b, a}), "[a: Required value, b: Forbidden: no]");
  EXPECT_EQ(AggregateText({a, a}), "a: Required value");
}

}  // namespace
}  // namespace velmora::platform::apimachinery
