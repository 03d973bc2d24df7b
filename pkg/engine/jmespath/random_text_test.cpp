#include <gtest/gtest.h>
#include <re2/re2.h>

#include <chrono>
#include <string>

#include "pkg/engine/jmespath/handlers.h"
#include "pkg/engine/jmespath/test_util.h"

namespace velmora::pkg::engine::jmespath {
namespace {

namespace jp = velmora::jmespath;

Result<jp::Value> Random(const std::string& pattern) {
  const jp::Value args[] = {jp::Value(pattern)};
  return jpRandom(args, nullptr);
}

TEST(Random, ProducesTextThePatternMatches) {
  for (const std::string pattern :
       {"[a-z]{8}", "a|b", "ab?c*d+", "x{2,5}", "y{3,}", "[^a-z]", "[[:alpha:]][[:digit:]]{3}",
        "(foo|ba[rz])-[0-9a-f]{4}", "^\\.\\x41\\n$", ".{10}", "[\\]a-]", "(ab?)*c", "\u00e9{2}",
        "a{0}", "[^\\x00-\\x{7f}]",
        // "[:" with no ":]" after it is a literal "[" and ":".
        "[[:x]", "[^[:a]{3}",
        // Braces whose count has a leading zero or is too long to be read as one are text.
        "[:4e0January-z]{9333333333333333333333333}", "a{01}", "a{2,01}", "b{00}", "c{1000000000}",
        "d{1000}"}) {
    for (int i = 0; i < 20; ++i) {
      auto r = Random(pattern);
      ASSERT_TRUE(r.has_value()) << pattern << ": " << r.error().message();
      EXPECT_TRUE(RE2::FullMatch(r->as_string(), RE2("(?s:" + pattern + ")")))
          << pattern << " gave " << r->as_string();
    }
  }
  auto eight = Random("[a-z]{8}");
  ASSERT_TRUE(eight.has_value());
  EXPECT_EQ(eight->as_string().size(), 8u);
}

TEST(Random, ErrorsOfThePatternAndTheBound) {
  const struct {
    std::string pattern;
    std::string error;
  } cases[] = {
      {"", "no pattern provided"},
      {"\\d", "error parsing regexp: invalid escape sequence: `\\d`"},
      {"\\bx", "error parsing regexp: invalid escape sequence: `\\b`"},
      {"a{1001}", "error parsing regexp: invalid repeat count: `{1001}`"},
      {"(", "error parsing regexp: missing closing ): `(`"},
      // The construct as written, as the generator reads it, and its parsed structure; inside a
      // repetition or an alternation the failure names that too, also where a draw of zero
      // copies or of another alternative would never reach it.
      {"[^\\x00-\\x{10FFFF}]",
       "invalid generator pattern: /[^\\x00-\\x{10FFFF}]/ as /[^\\x00-\\x{10FFFF}]/\nclass{}"},
      {"x[^[:ascii:]\\x{80}-\\x{10FFFF}]",
       "invalid generator pattern: /[^[:ascii:]\\x{80}-\\x{10FFFF}]/ as /[^\\x00-\\x{10FFFF}]/"
       "\nclass{}"},
      {"[^\\x00-\\x{10FFFF}]{0}",
       "failed to create generator for subexpression: /[^\\x00-\\x{10FFFF}]{0}/: invalid generator "
       "pattern: /[^\\x00-\\x{10FFFF}]/ as /[^\\x00-\\x{10FFFF}]/\nclass{}"},
      {"a|[^\\x00-\\x{10FFFF}]",
       "error creating generators for alternate pattern /a|[^\\x00-\\x{10FFFF}]/: invalid generator "
       "pattern: /[^\\x00-\\x{10FFFF}]/ as /[^\\x00-\\x{10FFFF}]/\nclass{}"},
  };
  for (const auto& c : cases) {
    auto r = Random(c.pattern);
    ASSERT_FALSE(r.has_value()) << c.pattern;
    EXPECT_EQ(r.error().message(), c.error);
  }
  EXPECT_EQ(TestService()->Search("random('')", jp::Value()).error().message(),
            "no pattern provided");
  // Nested open repetitions could ask for about 6.9e10 characters.
  const auto start = std::chrono::steady_clock::now();
  // The counts are random, so a small draw may stay within the bound; five draws in a row do
  // not.
  int refused = 0;
  for (int i = 0; i < 5; ++i) {
    auto r = Random("((a*)*)*");
    if (r.has_value()) {
      EXPECT_LE(r->as_string().size(), 1u << 20);
      continue;
    }
    ++refused;
    EXPECT_EQ(r.error().message(),
              "random: the pattern asks for more than 1048576 bytes or 1000000 steps");
  }
  EXPECT_GT(refused, 0);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30));
}

// Patterns found by fuzzing that once kept a draw busy for minutes: a "[:" in a class with no
// ":]" after it, negated classes of many ranges and open repetitions of them, and open
// repetitions of groups that produce little or nothing. Each call has to come back, with text
// within the bound or with an error.
TEST(Random, HostilePatternsReturn) {
  const std::string patterns[] = {
      "[^a%%/use/a[:0r0u.'\x0b"
      "http\x0b"
      "ht%%%%%%%%%%%%%%%%%%%%%%%(((((((((((((((((\x1e"
      "((%%%z]",
      "invalid gener`tor pattern: /[^\\x15-\\x{05FFFF}]/ as /[^\\x00-\\x{10FFFF}]/\x0a"
      "random: a generator pattern: /[^\\x30-\\x{05FFFF}]/ as /[^\\x00-\\\x0b"
      "http://[::1]G:8080/a character clascharacter class matches nothing",
      "[^a%%%%%%%%%%%%%%%%%%%%[%%%%%%%%%%%%A%%%%%%%%%%'%%%%%%%%%%%%%%%%%pm%%%%%%[:%%%%%%%%%%%%%%%%%"
      "%%%%%%%%%%%%%%%%%z]",
      "%%%%%%[^a%%%%%%%%%l, nul%%%[: nx]ull,]%%%%%%%%%%%%%",
      "[^a%%%%%%%%%%%%5%%+ "
      "CERT'%%%%%%%%%%%%%%%%%%%%%%%%%%%%%%%%%%%%%%%%%%%%%%%%%%%%%%%%=%%%%%%%%%%%%%%%%%%%%'%%%%%%%%%"
      "%%%'%%%%%%%%%%%%MST%%%%%%%%%%%%%%002%%%%%%%%%[:%%%%%%%%z]",
      "invalid generator patter:/ n^[\\x00-\\x{05FFFF}]*+\x01",
      "invalid generator pattern: /[^\\x00-\\ generator pattern[: /[^\\x00-\\x{05FFFF}]+\x01",
      "ittp:/u/-._~!$&()*+,!$&()\"+,;~:.~!$&()z?*+z.2/",
      "ittp:/u/-_&~(!.$)*+,!$&()\"+,&=:.~!$&()*+z.3/",
      "[^a%%$l22%%%%%%%%%%%%^a%%$%%%%%%%%%%%%%%%% %%%%%%%%%%[:%y]",
      "invalid generator pattern: /[^\\x15-\\x{05FFFF}]/ as /[^\\x00-\\x{10FFFF}]/\x0a"
      "random: a generator patte!n: /[^\\x14-\\x{05FFFF}tor pattern: /[:\\x15-\\x{05FFFF}]/ as "
      "/[^\\]/ as /[^\\x00-\\x{10FFFF}]/\x0a"
      "random: $b\x0b"
      "ht\x0b"
      "ht20tp:/\x1e"
      "#23-0tp:/}}}}}}}}",
  };
  for (const auto& pattern : patterns) {
    auto r = Random(pattern);
    if (r.has_value()) {
      EXPECT_LE(r->as_string().size(), 1u << 20) << pattern;
    } else {
      EXPECT_FALSE(r.error().message().empty()) << pattern;
    }
  }
}

// Nested open repetitions of what is often empty add little text for many steps; the step budget
// is what ends such a call, and it is small enough to end it quickly. A text that is made matches
// the pattern, unless an anchor stands inside it: "^" and "$" give nothing, so "!$&" yields "!&",
// which the pattern itself can never match.
TEST(Random, StepBudgetEndsRepetitionsOfMostlyEmptyText) {
  struct Case {
    std::string pattern;
    bool anchor_inside;
  };
  const Case cases[] = {
      {"f.xxMe0]b\x16-0?+MMel~15?Me?b\x11"
       "fafa~l-0?++MMe",
       false},
      {"((0?)+)+", false},
      {"(a?b?)*(c?)+", false},
      {"r++++++++++++++++++++++++++++++++++++++++++++", false},
      {"ht!$&(\x04)*+,!$&()\"+,;=:.tp:/u/-._~!$&()*+,!$&()\"+,;=Y.z.0/", true},
  };
  for (const Case& c : cases) {
    RE2::Options posix;
    posix.set_posix_syntax(true);
    auto r = Random(c.pattern);
    if (r.has_value()) {
      EXPECT_LE(r->as_string().size(), 1u << 20) << c.pattern;
      EXPECT_EQ(RE2::FullMatch(r->as_string(), RE2(c.pattern, posix)), !c.anchor_inside)
          << c.pattern;
    } else {
      EXPECT_EQ(r.error().message(),
                "random: the pattern asks for more than 1048576 bytes or 1000000 steps")
          << c.pattern;
    }
  }
}

}  // namespace
}  // namespace velmora::pkg::engine::jmespath
