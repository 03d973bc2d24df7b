/*
 * Runs sample keys through the four assertion patterns and checks both the verdict and the
 * captured groups. A second test ties the table order to the named accessors and confirms that the
 * expressions compiled.
 */
#include "velmora-json/pkg/engine/assert/patterns.h"

#include <gtest/gtest.h>
#include <re2/re2.h>

#include <string>

namespace velmora::velmora_json::pkg::engine::assert {
namespace {

// For a text that should not match, the group fields are not compared.
struct Case {
  const re2::RE2* pattern;
  std::string text;
  bool matches;
  std::string group1;
  std::string group2;
};

TEST(AssertionPatternsTest, ClassifyKeys) {
  // The binding pattern captures greedily, so the space before the arrow stays in group 1. In
  // "(length(x))" no colon follows the leading word, so the name group is empty and group 2 takes
  // length(x). Two backslashes alone fail because the escape pattern needs a character between
  // them.
  const Case cases[] = {
      {&ForeachPattern(), "~index.containers", true, "index", "containers"},
      {&ForeachPattern(), "~.containers", true, "", "containers"},
      {&ForeachPattern(), "containers", false, "", ""},
      {&BindingPattern(), "spec.replicas -> count", true, "spec.replicas ", "count"},
      {&BindingPattern(), "spec.replicas->count", true, "spec.replicas", "count"},
      {&BindingPattern(), "spec.replicas -> ", false, "", ""},
      {&EscapePattern(), R"(\(name)\)", true, "(name)", ""},
      {&EscapePattern(), R"(\\)", false, "", ""},
      {&ProjectionPattern(), "(names:metadata.name)", true, "names", "metadata.name"},
      {&ProjectionPattern(), "(length(x))", true, "", "length(x)"},
      {&ProjectionPattern(), "name", false, "", ""},
  };
  for (const Case& c : cases) {
    std::string g1;
    std::string g2;
    // RE2 reports no match when given more outputs than the pattern has groups, so the one-group
    // escape pattern needs its own call; g2 then stays empty.
    bool matched = c.pattern->NumberOfCapturingGroups() == 2
                       ? RE2::PartialMatch(c.text, *c.pattern, &g1, &g2)
                       : RE2::PartialMatch(c.text, *c.pattern, &g1);
    EXPECT_EQ(matched, c.matches) << c.text;
    if (c.matches) {
      EXPECT_EQ(g1, c.group1) << c.text;
      EXPECT_EQ(g2, c.group2) << c.text;
    }
  }
}

TEST(AssertionPatternsTest, KeptInTableOrderAndAllCompile) {
  const auto& patterns = AssertionPatterns();
  ASSERT_EQ(patterns.size(), 4u);
  EXPECT_EQ(patterns[0], &ForeachPattern());
  EXPECT_EQ(patterns[3], &ProjectionPattern());
  for (const re2::RE2* p : patterns) {
    EXPECT_TRUE(p->ok()) << p->pattern();
  }
}

}  // namespace
}  // namespace velmora::velmora_json::pkg::engine::assert
