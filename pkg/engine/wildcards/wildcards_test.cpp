/*
 * Tests the wildcard helpers from the inside out: character replacement first, then the lookup of
 * one pattern pair, then a whole map, and last a selector. The later tests rely on the results the
 * earlier ones pin down, so the first failure is usually the one to look at.
 */
#include "pkg/engine/wildcards/wildcards.h"

#include <gtest/gtest.h>

namespace velmora::pkg::engine::wildcards {
namespace {

using platform::jsonform::Map;

TEST(WildcardsTest, ReplaceWildCardCharsTable) {
  for (auto [in, want] :
       {std::pair{"", ""}, std::pair{"web-*", "web-0"}, std::pair{"a?b*c", "a0b0c"},
        std::pair{"plain", "plain"}, std::pair{"**??", "0000"}}) {
    EXPECT_EQ(ReplaceWildCardChars(in), want) << in;
  }
}

TEST(WildcardsTest, ExpandWildcardsTable) {
  const Labels labels = {{"app", "web-1"}, {"team-a", "x"}, {"team-b", "y"}};
  struct Case {
    const char* key;
    const char* value;
    bool match_value;
    bool replace;
    std::pair<std::string, std::string> want;
  };
  // The three "db-*" cases differ only in the flags: no label has such a value, so the result is
  // "db-0" with replace and the untouched pattern without it, and with match_value off the key
  // alone finds "web-1".
  for (const Case& c : {
           Case{"app", "web-*", true, true, {"app", "web-1"}},
           Case{"app", "db-*", true, true, {"app", "db-0"}},
           Case{"app", "db-*", true, false, {"app", "db-*"}},
           Case{"app", "db-*", false, true, {"app", "web-1"}},
           // The first label in key order wins among several candidates.
           Case{"team-*", "*", true, true, {"team-a", "x"}},
           Case{"team-?", "y", true, true, {"team-b", "y"}},
           Case{"none-?", "*", true, true, {"none-0", "0"}},
       }) {
    EXPECT_EQ(ExpandWildcards(c.key, c.value, labels, c.match_value, c.replace), c.want)
        << c.key << "=" << c.value;
  }
}

TEST(WildcardsTest, ReplaceWildcardsInMapKeyValues) {
  const Labels labels = {{"app", "web-1"}, {"tier", "db"}};
  // An absent pattern map comes back as a present, empty one.
  EXPECT_EQ(ReplaceWildcardsInMapKeyValues(Map<std::string>{}, labels), Map<std::string>::Empty());
  // "fixed" is kept although no label has that key, because entries without wildcards are never
  // looked up. "t*" with "?b" finds "tier": "db".
  EXPECT_EQ(ReplaceWildcardsInMapKeyValues(
                Map<std::string>{{"app", "web-*"}, {"fixed", "v"}, {"t*", "?b"}}, labels),
            (Map<std::string>{{"app", "web-1"}, {"fixed", "v"}, {"tier", "db"}}));
  // Two patterns that end up with the same key: the later one in key order wins.
  EXPECT_EQ(ReplaceWildcardsInMapKeyValues(Map<std::string>{{"a*", "*"}, {"ap*", "web-*"}}, labels),
            (Map<std::string>{{"app", "web-1"}}));
}

TEST(WildcardsTest, ReplaceInSelectorCopies) {
  platform::apimachinery::LabelSelector selector;
  selector.match_labels = Map<std::string>{{"app", "web-*"}};
  selector.match_expressions.push_back({.key = "k", .operator_ = "Exists"});
  // The copy taken before the call is what shows that the input selector was not changed.
  const platform::apimachinery::LabelSelector before = selector;
  const auto out = ReplaceInSelector(selector, {{"app", "web-2"}});
  EXPECT_EQ(selector, before);
  EXPECT_EQ(out.match_labels, (Map<std::string>{{"app", "web-2"}}));
  EXPECT_EQ(out.match_expressions, selector.match_expressions);
}

}  // namespace
}  // namespace velmora::pkg::engine::wildcards
