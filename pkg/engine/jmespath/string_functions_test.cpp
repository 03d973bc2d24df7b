#include <gtest/gtest.h>

#include "pkg/engine/jmespath/handlers.h"
#include "pkg/engine/jmespath/test_util.h"

namespace velmora::pkg::engine::jmespath {
namespace {

namespace jp = velmora::jmespath;
using jp::EvalCase;

// Order follows byte values: "a" (0x61) sorts after "B" (0x42), and a text sorts before its own
// extension. The accented letter starts with byte 0xC3, above "z" at 0x7A, which would turn around
// if bytes were compared as signed.
TEST(CompareFunction, ByteOrderAsAnInteger) {
  const EvalCase cases[] = {
      {"compare('a', 'b')", "{}", "-1"},
      {"compare('b', 'a')", "{}", "1"},
      {"compare('', '')", "{}", "0"},
      {"compare('a', 'B')", "{}", "1"},
      {"compare('ab', 'abc')", "{}", "-1"},
      {"compare('\u00e9', 'z')", "{}", "1"},
      // The result is an integer host value, which equals no number.
      {"compare('a', 'a') == `0`", "{}", "false"},
      {"type(compare('a', 'a'))", "{}", "error: unknown type"},
  };
  RunServiceCases(*TestService(), cases);
}

// Mapping goes one character to one character, so the sharp s stays as it is in upper case and
// does not equal "ss". Folding joins characters beyond the simple pairs: both small sigmas equal
// the capital one, and the Kelvin sign U+212A equals "k".
TEST(CaseFunctions, SimpleUnicodeMappingAndFolding) {
  const EvalCase cases[] = {
      {"equal_fold('Ab', 'aB')", "{}", "true"},
      {"equal_fold('ab', 'ab ')", "{}", "false"},
      {"equal_fold('\u03c3', '\u03a3')", "{}", "true"},
      {"equal_fold('\u03c2', '\u03a3')", "{}", "true"},
      {"equal_fold('\u00df', 'ss')", "{}", "false"},
      {"equal_fold('k', '\u212a')", "{}", "true"},
      {"to_upper('h\u00e9llo')", "{}", "\"H\u00c9LLO\""},
      {"to_lower('\u00c0B')", "{}", "\"\u00e0b\""},
      {"to_upper('\u00df')", "{}", "\"\u00df\""},
      {"to_lower('ABC-123')", "{}", R"("abc-123")"},
  };
  RunServiceCases(*TestService(), cases);
}

// The counts cover each branch: 1.9 replaces once, -0.5 truncates to zero and changes nothing, and
// 1e19 of either sign lies beyond 2^63 and means no limit. An empty source still has one place for
// an empty match, so a count of 5 yields a single "-". In "abab" the replaced text is not searched
// again, although "baba" contains "ab".
TEST(ReplaceFunctions, CountsAndEmptyOld) {
  const EvalCase cases[] = {
      {"replace('aaaa', 'a', 'b', `2`)", "{}", R"("bbaa")"},
      {"replace('aaaa', 'a', 'b', `-1`)", "{}", R"("bbbb")"},
      {"replace('aaaa', 'a', 'b', `0`)", "{}", R"("aaaa")"},
      {"replace('aaaa', 'a', 'b', `1.9`)", "{}", R"("baaa")"},
      {"replace('aaaa', 'a', 'b', `-0.5`)", "{}", R"("aaaa")"},
      {"replace('aaaa', 'a', 'b', `1e19`)", "{}", R"("bbbb")"},
      {"replace('aaaa', 'a', 'b', `-1e19`)", "{}", R"("bbbb")"},
      {"replace('aaaa', 'a', 'a', `-1`)", "{}", R"("aaaa")"},
      {"replace('abc', '', '-', `-1`)", "{}", R"("-a-b-c-")"},
      {"replace('abc', '', '-', `2`)", "{}", R"("-a-bc")"},
      {"replace('h\u00e9', '', '-', `-1`)", "{}", "\"-h-\u00e9-\""},
      {"replace('', '', '-', `5`)", "{}", R"("-")"},
      {"replace('aaa', 'aa', 'b', `-1`)", "{}", R"("ba")"},
      {"replace_all('a.b.c', '.', '/')", "{}", R"("a/b/c")"},
      {"replace_all('abab', 'ab', 'ba')", "{}", R"("baba")"},
  };
  RunServiceCases(*TestService(), cases);
}

// The order of the characters in the trim set is irrelevant, as "yx" empties "xyx". Splitting
// keeps empty pieces at the start, middle and end, and takes matches from the left without
// overlap, so "aaa" by "aa" is an empty piece and "a". Empty text gives one empty piece with a
// separator, but no pieces with an empty one.
TEST(TrimAndSplit, SetsPrefixesAndPieces) {
  const EvalCase cases[] = {
      {"trim('xxhixyx', 'xy')", "{}", R"("hi")"},
      {"trim('  a  ', '')", "{}", R"("  a  ")"},
      {"trim('', 'x')", "{}", R"("")"},
      {"trim('xyx', 'yx')", "{}", R"("")"},
      {"trim('\u00e9a\u00e9', '\u00e9')", "{}", R"("a")"},
      {"trim_prefix('prefix-name', 'prefix-')", "{}", R"("name")"},
      {"trim_prefix('aaa', 'a')", "{}", R"("aa")"},
      {"trim_prefix('name', 'prefix-')", "{}", R"("name")"},
      {"trim_prefix('name', '')", "{}", R"("name")"},
      {"split('a,b,,c', ',')", "{}", R"(["a","b","","c"])"},
      {"split(',a,', ',')", "{}", R"(["","a",""])"},
      {"split('', ',')", "{}", R"([""])"},
      {"split('abc', '')", "{}", R"(["a","b","c"])"},
      {"split('h\u00e9', '')", "{}", "[\"h\",\"\u00e9\"]"},
      {"split('', '')", "{}", "[]"},
      {"split('aaa', 'aa')", "{}", R"(["","a"])"},
      {"split('a::b', '::')", "{}", R"(["a","b"])"},
  };
  RunServiceCases(*TestService(), cases);
}

// In patterns "?" stands for exactly one character, even one of two bytes, and case counts. For
// labels the kind must agree, so 1 does not match "1", and a null value matches only a key that is
// present with null.
TEST(MatchingFunctions, GlobLabelsAndBooleans) {
  const EvalCase cases[] = {
      {"pattern_match('ngin*', 'nginx')", "{}", "true"},
      {"pattern_match('a?c', 'abc')", "{}", "true"},
      {"pattern_match('a?c', 'ac')", "{}", "false"},
      {"pattern_match('A*', 'abc')", "{}", "false"},
      {"pattern_match('*', '')", "{}", "true"},
      {"pattern_match('', '')", "{}", "true"},
      {"pattern_match('', 'a')", "{}", "false"},
      {"pattern_match('1?', `15`)", "{}", "true"},
      {"pattern_match('?', '\u00e9')", "{}", "true"},
      {"label_match(`{\"app\": \"web\"}`, `{\"app\": \"web\", \"tier\": \"front\"}`)", "{}",
       "true"},
      {"label_match(`{}`, `{}`)", "{}", "true"},
      {"label_match(`{\"app\": \"web\"}`, `{}`)", "{}", "false"},
      {"label_match(`{\"n\": 1}`, `{\"n\": \"1\"}`)", "{}", "false"},
      {"label_match(`{\"n\": null}`, `{\"n\": null}`)", "{}", "true"},
      {"label_match(`{\"n\": [1, {\"a\": true}]}`, `{\"n\": [1, {\"a\": true}]}`)", "{}", "true"},
      {"label_match(`{\"n\": [1]}`, `{\"n\": [2]}`)", "{}", "false"},
      {"to_boolean('TRUE')", "{}", "true"},
      {"to_boolean('False')", "{}", "false"},
      {"to_boolean('yes')", "{}",
       "error: JMESPath function 'to_boolean': lowercase argument must be 'true' or 'false' "
       "(provided: 'yes')"},
      {"to_boolean(' true')", "{}",
       "error: JMESPath function 'to_boolean': lowercase argument must be 'true' or 'false' "
       "(provided: ' true')"},
  };
  RunServiceCases(*TestService(), cases);
}

// Called directly, the handlers name what they expected in their own words.
TEST(StringHandlers, OwnArgumentChecks) {
  const jp::Value number(1.0);
  const jp::Value text("x");
  const jp::Value list(jp::Array{});
  // The first argument is valid in both arrays, so the error has to come from the second. A list
  // is neither text nor number, and a string is no object.
  const jp::Value pattern_args[] = {text, list};
  const jp::Value label_args[] = {jp::Value(jp::Object{}), text};
  EXPECT_EQ(jpfCompare({&number, 1}, nullptr).error().message(),
            "JMESPath function 'compare': argument #1 is not of type string");
  // One argument is given and it is valid, so the check moves on to the second position and
  // reports the count of one in parentheses.
  EXPECT_EQ(jpfCompare({&text, 1}, nullptr).error().message(),
            "JMESPath function 'compare': 2 argument is out of bounds (1)");
  EXPECT_EQ(jpPatternMatch(pattern_args, nullptr).error().message(),
            "JMESPath function 'pattern_match': argument #2 is not of type String or Real");
  EXPECT_EQ(jpLabelMatch(label_args, nullptr).error().message(),
            "JMESPath function 'label_match': argument #2 is not of type Object");
}

}  // namespace
}  // namespace velmora::pkg::engine::jmespath
