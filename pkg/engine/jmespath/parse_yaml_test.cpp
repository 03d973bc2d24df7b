/*
 * Drives jpParseYAML from end to end: a YAML snippet goes in, and the result comes back as one
 * string, either JSON text or "error: " followed by the message. The table tests list snippets
 * beside that exact string, so accepted and refused input can share a table. They cover scalar
 * typing, anchors and merge keys, and the places where strict YAML or JSON rules decide the
 * outcome. The last test builds its input in loops to reach the limits on value count and nesting
 * depth.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "pkg/engine/jmespath/handlers.h"
#include "pkg/engine/jmespath/test_util.h"

namespace velmora::pkg::engine::jmespath {
namespace {

namespace jp = velmora::jmespath;

// Folds success and failure into one string, which lets a row expect an error simply by spelling
// out its text. The null context is fine because jpParseYAML ignores its second parameter.
std::string ParseYAML(const std::string& text) {
  const jp::Value args[] = {jp::Value(text)};
  return jp::Outcome(jpParseYAML(args, nullptr));
}

// A value that fails one reading falls through to the next. 017 is octal, 1*8+7 = 15, but 08 has a
// digit outside base 8 and no point or exponent, so it stays the string "08". Keys differ from
// values: the integer key 1000000 keeps its decimal digits, while 1e6 is a float key and becomes
// 1e+06.
TEST(ParseYAML, YAML11Scalars) {
  const struct {
    std::string text;
    // Object keys must be written in byte order, whatever their order in the YAML, because the
    // conversion sorts them; a repeated key keeps its later value.
    std::string want;
  } cases[] = {
      {"a: yes", R"({"a":true})"},
      {"a: Off\nb: y\nc: N", R"({"a":false,"b":true,"c":false})"},
      {"a: ~\nb: null\nc:\nd: NULL", R"({"a":null,"b":null,"c":null,"d":null})"},
      {"a: 'yes'\nb: \"1\"\nc: !!str 2", R"({"a":"yes","b":"1","c":"2"})"},
      {"a: 0x1F\nb: 017\nc: 0b101\nd: 1_000\ne: -3", R"({"a":31,"b":15,"c":5,"d":1000,"e":-3})"},
      {"a: 1.5\nb: -.5\nc: 1e3\nd: 6.02e+23\ne: 1.",
       R"({"a":1.5,"b":-0.5,"c":1000,"d":6.02e+23,"e":1})"},
      {"a: 08\nb: 1.2.3\nc: 1:20\nd: .", R"({"a":"08","b":"1.2.3","c":"1:20","d":"."})"},
      {"1: x", R"({"1":"x"})"},
      {"true: a\nno: b", R"({"false":"b","true":"a"})"},
      {"1.5: a\n1000000: b\n1e6: c\n0.00001: d",
       R"({"1.5":"a","1000000":"b","1e+06":"c","1e-05":"d"})"},
      {".nan: a\n-.inf: b", R"({"-.inf":"b",".nan":"a"})"},
      {"- 1\n- [a, {b: c}]", R"([1,["a",{"b":"c"}]])"},
      {"plain text", R"("plain text")"},
      {"", "null"},
      {"b: 1\na: 2\nb: 3", R"({"a":2,"b":3})"},
      {"a: .nan", "error: json: unsupported value: NaN"},
      {"a: -.inf", "error: json: unsupported value: -Inf"},
      {"~: a", "error: yaml: a mapping key must be a string, a number or a boolean"},
      {"[a]: b", "error: yaml: a mapping key must be a string, a number or a boolean"},
  };
  for (const auto& c : cases) {
    // The YAML source is printed on a mismatch, since every row fails at this same line; EXPECT
    // lets the remaining rows run.
    EXPECT_EQ(ParseYAML(c.text), c.want) << c.text;
  }
  // Thirteen characters reach just into the "yaml-cpp" prefix, so the parser's own wording and
  // position are left open.
  EXPECT_EQ(ParseYAML("a: [1").substr(0, 13), "error: yaml-c");
}

// A mapping's own members are collected before merged ones, so w: 3 beats the inherited w: 2 and
// only x is added. With [*p, *q], x: 1 from p is already present when q offers x: 2, so q
// contributes only z. A quoted << is an ordinary key.
TEST(ParseYAML, AnchorsAliasesAndMerges) {
  const struct {
    std::string text;
    std::string want;
  } cases[] = {
      {"a: &x {b: 1}\nc: *x", R"({"a":{"b":1},"c":{"b":1}})"},
      {"base: &b {x: 1, w: 2}\nd:\n  <<: *b\n  w: 3",
       R"({"base":{"w":2,"x":1},"d":{"w":3,"x":1}})"},
      // "y" is a boolean in YAML 1.1, also as a key.
      {"y: 1", R"({"true":1})"},
      {"p: &p {x: 1}\nq: &q {x: 2, z: 2}\nd:\n  <<: [*p, *q]",
       R"({"d":{"x":1,"z":2},"p":{"x":1},"q":{"x":2,"z":2}})"},
      {"d:\n  <<: 1", "error: yaml: map merge requires map or sequence of maps as the value"},
      {"d:\n  '<<': 1", R"({"d":{"\u003c\u003c":1}})"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ParseYAML(c.text), c.want) << c.text;
  }
}

// Where the parser and the conversion used to part from YAML 1.1 and from JSON: each row shows one.
TEST(ParseYAML, ReadAsYAMLDefinesIt) {
  // Lines and columns in the messages count from 1: in "a: \xff" the bad byte is at offset 3,
  // reported as column 4. For integer keys the edge is 64 bits: 18446744073709551615 keeps its
  // digits, and one more turns it into a single-precision float key.
  const struct {
    std::string text;
    std::string want;
  } cases[] = {
      // An alias inside the node it names would expand without end.
      {"x: &x [a, *x]",
       "error: yaml-cpp: error at line 1, column 11: anchor 'x' value contains itself"},
      {"x: &x {a: {b: *x}}",
       "error: yaml-cpp: error at line 1, column 15: anchor 'x' value contains itself"},
      {"x: &x [a]\nz: [*x, *x]", R"({"x":["a"],"z":[["a"],["a"]]})"},
      // Numbers beyond a double are infinities, which JSON cannot carry; integers have no -0.
      {"a: 1e309", "error: json: unsupported value: +Inf"},
      {"a: -1e309", "error: json: unsupported value: -Inf"},
      {"a: 1.5e-400\nb: 0.0e999", R"({"a":0,"b":0})"},
      {"a: -0\nb: +0\nc: -0_0", R"({"a":0,"b":0,"c":0})"},
      // Integer keys keep their decimal form across the whole 64-bit range.
      {"9223372036854775807: a", R"({"9223372036854775807":"a"})"},
      {"-9223372036854775808: a", R"({"-9223372036854775808":"a"})"},
      {"9007199254740993: a", R"({"9007199254740993":"a"})"},
      {"18446744073709551615: a", R"({"18446744073709551615":"a"})"},
      {"0x10: a\n-0: b", R"({"0":"b","16":"a"})"},
      {"18446744073709551616: a", R"({"1.8446744e+19":"a"})"},
      // "_" may follow a base prefix or a leading zero.
      {"a: 0_7\nb: 0x_1F\nc: 0b_1\nd: _7\ne: 0x", R"({"a":7,"b":31,"c":1,"d":"_7","e":"0x"})"},
      // Keep chomping keeps the trailing line breaks of a folded scalar too.
      {"a: >+\n  b\n\n\nc: 1", R"({"a":"b\n\n\n","c":1})"},
      {"a: >+\n  b\n  c\n\n", R"({"a":"b c\n\n"})"},
      {"a: &x !!str >+2\n  b\n\nc: *x", R"({"a":"b\n\n","c":"b\n\n"})"},
      {"a: >\n  b\n\n\nc: >-\n  d\n\n", R"({"a":"b\n","c":"d"})"},
      {"a: |+\n  b\n\n", R"({"a":"b\n\n"})"},
      // The escapes for next line and no-break space.
      {R"(a: "\N\_ \u00e9\x85 é")", "{\"a\":\"\u0085\u00a0 \u00e9\u0085 \u00e9\"}"},
      {R"(a: '\N')", R"({"a":"\\N"})"},
      // The merge key with its explicit tag.
      {"b: &b {v: 1, w: 1}\nd:\n  !!merge <<: *b\n  w: 2",
       R"({"b":{"v":1,"w":1},"d":{"v":1,"w":2}})"},
      {"d:\n  !!str <<: 1", R"({"d":{"\u003c\u003c":1}})"},
      // Invalid YAML.
      {"a: \"b\n", "error: yaml-cpp: error at line 1, column 4: found unexpected end of stream"},
      {"a: &x \"b", "error: yaml-cpp: error at line 1, column 9: illegal EOF in scalar"},
      {"a: 'it''s\n", "error: yaml-cpp: error at line 1, column 4: found unexpected end of stream"},
      {"a: \x01z",
       "error: yaml-cpp: error at line 1, column 4: control characters are not allowed"},
      {"a: 1\nb: \x7f",
       "error: yaml-cpp: error at line 2, column 4: control characters are not allowed"},
      {"a: \xff", "error: yaml-cpp: error at line 1, column 4: invalid UTF-8"},
      {"a: \xed\xa0\x80", "error: yaml-cpp: error at line 1, column 4: invalid UTF-8"},
      {"[1,,2]", "error: yaml-cpp: error at line 1, column 4: did not find expected node content"},
      {"[,1]", "error: yaml-cpp: error at line 1, column 2: did not find expected node content"},
      {"{a: 1,,}",
       "error: yaml-cpp: error at line 1, column 7: did not find expected node content"},
      {"- a\nb: 1",
       "error: yaml-cpp: error at line 2, column 1: did not find expected end of document"},
      {"- a\n# note\nb",
       "error: yaml-cpp: error at line 3, column 1: did not find expected end of document"},
      {"a: 1\nb", "error: yaml-cpp: error at line 2, column 1: could not find expected ':'"},
      // Valid neighbours of those.
      {"[1, 2,]\n", "[1,2]"},
      {"{a: , b: 1, c}", R"({"a":null,"b":1,"c":null})"},
      {"a: 1\nb:", R"({"a":1,"b":null})"},
      {"a: \"b\\\n  c\"\nd: 'x\n\n  y'", R"({"a":"bc","d":"x\ny"})"},
      {"a: 1\n---\nb: 2", R"({"a":1})"},
      {"a: 1\n...\n# done\nb: 2", R"({"a":1})"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ParseYAML(c.text), c.want) << c.text;
  }
}

// Both limits guard against aliases, which keep the text and node graph small while the converted
// value grows.
TEST(ParseYAML, AliasBombsAndDeepNestingAreRefused) {
  std::string bomb = "a0: &a0 [x, x, x, x, x, x, x, x, x, x]\n";
  // Each level holds eight copies of the one before, plus itself: 11 values for a0, then 89, 713,
  // 5705, 45641 and 365129 for a5. The running total is then about 417,000, so the limit trips
  // inside a6.
  for (int i = 1; i < 10; ++i) {
    bomb += fmt::format("a{0}: &a{0} [*a{1}, *a{1}, *a{1}, *a{1}, *a{1}, *a{1}, *a{1}, *a{1}]\n", i,
                        i - 1);
  }
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(ParseYAML(bomb), "error: yaml: document expands to more than 500000 values");
  // About 2 s with sanitizers on an idle machine; an unbounded expansion would never end.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(60));
  // The refusal comes as a YAML exception while the text is being read, before the conversion and
  // its own depth check start.
  EXPECT_EQ(ParseYAML(std::string(100000, '[')).substr(0, 18), "error: yaml-cpp: e");
  // A chain of aliases nests deeper than the document's text shows.
  std::string chain = "a0: &a0 [x]\n";
  // Every link adds ten sequences, so a99 nests 991 deep and still passes, while a100 would need
  // 1001. All the links together come to roughly 50,000 values, well under the value limit, so
  // depth is what stops it.
  for (int i = 1; i <= 100; ++i) {
    chain += fmt::format("a{0}: &a{0} [[[[[[[[[[*a{1}]]]]]]]]]]\n", i, i - 1);
  }
  EXPECT_EQ(ParseYAML(chain), "error: invalid JSON: nesting deeper than 1000 levels");
}

}  // namespace
}  // namespace velmora::pkg::engine::jmespath
