#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "pkg/engine/jmespath/handlers.h"
#include "pkg/engine/jmespath/test_util.h"

namespace velmora::pkg::engine::jmespath {
namespace {

namespace jp = velmora::jmespath;

std::string ParseYAML(const std::string& text) {
  const jp::Value args[] = {jp::Value(text)};
  return jp::Outcome(jpParseYAML(args, nullptr));
}

TEST(ParseYAML, YAML11Scalars) {
  const struct {
    std::string text;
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
    EXPECT_EQ(ParseYAML(c.text), c.want) << c.text;
  }
  EXPECT_EQ(ParseYAML("a: [1").substr(0, 13), "error: yaml-c");
}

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

TEST(ParseYAML, AliasBombsAndDeepNestingAreRefused) {
  std::string bomb = "a0: &a0 [x, x, x, x, x, x, x, x, x, x]\n";
  for (int i = 1; i < 10; ++i) {
    bomb += fmt::format("a{0}: &a{0} [*a{1}, *a{1}, *a{1}, *a{1}, *a{1}, *a{1}, *a{1}, *a{1}]\n", i,
                        i - 1);
  }
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(ParseYAML(bomb), "error: yaml: document expands to more than 500000 values");
  // About 2 s with sanitizers on an idle machine; an unbounded expansion would never end.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(60));
  EXPECT_EQ(ParseYAML(std::string(100000, '[')).substr(0, 18), "error: yaml-cpp: e");
}

}  // namespace
}  // namespace velmora::pkg::engine::jmespath
