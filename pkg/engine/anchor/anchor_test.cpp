/*
 * Matches five texts against the anchor pattern and checks the two captured parts, modifier first
 * and key second.
 */
#include "pkg/engine/anchor/anchor.h"

#include <gtest/gtest.h>
#include <re2/re2.h>

namespace velmora::pkg::engine::anchor {
namespace {

TEST(AnchorTest, ModifierAndKey) {
  struct Case {
    const char* text;
    bool matches;
    const char* modifier;
    const char* key;
  };
  // In "X(a(b))" the greedy key runs up to the last parenthesis, giving "a(b)"; an absent modifier
  // is captured as empty.
  for (const Case& c : {Case{"+(name)", true, "+", "name"}, Case{"(name)", true, "", "name"},
                        Case{"X(a(b))", true, "X", "a(b)"}, Case{"name", false, "", ""},
                        Case{"*(name)", false, "", ""}}) {
    std::string modifier;
    std::string key;
    EXPECT_EQ(re2::RE2::FullMatch(c.text, AnchorRegex(), &modifier, &key), c.matches) << c.text;
    if (c.matches) {
      EXPECT_EQ(modifier, c.modifier) << c.text;
      EXPECT_EQ(key, c.key) << c.text;
    }
  }
}

}  // namespace
}  // namespace velmora::pkg::engine::anchor
