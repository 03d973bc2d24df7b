/*
 * Pins down what the regex functions return and how they report errors, by two routes. Replacement
 * and matching rules run as whole expressions through a test service, each with its input and
 * expected text. Compile errors, the nesting limit and argument checks call the handlers directly
 * with an argument array and a null second argument, so the exact error message can be compared.
 */
#include <gtest/gtest.h>

#include <string>

#include "pkg/engine/jmespath/handlers.h"
#include "pkg/engine/jmespath/test_util.h"

namespace velmora::pkg::engine::jmespath {
namespace {

namespace jp = velmora::jmespath;
using jp::EvalCase;

// A name after "$" runs as far as it can: "$1x" asks for a group "1x", which does not exist and
// expands to nothing, so "banana" gives "bnn". Braces end the name early, so "${1}x" gives
// "baxnaxnax". "$$" stands for one dollar sign, and a malformed reference such as "${1" stays as
// written.
TEST(RegexReplace, ExpansionAndEmptyMatches) {
  // Empty matches count too: "x*" matches at the four positions of "abc" and gives "-a-b-c-". With
  // "a*" on "baaac", the empty match right after "aaa" is not replaced, or the result would be
  // "-b--c-". The empty pattern steps over whole characters, so a two-byte letter is not split.
  const EvalCase cases[] = {
      {R"(regex_replace_all('(\w)(\d)', 'a1-b2', '$2$1'))", "{}", R"("1a-2b")"},
      {"regex_replace_all('a', 'banana', '$$')", "{}", R"("b$n$n$")"},
      {"regex_replace_all('(a)', 'banana', '$1x')", "{}", R"("bnn")"},
      {"regex_replace_all('(a)', 'banana', '${1}x')", "{}", R"("baxnaxnax")"},
      // Names run over letters and digits of any script: "1é" is one name, no group.
      {"regex_replace_all('(a)', 'banana', '$1é')", "{}", R"("bnn")"},
      {"regex_replace_all('(a)', 'banana', '$1١')", "{}", R"("bnn")"},
      {"regex_replace_all('(a)', 'banana', '${1é}')", "{}", R"("bnn")"},
      {"regex_replace_all('(a)', 'banana', '$1·')", "{}", "\"ba·na·na·\""},
      {"regex_replace_all('(?P<v>a)', 'banana', '[${v}]')", "{}", R"("b[a]n[a]n[a]")"},
      {"regex_replace_all('(?P<v>a)', 'banana', '$v.')", "{}", R"("ba.na.na.")"},
      {"regex_replace_all('a', 'banana', '[$0]')", "{}", R"("b[a]n[a]n[a]")"},
      {"regex_replace_all('a', 'banana', '$')", "{}", R"("b$n$n$")"},
      {"regex_replace_all('a', 'banana', '${1')", "{}", R"("b${1n${1n${1")"},
      {"regex_replace_all('a', 'banana', '${}')", "{}", R"("b${}n${}n${}")"},
      {"regex_replace_all('(a)|(x)', 'ab', '[$2]')", "{}", R"("[]b")"},
      {"regex_replace_all('a', 'banana', '$7')", "{}", R"("bnn")"},
      {"regex_replace_all_literal('(a)', 'banana', '$1')", "{}", R"("b$1n$1n$1")"},
      {"regex_replace_all('5', `1.5`, `7`)", "{}", R"("1.7")"},
      {"regex_replace_all('x*', 'abc', '-')", "{}", R"("-a-b-c-")"},
      {"regex_replace_all('a*', 'baaac', '-')", "{}", R"("-b-c-")"},
      {"regex_replace_all('', '\u00e9', '-')", "{}", "\"-\u00e9-\""},
      {"regex_replace_all('^', 'ab', '-')", "{}", R"("-ab")"},
      {"regex_replace_all('$', 'ab', '-')", "{}", R"("ab-")"},
  };
  RunServiceCases(*TestService(), cases);
}

// Numbers are matched through their text: `123` matches as "123", while the text of `16777217` is
// expected to differ from its plain digits.
TEST(RegexMatch, UnanchoredOnTextOfNumbers) {
  const EvalCase cases[] = {
      {"regex_match('b', 'abc')", "{}", "true"},
      {"regex_match('^b', 'abc')", "{}", "false"},
      {"regex_match('^[0-9]+$', `123`)", "{}", "true"},
      {"regex_match('^16777217$', `16777217`)", "{}", "false"},
      {"regex_match('(?i)ABC', 'xabcx')", "{}", "true"},
      {"regex_match('^\\d+$', '42')", "{}", "true"},
  };
  RunServiceCases(*TestService(), cases);
}

// Each row pairs a bad pattern with the full compile message, whose quoted tail is the offending
// fragment. That tail is empty for a trailing backslash, and it is the whole pattern when 1,001
// groups are nested.
TEST(RegexErrors, ReasonsAndPrefixes) {
  const struct {
    std::string pattern;
    std::string message;
  } cases[] = {
      {"(", "error parsing regexp: missing closing ): `(`"},
      {")", "error parsing regexp: unexpected ): `)`"},
      {"[a", "error parsing regexp: missing closing ]: `[a`"},
      {"[z-a]", "error parsing regexp: invalid character class range: `z-a`"},
      {"\\q", "error parsing regexp: invalid escape sequence: `\\q`"},
      {"a\\", "error parsing regexp: trailing backslash at end of expression: ``"},
      {"*", "error parsing regexp: missing argument to repetition operator: `*`"},
      {"a**", "error parsing regexp: invalid nested repetition operator: `**`"},
      {"a{1001}", "error parsing regexp: invalid repeat count: `{1001}`"},
      {"(?<n>a)", "error parsing regexp: invalid or unsupported Perl syntax: `(?<`"},
      {"(?P<>a)", "error parsing regexp: invalid named capture: `(?P<>`"},
      {"[[:foo:]]", "error parsing regexp: invalid character class range: `[:foo:]`"},
      {std::string(1001, '(') + std::string(1001, ')'),
       "error parsing regexp: expression nests too deeply: `" + std::string(1001, '(') +
           std::string(1001, ')') + "`"},
  };
  // The three handlers must agree on the compile message and differ in what stands before it.
  for (const auto& c : cases) {
    const jp::Value match_args[] = {jp::Value(c.pattern), jp::Value("x")};
    const jp::Value replace_args[] = {jp::Value(c.pattern), jp::Value("x"), jp::Value("y")};
    auto match = jpRegexMatch(match_args, nullptr);
    auto replace = jpRegexReplaceAll(replace_args, nullptr);
    auto literal = jpRegexReplaceAllLiteral(replace_args, nullptr);
    // ASSERT leaves the test at once, so error() below is read from failed results only.
    ASSERT_FALSE(match.has_value()) << c.pattern;
    ASSERT_FALSE(replace.has_value()) << c.pattern;
    ASSERT_FALSE(literal.has_value()) << c.pattern;
    // The match handler passes the compile message on bare, while both replace handlers put their
    // function name in front.
    EXPECT_EQ(match.error().message(), c.message);
    EXPECT_EQ(replace.error().message(), "JMESPath function 'regex_replace_all': " + c.message);
    EXPECT_EQ(literal.error().message(),
              "JMESPath function 'regex_replace_all_literal': " + c.message);
  }
}

// Both patterns hold 1,500 opening parentheses, more than the 1,001 that are refused as nested
// groups, so a plain count of "(" would fail here.
TEST(RegexErrors, NestingLimitCountsOnlyGroups) {
  // Parentheses inside classes and escaped ones do not nest.
  const std::string deep_class = "[" + std::string(1500, '(') + "]";
  std::string escaped;
  for (int i = 0; i < 1500; ++i) {
    escaped += "\\(";
  }
  // The class matches a single "(", while the escaped pattern needs a value with all 1,500 of
  // them.
  const struct {
    std::string pattern;
    std::string value;
  } cases[] = {{deep_class, "("}, {escaped, std::string(1500, '(')}};
  for (const auto& c : cases) {
    const jp::Value args[] = {jp::Value(c.pattern), jp::Value(c.value)};
    auto r = jpRegexMatch(args, nullptr);
    ASSERT_TRUE(r.has_value()) << r.error().message();
    EXPECT_TRUE(r->as_bool());
  }
}

// The array in second place is refused by both handlers, and the message counts arguments from
// one.
TEST(RegexHandlers, OwnArgumentChecks) {
  const jp::Value args[] = {jp::Value("a"), jp::Value(jp::Array{}), jp::Value("b")};
  EXPECT_EQ(jpRegexReplaceAll(args, nullptr).error().message(),
            "JMESPath function 'regex_replace_all': argument #2 is not of type String or Real");
  EXPECT_EQ(jpRegexMatch(args, nullptr).error().message(),
            "JMESPath function 'regex_match': argument #2 is not of type String or Real");
  // A number is accepted as the text to search but not as the pattern. With one argument passed,
  // the pattern has to be checked before a second argument is read.
  const jp::Value number(1.0);
  EXPECT_EQ(jpRegexMatch({&number, 1}, nullptr).error().message(),
            "JMESPath function 'regex_match': argument #1 is not of type string");
}

}  // namespace
}  // namespace velmora::pkg::engine::jmespath
