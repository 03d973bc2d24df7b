/*
 * Tests version ranges through semver_compare expressions and the version parser through direct
 * calls. The first route covers operators, wildcards, alternatives, precedence and the wrapped
 * range errors; the second sees the parser's own messages, before a range adds its token to them.
 */
#include "pkg/engine/jmespath/semver.h"

#include <gtest/gtest.h>

#include "pkg/engine/jmespath/test_util.h"

namespace velmora::pkg::engine::jmespath {
namespace {

using velmora::jmespath::EvalCase;

// The wildcard rows probe both sides of each bound: "<=1.2.x" accepts 1.2.9 and refuses 1.3.0, and
// ">1.2.x" does the reverse with 1.3.0 and 1.2.5. The prerelease rows follow precedence:
// 2.0.0-rc.1 is below 2.0.0, and 2 is below 10 as a number though not as text.
TEST(SemverCompare, RangesAndWildcards) {
  // An empty alternative between two "||" matches nothing, while "||" at either end is an error,
  // and an empty range shares the message for the last element. ParseSemVersion refuses "v1.2.3",
  // yet its row expects a plain result and no error. "1.0.0-x.y" fails as a wildcard because the
  // "x" is looked for in the whole token.
  const EvalCase cases[] = {
      {"semver_compare('1.2.3', '>=1.0.0 <2.0.0')", "{}", "true"},
      {"semver_compare('2.0.0-rc.1', '>=2.0.0')", "{}", "false"},
      {"semver_compare('1.2.3+build.7', '=1.2.3')", "{}", "true"},
      {"semver_compare('1.2.3', '1.2.3')", "{}", "true"},
      {"semver_compare('1.2.3', '!=1.2.3')", "{}", "false"},
      {"semver_compare('1.2.4', '!1.2.3')", "{}", "true"},
      {"semver_compare('1.5.0', '1.x')", "{}", "true"},
      {"semver_compare('2.0.0', '1.x')", "{}", "false"},
      {"semver_compare('1.9.9', '1.x.x')", "{}", "true"},
      {"semver_compare('1.2.9', '<=1.2.x')", "{}", "true"},
      {"semver_compare('1.3.0', '<=1.2.x')", "{}", "false"},
      {"semver_compare('1.3.0', '>1.2.x')", "{}", "true"},
      {"semver_compare('1.2.5', '>1.2.x')", "{}", "false"},
      {"semver_compare('1.2.0', '>=1.2.x')", "{}", "true"},
      {"semver_compare('1.1.9', '<1.2.x')", "{}", "true"},
      {"semver_compare('1.2.0', '!=1.2.x')", "{}", "false"},
      {"semver_compare('1.0.0', '>= 1.0.0')", "{}", "true"},
      {"semver_compare('1.0.0', '>=  1.0.0   <  2.0.0')", "{}", "true"},
      {"semver_compare('1.0.0', '<1.0.0 || >=2.0.0')", "{}", "false"},
      {"semver_compare('2.1.0', '<1.0.0 || >=2.0.0')", "{}", "true"},
      {"semver_compare('1.0.0', '<1.0.0 || || >=2.0.0')", "{}", "false"},
      {"semver_compare('v1.2.3', '<0.0.1')", "{}", "true"},
      {"semver_compare('1.0.0-alpha', '<1.0.0-alpha.1')", "{}", "true"},
      {"semver_compare('1.0.0-alpha.beta', '>1.0.0-alpha.1')", "{}", "true"},
      {"semver_compare('1.0.0-2', '<1.0.0-10')", "{}", "true"},
      {"semver_compare('1.0.0-rc.1', '<1.0.0')", "{}", "true"},
      {"semver_compare('1.0.0', '>=1.0')", "{}",
       R"(error: Could not parse Range ">=1.0": Could not parse version "1.0" in ">=1.0": No Major.Minor.Patch elements found)"},
      {"semver_compare('1.0.0', '|| 1.0.0')", "{}", "error: First element in range is '||'"},
      {"semver_compare('1.0.0', '1.0.0 ||')", "{}", "error: Last element in range is '||'"},
      {"semver_compare('1.0.0', '')", "{}", "error: Last element in range is '||'"},
      {"semver_compare('1.0.0', 'abc')", "{}",
       R"(error: Could not get version from string: "abc")"},
      {"semver_compare('1.0.0', '~>1.0.0')", "{}",
       R"(error: Could not parse Range "~>1.0.0": Could not parse comparator "~>" in "~>1.0.0")"},
      {"semver_compare('1.0.0', '>=01.0.0')", "{}",
       R"(error: Could not parse Range ">=01.0.0": Could not parse version "01.0.0" in ">=01.0.0": Major number must not contain leading zeroes "01")"},
      {"semver_compare('1.0.0', '1.0.0-x.y')", "{}",
       R"(error: Could not parse Range "1.0.0-x.y": Could not parse version "1.0.0-x.y" in "1.0.0-x.y": a wildcard must be the last of two or three parts)"},
  };
  RunServiceCases(*TestService(), cases);
}

// Each text breaks one rule, so the message shows which check caught it. In "1.2.3+a..b" the
// refused identifier is the empty one between the dots, hence the empty quotes.
TEST(SemVersion, ReadingErrors) {
  const struct {
    std::string_view text;
    std::string_view error;
  } cases[] = {
      {"", "Version string empty"},
      {"1.2", "No Major.Minor.Patch elements found"},
      {"a.2.3", R"(Invalid character(s) found in major number "a")"},
      {"1.b.3", R"(Invalid character(s) found in minor number "b")"},
      {"1.2.c", R"(Invalid character(s) found in patch number "c")"},
      {"v1.2.3", R"(Invalid character(s) found in major number "v1")"},
      {"1.02.3", R"(Minor number must not contain leading zeroes "02")"},
      {"1.2.03", R"(Patch number must not contain leading zeroes "03")"},
      {"1.2.3-", "Prerelease is empty"},
      {"1.2.3-01", R"(Numeric PreRelease version must not contain leading zeroes "01")"},
      {"1.2.3-a_b", R"(Invalid character(s) found in prerelease "a_b")"},
      {"1.2.3+", "Build meta data is empty"},
      {"1.2.3+a..b", R"(Invalid character(s) found in build meta data "")"},
      {"18446744073709551616.0.0", R"(value out of range: "18446744073709551616")"},
  };
  for (const auto& c : cases) {
    auto v = ParseSemVersion(c.text);
    // Stops the test before error() is read from a result that holds a version.
    ASSERT_FALSE(v.has_value()) << c.text;
    EXPECT_EQ(v.error().message(), c.error) << c.text;
  }
  // The largest 64-bit value must still be read, one less than the number refused in the table.
  // The text also has a lone "0" identifier, which is no leading zero, and a dash inside the
  // build.
  auto v = ParseSemVersion("18446744073709551615.0.1-rc.0+b-1");
  ASSERT_TRUE(v.has_value()) << v.error().message();
  EXPECT_EQ(v->major, UINT64_MAX);
  // The list ends at "0": the build text "b-1" must not leak into the prerelease.
  EXPECT_EQ(v->prerelease, (std::vector<std::string>{"rc", "0"}));
}

}  // namespace
}  // namespace velmora::pkg::engine::jmespath
