/*
 * Checks the shared expressions at three levels: that they compile, what each one matches in a
 * bare text, and what ObjectHasVariables finds once a record has been written as JSON. The last
 * level matters because the writer changes the text before VariablePattern sees it.
 */
#include "pkg/engine/variables/regex/regex.h"

#include <gtest/gtest.h>
#include <re2/re2.h>

#include <map>
#include <string>

namespace velmora::pkg::engine::variables::regex {
namespace {

// RE2 reports a bad pattern through ok() instead of throwing, so a broken one would otherwise
// surface only as failed matches. The sizes pin the length of each pattern, so adding or dropping
// a character has to be repeated here.
TEST(RegexTest, PatternsCompile) {
  for (const re2::RE2* re : {&VariablePattern(), &ReferencePattern(), &EscapedReferencePattern(),
                             &LeadingVariablePattern(), &ElementIndexPattern()}) {
    EXPECT_TRUE(re->ok()) << re->pattern() << ": " << re->error();
  }
  EXPECT_EQ(VariablePattern().pattern().size(), 40u);
  EXPECT_EQ(ReferencePattern().pattern().size(), 33u);
  EXPECT_EQ(EscapedReferencePattern().pattern().size(), 17u);
  EXPECT_EQ(LeadingVariablePattern().pattern().size(), 28u);
  EXPECT_EQ(ElementIndexPattern().pattern().size(), 25u);
}

TEST(RegexTest, MatchTable) {
  struct Case {
    const re2::RE2* re;
    const char* text;
    bool want;
  };
  // "x{{a.{b}}}" matches because the body may hold one level of inner braces.
  for (const Case& c : {
           Case{&ElementIndexPattern(), "{{elementIndex}}", true},
           Case{&ElementIndexPattern(), "{{ elementIndex0 }}", true},
           Case{&ElementIndexPattern(), "{{elementIndex12}}", true},
           Case{&ElementIndexPattern(), "{{ elementIndex x }}", false},
           Case{&ReferencePattern(), "$(./../spec)", true},
           Case{&ReferencePattern(), "see $(x)", true},
           Case{&ReferencePattern(), R"(\$(x))", false},
           Case{&EscapedReferencePattern(), R"(\$(x))", true},
           Case{&LeadingVariablePattern(), "{{ a }} b", true},
           Case{&LeadingVariablePattern(), "b {{ a }}", false},
           Case{&VariablePattern(), "x{{a.{b}}}", true},
           Case{&VariablePattern(), R"(\{{a}})", false},
       }) {
    EXPECT_EQ(re2::RE2::PartialMatch(c.text, *c.re), c.want) << c.re->pattern() << " " << c.text;
  }
}

// A minimal record with one map, so that a variable can be placed in a key as well as in a value.
struct Holder {
  std::map<std::string, std::string> values;
};
constexpr auto JSONFields(const Holder*) {
  return std::tuple{platform::jsonform::Always("values", &Holder::values)};
}

TEST(RegexTest, ObjectHasVariables) {
  struct Case {
    std::string key;
    std::string value;
    bool found;
  };
  // "{{}}" counts because the body may be empty, while "{ {x} }" does not, since its braces are
  // not adjacent.
  for (const Case& c : {
           Case{"name", "{{ request.object.metadata.name }}", true},
           Case{"name", "{{}}", true},
           Case{"{{k}}", "v", true},
           Case{"name", R"(\{{ request.object.metadata.name }})", false},
           Case{"name", "{ {x} }", false},
           Case{"name", "$(x)", false},
           Case{"name", "plain", false},
       }) {
    Error err = ObjectHasVariables(Holder{{{c.key, c.value}}});
    EXPECT_EQ(static_cast<bool>(err), c.found) << c.key << "=" << c.value;
    if (err) {
      EXPECT_EQ(err.message(), "variables are not allowed");
    }
  }
}

}  // namespace
}  // namespace velmora::pkg::engine::variables::regex
