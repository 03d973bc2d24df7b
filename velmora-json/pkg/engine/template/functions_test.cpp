/*
 * Pins down the order of the template function list, which entry wins for a repeated name, and the
 * exact results and error texts of the functions. Most checks go through Call, which runs a
 * function by name in the shared caller and compares the outcome as text. A few run a handler or
 * CheckArity directly, to reach cases without the caller in between. The last test covers the
 * pattern that finds template variables.
 */
#include "velmora-json/pkg/engine/template/functions.h"

#include <gtest/gtest.h>
#include <re2/re2.h>

#include <string>
#include <vector>

#include "jmespath/parser.h"
#include "jmespath/test_util.h"

namespace velmora::velmora_json::pkg::engine::template_ {
namespace {

namespace jp = velmora::jmespath;
using jp::Value;

// Outcome flattens both cases into one string: a value becomes its JSON text, so strings keep
// their quotes, and a failure becomes its message after "error: ".
std::string Call(std::string_view name, std::vector<Value> args) {
  return jp::Outcome(TemplateFunctionCaller().CallFunction(name, args));
}

TEST(TemplateFunctions, ListOrderAndNameTable) {
  const std::vector<FunctionEntry> list = GetFunctions(Context::Background());
  std::vector<std::string> names;
  for (const auto& e : list) {
    names.push_back(e.Name);
  }
  const std::vector<std::string> defaults = {
      "abs",       "avg",         "ceil",      "contains", "ends_with", "find_first", "find_last",
      "floor",     "from_items",  "group_by",  "items",    "join",      "keys",       "length",
      "lower",     "map",         "max",       "max_by",   "merge",     "min",        "min_by",
      "not_null",  "pad_left",    "pad_right", "replace",  "reverse",   "sort",       "sort_by",
      "split",     "starts_with", "sum",       "to_array", "to_number", "to_string",  "trim",
      "trim_left", "trim_right",  "type",      "upper",    "values",    "zip"};
  ASSERT_EQ(list.size(), 91u);
  // The list is checked by position: 0 to 40 are the defaults, 41 to 44 the template functions,
  // and 45 to 90 the variant entries. Adding or removing a function shifts these bounds.
  EXPECT_EQ(std::vector<std::string>(names.begin(), names.begin() + 41), defaults);
  EXPECT_EQ(std::vector<std::string>(names.begin() + 41, names.begin() + 45),
            (std::vector<std::string>{"at", "concat", "json_parse", "wildcard"}));
  EXPECT_EQ(names[45], "compare");
  EXPECT_EQ(names[90], "time_truncate");
  // Five names occur twice in the list and collapse in the caller: 91 - 5 = 86.
  EXPECT_EQ(TemplateFunctionCaller().size(), 86u);
  // Past the defaults, each argument is required and given once, so these functions take a fixed
  // number of arguments.
  for (const auto& e : std::vector<FunctionEntry>(list.begin() + 41, list.end())) {
    for (const auto& spec : e.Arguments) {
      EXPECT_FALSE(spec.Variadic || spec.Optional) << e.Name;
    }
  }
}

TEST(TemplateFunctions, VariantEntriesWinAndArityTexts) {
  // The demand for three arguments shows that the variant's items has replaced the default one.
  EXPECT_EQ(Call("items", {Value(jp::Object{})}),
            "error: invalid arity, the function 'items' expects 3 arguments but 1 were supplied");
  EXPECT_EQ(Call("split", {Value("a,b"), Value(",")}), R"(["a","b"])");
  // The variant's sum adds quantities: 1Gi is 1024Mi, and 1024 + 512 = 1536.
  EXPECT_EQ(Call("sum", {Value(jp::Array{Value("1Gi"), Value("512Mi")})}), R"("1536Mi")");
  // The second argument is a set of characters, not a suffix: "xx" goes from the front and "xyx"
  // from the back.
  EXPECT_EQ(Call("trim", {Value("xxhixyx"), Value("xy")}), R"("hi")");
  EXPECT_EQ(Call("merge", {}),
            "error: invalid arity, the function 'merge' expects 1 argument or more but none "
            "were supplied");
  EXPECT_EQ(Call("abs", {Value(1.0), Value(2.0)}),
            "error: invalid arity, the function 'abs' expects at most 1 arguments but 2 were "
            "supplied");
  EXPECT_EQ(Call("concat", {}),
            "error: invalid arity, the function 'concat' expects 2 arguments but none were "
            "supplied");
  // The handler is left empty because CheckArity only looks at the argument specs. A variadic last
  // spec still needs one value, so the minimum here is two.
  const FunctionEntry two_or_more{"f", {ArgSpec{{"any"}}, ArgSpec{{"any"}, true, false}}, {}};
  EXPECT_EQ(CheckArity(two_or_more, 1).message(),
            "invalid arity, the function 'f' expects 2 arguments or more but only 1 were "
            "supplied");
  EXPECT_EQ(Call("nosuch", {}), "error: unknown function: nosuch");
  // The variant reads an integer layout as a layout: "1" is the month.
  EXPECT_EQ(Call("time_parse", {Value("1"), Value("3")}), R"("0000-03-01T00:00:00Z")");
}

TEST(TemplateFunctions, TemplateHandlers) {
  EXPECT_EQ(Call("concat", {Value("ab"), Value("cd")}), R"("abcd")");
  EXPECT_EQ(Call("concat", {Value(""), Value("")}), R"("")");
  EXPECT_EQ(Call("wildcard", {Value("*.txt"), Value("a.txt")}), "true");
  EXPECT_EQ(Call("wildcard", {Value("a?c"), Value("abc")}), "true");
  // A "?" stands for exactly one character, so it cannot match nothing between "a" and "c".
  EXPECT_EQ(Call("wildcard", {Value("a?c"), Value("ac")}), "false");
  EXPECT_EQ(Call("wildcard", {Value(""), Value("")}), "true");
  EXPECT_EQ(Call("wildcard", {Value(""), Value("a")}), "false");
  EXPECT_EQ(Call("wildcard", {Value("*"), Value("anything")}), "true");
  EXPECT_EQ(Call("json_parse", {Value("[1, 2]")}), "[1,2]");
  // Only the prefix is compared, which keeps the test independent of the JSON parser's wording.
  EXPECT_TRUE(Call("json_parse", {Value("{")}).starts_with("error: "));
  const Value list(jp::Array{Value(10.0), Value(20.0), Value(30.0)});
  // Value::Int makes an integer, while Value(1.0) on the next line is a double and is refused even
  // though it is a whole number.
  EXPECT_EQ(Call("at", {list, Value::Int(1)}), "20");
  EXPECT_EQ(Call("at", {list, Value(1.0)}), "error: invalid type, second argument must be an int");
  EXPECT_EQ(Call("at", {list, Value::Int(3)}), "error: index out of range: 3 (length 3)");
  // From here the handlers are called directly, so the errors come from their own type checks and
  // not from the caller.
  const Value object_args[] = {Value(jp::Object{}), Value::Int(0)};
  EXPECT_EQ(jpfAt(object_args, nullptr).error().message(),
            "invalid type, first argument must be an array");
  const Value number_args[] = {Value(1.0), Value("x")};
  EXPECT_EQ(jpfConcat(number_args, nullptr).error().message(),
            "invalid type, first argument must be a string");
  // The span starts at "x" and holds just that one value. The first check passes, and the missing
  // second argument is reported as a wrong type.
  EXPECT_EQ(jpfWildcard({number_args + 1, 1}, nullptr).error().message(),
            "invalid type, second argument must be a string");
}

TEST(TemplateFunctions, CommunityDefaults) {
  EXPECT_EQ(Call("find_first", {Value("subject string"), Value("string")}), "8");
  // Starting at 1 skips the "s" at index 0, so the next one, which begins "string", is found at 8.
  EXPECT_EQ(Call("find_first", {Value("subject string"), Value("s"), Value(1.0)}), "8");
  EXPECT_EQ(Call("find_last", {Value("subject string"), Value("s")}), "8");
  // A search without a match gives null, not an error.
  EXPECT_EQ(Call("find_first", {Value("abc"), Value("x")}), "null");
  EXPECT_EQ(Call("from_items", {Value(jp::Array{Value(jp::Array{Value("a"), Value(1.0)})})}),
            R"({"a":1})");
  // Case mapping reaches beyond ASCII: the accented capital is lowered along with the B.
  EXPECT_EQ(Call("lower", {Value("\u00c0B")}), "\"\u00e0b\"");
  EXPECT_EQ(Call("upper", {Value("abc")}), R"("ABC")");
  // The width is the total length, so "7" gets two zeros to reach 3. Without a third argument, as
  // in the next check, the padding is spaces.
  EXPECT_EQ(Call("pad_left", {Value("7"), Value(3.0), Value("0")}), R"("007")");
  EXPECT_EQ(Call("pad_right", {Value("ab"), Value(4.0)}), R"("ab  ")");
  EXPECT_EQ(Call("trim_left", {Value("  a  ")}), R"("a  ")");
  EXPECT_EQ(Call("trim_right", {Value("  a  ")}), R"("  a")");
  // The result is as long as the shortest input, so the 2 is dropped.
  EXPECT_EQ(Call("zip", {Value(jp::Array{Value(1.0), Value(2.0)}), Value(jp::Array{Value("a")})}),
            R"([[1,"a"]])");
  EXPECT_EQ(Call("abs", {Value(-2.0)}), "2");
  // Length counts characters, not bytes: the accented letter takes two bytes in UTF-8 but counts
  // once.
  EXPECT_EQ(Call("length", {Value("h\u00e9")}), "2");
}

// The caller runs no evaluation of its own: every function that takes an expression reference
// fails with an error when given one without an evaluator, whatever its key, and a padding width
// far beyond the result budget fails instead of allocating it.
TEST(TemplateFunctions, ExpressionReferencesAndHugeResultsFailCleanly) {
  // The key is a valid expression that would work on these items, so the failures below come from
  // the absent evaluator and not from a bad key.
  auto key = jp::Parser().Parse("abs(a)");
  ASSERT_TRUE(key.has_value());
  const Value ref = Value::ExpRef(*key);
  const Value items = jp::JSONValue(R"([{"a": -2}, {"a": 1}])");
  const auto needs = [](std::string_view name) {
    return "error: JMESPath function '" + std::string(name) +
           "': an expression reference needs an evaluator, and none was given";
  };
  // map takes the reference first, while the functions below take it second.
  EXPECT_EQ(Call("map", {ref, items}), needs("map"));
  EXPECT_EQ(Call("max_by", {items, ref}), needs("max_by"));
  EXPECT_EQ(Call("min_by", {items, ref}), needs("min_by"));
  EXPECT_EQ(Call("sort_by", {items, ref}), needs("sort_by"));
  // group_by reports the missing evaluator in its own words, so the shared text does not fit it.
  EXPECT_EQ(Call("group_by", {items, ref}), "error: group_by needs an expression evaluator");
  EXPECT_EQ(Call("pad_left", {Value("7"), Value(4e15)}),
            "error: query results exceed the size limit of 128 MiB");
}

TEST(TemplateFunctions, VariablePattern) {
  std::string inner;
  EXPECT_TRUE(RE2::PartialMatch("x {{a.b}} y", VariablePattern(), &inner));
  EXPECT_EQ(inner, "a.b");
  // FindAndConsume moves input past each match, so the loop visits the variables from left to
  // right and ends when none is left.
  re2::StringPiece input("{{a}} {{b}}");
  std::vector<std::string> found;
  while (RE2::FindAndConsume(&input, VariablePattern(), &inner)) {
    found.push_back(inner);
  }
  EXPECT_EQ(found, (std::vector<std::string>{"a", "b"}));
}

}  // namespace
}  // namespace velmora::velmora_json::pkg::engine::template_
