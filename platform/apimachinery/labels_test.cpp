/*
 * Exercises label selectors from JSON text to matching. The tests pass documents through Read,
 * which parses them into the API form; one writes that form back to text, and the others hand it
 * to LabelSelectorAsSelector and check either the resulting Selector or the error. The conversion
 * tests are table driven, so a new case is normally one more row. Limits on key length and value
 * count are checked on NewRequirement directly, without JSON.
 */
#include "platform/apimachinery/labels.h"

#include <gtest/gtest.h>

namespace velmora::platform::apimachinery {
namespace {

// The finding for a name part that breaks the character rule. It stands alone for the key "k@",
// while an empty key reports "name part must be non-empty" first and this text after it.
constexpr const char* kNameRegexError =
    "name part must consist of alphanumeric characters, '-', '_' or '.', and must start and end "
    "with an alphanumeric character (e.g. 'MyName',  or 'my.name',  or '123-abc', regex used for "
    "validation is '([A-Za-z0-9][-A-Za-z0-9_.]*)?[A-Za-z0-9]')";

// A failed parse is recorded with the document's text but does not stop the test. The caller then
// gets an empty selector, so later failures for the same document may only follow from this one.
LabelSelector Read(const char* doc) {
  Result<LabelSelector> s = jsonform::Parse<LabelSelector>(doc);
  EXPECT_TRUE(s) << doc;
  return s.value_or(LabelSelector{});
}

// The comparison is on text, so each document has to be compact and list its fields in the order
// of the field tables. The Exists expression has no values and must come back without a "values"
// key.
TEST(LabelSelectorTest, JSONFormRoundTrips) {
  for (const char* doc : {
           R"({})",
           R"({"matchLabels":{"a":"1","b":"2"}})",
           R"({"matchExpressions":[{"key":"k","operator":"In","values":["x","y"]},)"
           R"({"key":"e","operator":"Exists"}]})",
       }) {
    EXPECT_EQ(*jsonform::Marshal(Read(doc)), doc);
  }
}

// The two label sets differ in the value of app and in whether tier is present, so rows on either
// key can tell them apart.
TEST(LabelSelectorTest, ConversionAndMatching) {
  const Labels web = {{"app", "web"}, {"tier", "front"}};
  const Labels db = {{"app", "db"}};
  struct Case {
    const char* doc;
    const char* text;
    bool web;
    bool db;
  };
  // The text column is the selector's String(). In the last row tier comes from matchLabels and
  // app from matchExpressions, yet the text is "app,tier=front" because requirements are kept
  // sorted by key.
  for (const Case& c : {
           Case{R"({})", "", true, true},
           Case{R"({"matchLabels":{"app":"web"}})", "app=web", true, false},
           Case{R"({"matchExpressions":[{"key":"app","operator":"In","values":["db","web"]}]})",
                "app in (db,web)", true, true},
           Case{R"({"matchExpressions":[{"key":"app","operator":"NotIn","values":["web"]}]})",
                "app notin (web)", false, true},
           Case{R"({"matchExpressions":[{"key":"tier","operator":"Exists"}]})", "tier", true,
                false},
           Case{R"({"matchExpressions":[{"key":"tier","operator":"DoesNotExist"}]})", "!tier",
                false, true},
           Case{R"({"matchLabels":{"tier":"front"},"matchExpressions":[{"key":"app",)"
                R"("operator":"Exists"}]})",
                "app,tier=front", true, false},
       }) {
    LabelSelector ls = Read(c.doc);
    Result<Selector> s = LabelSelectorAsSelector(&ls);
    // This must be an ASSERT because s is dereferenced below. The streamed message is evaluated
    // only on failure, so error() is not called on a success.
    ASSERT_TRUE(s) << c.doc << ": " << s.error().message();
    EXPECT_EQ(s->String(), c.text);
    EXPECT_EQ(s->Matches(web), c.web) << c.doc;
    EXPECT_EQ(s->Matches(db), c.db) << c.doc;
  }
  // A null selector matches nothing, not even an empty label set, whereas the "{}" row above
  // matches everything.
  Result<Selector> nothing = LabelSelectorAsSelector(nullptr);
  ASSERT_TRUE(nothing);
  EXPECT_FALSE(nothing->Matches({}));
  EXPECT_TRUE(Selector::Everything().Matches({}));
}

// Whole messages are compared, so wording, punctuation and the order of findings are all fixed
// here.
TEST(LabelSelectorTest, ConversionErrors) {
  struct Case {
    const char* doc;
    std::string error;
  };
  // A single finding stands bare. The last row has two, a bad key and a missing value list, and
  // they come out as "[key: ..., values: ...]" with the key first.
  for (const Case& c : {
           Case{R"({"matchExpressions":[{"key":"k","operator":"Equals"}]})",
                R"("Equals" is not a valid label selector operator)"},
           Case{R"({"matchExpressions":[{"key":"k","operator":"In"}]})",
                "values: Invalid value: []string(nil): for 'in', 'notin' operators, values set "
                "can't be empty"},
           Case{R"({"matchExpressions":[{"key":"k","operator":"Exists","values":["a"]}]})",
                R"(values: Invalid value: []string{"a"}: values set must be empty for exists and )"
                "does not exist"},
           Case{R"({"matchLabels":{"k@":"v"}})",
                std::string(R"(key: Invalid value: "k@": )") + kNameRegexError},
           Case{R"({"matchLabels":{"":"v"}})",
                std::string(R"(key: Invalid value: "": name part must be non-empty; )") +
                    kNameRegexError},
           Case{R"({"matchLabels":{"Example.com/app":"v"}})",
                R"(key: Invalid value: "Example.com/app": prefix part a lowercase RFC 1123 )"
                "subdomain must consist of lower case alphanumeric characters, '-' or '.', and "
                "must start and end with an alphanumeric character (e.g. 'example.com', regex "
                "used for validation is "
                "'[a-z0-9]([-a-z0-9]*[a-z0-9])?(\\.[a-z0-9]([-a-z0-9]*[a-z0-9])?)*')"},
           Case{R"({"matchLabels":{"a":"web-*"}})",
                R"(values[0][a]: Invalid value: "web-*": a valid label must be an empty string )"
                "or consist of alphanumeric characters, '-', '_' or '.', and must start and end "
                "with an alphanumeric character (e.g. 'MyValue',  or 'my_value',  or '12345', "
                "regex used for validation is '(([A-Za-z0-9][-A-Za-z0-9_.]*)?[A-Za-z0-9])?')"},
           Case{R"({"matchExpressions":[{"key":"a/b/c","operator":"In"}]})",
                R"([key: Invalid value: "a/b/c": a qualified name must consist of alphanumeric )"
                "characters, '-', '_' or '.', and must start and end with an alphanumeric "
                "character (e.g. 'MyName',  or 'my.name',  or '123-abc', regex used for "
                "validation is '([A-Za-z0-9][-A-Za-z0-9_.]*)?[A-Za-z0-9]') with an optional DNS "
                "subdomain prefix and '/' (e.g. 'example.com/MyName'), values: Invalid value: "
                "[]string(nil): for 'in', 'notin' operators, values set can't be empty]"},
       }) {
    // Parsing accepts even the unknown operator "Equals"; it is the conversion that rejects it.
    LabelSelector ls = Read(c.doc);
    Result<Selector> s = LabelSelectorAsSelector(&ls);
    ASSERT_FALSE(s) << c.doc;
    EXPECT_EQ(s.error().message(), c.error) << c.doc;
  }
  // A name part may have 63 characters but not 64.
  EXPECT_TRUE(NewRequirement(std::string(63, 'a'), SelectionOperator::kExists, {}));
  EXPECT_FALSE(NewRequirement(std::string(64, 'a'), SelectionOperator::kExists, {}));
  // The prefix before the slash is judged by other rules than the name, and the empty string is a
  // valid label value.
  EXPECT_TRUE(NewRequirement("example.com/a_b.c", SelectionOperator::kEquals, {""}));
  // Both values are valid by themselves; the failure comes from their number, since equality takes
  // exactly one.
  EXPECT_FALSE(NewRequirement("a", SelectionOperator::kEquals, {"x", "y"}));
}

}  // namespace
}  // namespace velmora::platform::apimachinery
