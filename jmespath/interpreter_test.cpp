#include "jmespath/interpreter.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstdint>
#include <new>
#include <thread>
#include <vector>

#include "jmespath/jmespath.h"
#include "jmespath/parser.h"
#include "jmespath/test_util.h"

namespace velmora::jmespath {
namespace {

TEST(JmespathInterpreter, MissingKeysPassOrAbsorbByPosition) {
  const EvalCase cases[] = {
      // Passing positions: plain paths fail.
      {"a", "{}", "error: Unknown key \"a\" in path"},
      {"a", R"({"a": null})", "null"},
      {"a.b", R"({"a": {}})", "error: Unknown key \"b\" in path"},
      {"a.b", R"({"a": 1})", "null"},
      {"a[0]", "{}", "error: Unknown key \"a\" in path"},
      {"a && b", R"({"a": true})", "error: Unknown key \"b\" in path"},
      {"{x: a}.x.y", "{}", "null"},
      {"b", "[1]", "null"},
      // Absorbing positions read it as null.
      {"a[1:2]", "{}", "null"},
      {"a || b", "{}", "null"},
      {"!a", "{}", "true"},
      {"a == b", "{}", "true"},
      {"a < b", "{}", "null"},
      {"{x: a}", "{}", R"({"x":null})"},
      {"[a, b]", R"({"b": 1})", "[null,1]"},
      {"a && b", "{}", "null"},
      {"a | b", "{}", "null"},
      {"to_array(a)", "{}", "[null]"},
      {"a[*].b", R"({"a": [{"b": 1}, {}]})", "[1]"},
      {"a[?b > `1`]", R"({"a": [{"b": 2}, {"c": 3}]})", R"([{"b":2}])"},
      {"*.x", R"({"p": {"x": 1}, "q": {}})", "[1]"},
      {"a[*]", "{}", "null"},
      // Discarding positions turn any error into null.
      {"nosuchfn(@)[]", "{}", "null"},
      {"nosuchfn(@)[?a]", "[1]", "null"},
      {"nosuchfn(@).*", "{}", "null"},
      {"a[::0][]", R"({"a": [1]})", "null"},
      // ...but not the projection of [*], which absorbs only missing keys.
      {"nosuchfn(@)[*]", "{}", "error: unknown function: nosuchfn"},
      {"[?nosuchfn(@)]", "[1]", "error: unknown function: nosuchfn"},
  };
  RunCases(cases);
}

TEST(JmespathInterpreter, IndexesSlicesAndProjections) {
  const EvalCase cases[] = {
      {"[-1]", "[1, 2, 3]", "3"},
      {"[3]", "[1, 2, 3]", "null"},
      {"[-4]", "[1, 2, 3]", "null"},
      {"[::-1]", "[1, 2, 3]", "[3,2,1]"},
      {"[5:10]", "[1, 2, 3]", "[]"},
      {"[-10:2]", "[1, 2, 3]", "[1,2]"},
      {"[::2]", "[1, 2, 3]", "[1,3]"},
      {"[1:2:3:]", "[1, 2, 3]", "[2]"},
      {"[::0]", "[1, 2, 3]", "error: Invalid slice, step cannot be 0"},
      {"[::0]", R"("abc")", "null"},
      {"[0:10:9223372036854775807]", "[1, 2, 3]", "[1]"},
      {"[-1::-9223372036854775807]", "[1, 2, 3]", "[3]"},
      {"[::-9223372036854775807]", "[1, 2, 3]", "[3]"},
      {"[-9223372036854775807:]", "[1, 2]", "[1,2]"},
      {"[0]", R"({"a": 1})", "null"},
      {"[2::9223372036854775807]", "[1, 2, 3]", "[3]"},
      {"[]", "[[1, 2], 3, null]", "[1,2,3]"},
      {"a[*].b", R"({"a": {"b": 1}})", "null"},
      {"a.*", R"({"a": [1]})", "null"},
      {"a.*", R"({"a": {"b": 1}})", "[1]"},
      {"a[]", R"({"a": "x"})", "null"},
      {"a[]", R"({"a": [[1], 2]})", "[1,2]"},
      {"a[?b]", R"({"a": {}})", "null"},
      {"a[?b]", "[1]", "null"},
      {"a[*]", R"({"a": [1, null]})", "[1]"},
      // A field of each element: null members, missing ones and non-objects add nothing.
      {"a[*].b", R"({"a": [{"b": 1}, {"b": null}, {}, 2, [3], {"b": [4]}, {"b": false}]})",
       "[1,[4],false]"},
      {"a[].b", R"({"a": [[{"b": 1}, {"c": 2}], {"b": "x"}, null]})", R"([1,"x"])"},
      {"*.b", R"({"p": {"b": 1}, "q": {"b": null}, "r": 3})", "[1]"},
      {"a[?c].b", R"({"a": [{"b": 1, "c": true}, {"b": 2}, {"c": true}]})", "[1]"},
      {"[][]", "[[[1]], [2]]", "[1,2]"},
      {"@", "[[1, 2], 3, null]", "[[1,2],3,null]"},
      {"*", R"({"a": 1, "b": null, "c": 2})", "[1,2]"},
      {"*", "[1]", "null"},
      {"[a, b]", "null", "null"},
      {"[a, b]", "0", "[null,null]"},
      {"{a: a}", "null", "null"},
      {"{a: @}", "0", R"({"a":0})"},
      {"{a: `1`, a: `2`}", "{}", R"({"a":2})"},
      {"a[?@ > `1`].b", R"({"a": [1, 2]})", "[]"},
      {"[?a][]", R"([{"a": [1]}, {"a": false}])", R"([{"a":[1]}])"},
      {"a | [0]", R"({"a": [5]})", "5"},
      {"`[1, 2]` == `[1, 2]`", "null", "true"},
      {"`1` < `2`", "null", "true"},
      {"'a' < 'b'", "null", "null"},
      {"`true` > `false`", "null", "null"},
      {"`1` != `1`", "null", "false"},
      {"`0` == `-0`", "null", "true"},
      {"a || `\"d\"`", R"({"a": ""})", R"("d")"},
      {"a && `1`", R"({"a": []})", "[]"},
      {"`0` || `1`", "null", "0"},
      {"!`0`", "null", "false"},
      {"@(x)", "{}", "error: invalid node value type"},
      {"[0](x)", "{}", "error: invalid node value type"},
      {"(\"length\")(@)", "[1]", "1"},
      {"'abs'(`-1`)", "{}", "1"},
      {"'length'(@)", "[1, 2]", "2"},
      {"`\"length\"`(@)", "[1]", "1"},
      {"`1`(@)", "{}", "error: invalid node value type"},
  };
  RunCases(cases);
}

TEST(JmespathInterpreter, NaNComparesUnequalAndUnordered) {
  Value nan_data(Array{Value(std::nan("")), Value(1.0)});
  EXPECT_EQ(Outcome(Search("[0] == [0]", nan_data)), "false");
  EXPECT_EQ(Outcome(Search("[0] != [0]", nan_data)), "true");
  EXPECT_EQ(Outcome(Search("[0] < [1]", nan_data)), "false");
  EXPECT_EQ(Outcome(Search("[0] >= [1]", nan_data)), "false");
  // A list holding NaN equals nothing, not even the very same list.
  EXPECT_EQ(Outcome(Search("@ == @", nan_data)), "false");
  EXPECT_EQ(Outcome(Search("[@] | @ == @", nan_data)), "false");
  EXPECT_EQ(Outcome(Search("contains([@], @)", nan_data)), "false");
  EXPECT_EQ(Outcome(Search("[1] == [1]", nan_data)), "true");
  Value host = Value(Array{Value::Int(0)});
  EXPECT_EQ(Outcome(Search("[0] == `0`", host)), "false");
  EXPECT_EQ(Outcome(Search("[0] < `1`", host)), "null");
}

TEST(JmespathInterpreter, SliceParameters) {
  EXPECT_EQ(capSlice(3, -1, 1), 2);
  EXPECT_EQ(capSlice(3, -10, 1), 0);
  EXPECT_EQ(capSlice(3, -10, -1), -1);
  EXPECT_EQ(capSlice(3, 10, 1), 3);
  EXPECT_EQ(capSlice(3, 10, -1), 2);
  auto b = computeSliceParams(3, SliceParams{std::nullopt, std::nullopt, -1});
  ASSERT_TRUE(b.has_value());
  EXPECT_EQ(b->start, 2);
  EXPECT_EQ(b->stop, -1);
  EXPECT_FALSE(computeSliceParams(3, SliceParams{std::nullopt, std::nullopt, 0}).has_value());
}

TEST(JmespathSearch, CompileErrorsAreReturnedUnchanged) {
  Result<Value> r = Search("a.", JSONValue("{}"));
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().message(), "SyntaxError: Expected identifier, lbracket, or lbrace");
  EXPECT_FALSE(Compile("`{`").has_value());
  // An unknown function is found when evaluating, not when compiling.
  EXPECT_TRUE(Compile("nosuch(@)").has_value());
}

TEST(JmespathSearch, OptionsApplyInOrderAndTheLastRegistryWins) {
  FunctionCaller first = NewFunctionCaller();
  FunctionCaller second = NewFunctionCaller();
  const auto constant = [](const char* text) {
    return FunctionEntry{"answer", {}, [text](auto, auto) -> Result<Value> { return Value(text); }};
  };
  first.Register(constant("first"));
  second.Register(constant("second"));
  Result<JMESPath> q = Compile("answer()");
  ASSERT_TRUE(q.has_value());
  EXPECT_EQ(Outcome(q->Search(Value())), "error: unknown function: answer");
  EXPECT_EQ(Outcome(q->Search(Value(), {WithFunctionCaller(&first)})), R"("first")");
  EXPECT_EQ(Outcome(q->Search(Value(), {WithFunctionCaller(&first), WithFunctionCaller(&second)})),
            R"("second")");
  EXPECT_EQ(Outcome(q->Search(Value(), {WithFunctionCaller(&second), nullptr})), R"("second")");
  // An expression reference evaluated by a handler sees the registry of the call.
  EXPECT_EQ(Outcome(q->Search(Value(), {WithFunctionCaller(&second)})), R"("second")");
  Result<Value> nested =
      Search("map(&answer(), [`1`, `2`])", JSONValue("{}"), {WithFunctionCaller(&first)});
  EXPECT_EQ(Outcome(nested), R"(["first","first"])");
}

TEST(JmespathSearch, ExpressionReferencesOutliveTheirQuery) {
  Result<Value> r = Search("to_array(&a.b)", Value());
  ASSERT_TRUE(r.has_value());
  const Value ref = r->as_array()[0];
  ASSERT_TRUE(ref.is_expref());
  EXPECT_EQ(ref.as_expref()->NodeType, ASTSubexpression);
  EXPECT_EQ(Outcome(Search("to_string(&a)", Value())), R"("{}")");
  EXPECT_EQ(Outcome(Search("type(&a)", Value())), "error: unknown type");
}

TEST(JmespathSearch, CompiledQueriesServeManyThreads) {
  Result<JMESPath> q = Compile("sort_by(items[?n > `10`], &n)[-1].name");
  ASSERT_TRUE(q.has_value());
  std::string data = R"({"items": [)";
  for (int i = 0; i < 200; ++i) {
    data += (i ? "," : "") + std::string(R"({"name": "n)") + std::to_string(i) + R"(", "n": )" +
            std::to_string((i * 37) % 200) + "}";
  }
  data += "]}";
  const Value doc = JSONValue(data);
  const std::string want = Outcome(q->Search(doc));
  std::atomic<int> mismatches{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 200; ++i) {
        if (Outcome(q->Search(doc)) != want) {
          ++mismatches;
        }
        // Each thread also compiles, with its own parser working storage.
        auto own = Compile("max_by(items, &n).name | [@, length(@)]");
        if (!own || Outcome(own->Search(doc)) != R"(["n27",3])") {
          ++mismatches;
        }
      }
    });
  }
  for (auto& t : threads) {
    t.join();
  }
  EXPECT_EQ(mismatches.load(), 0);
  EXPECT_EQ(want, R"("n27")");
}

TEST(JmespathSearch, DeepestExpressionsEvaluate) {
  std::string expr = "a";
  for (int i = 0; i < 120; ++i) {
    expr += "[*].a";
  }
  Result<Value> r = Search(expr, JSONValue(R"({"a": [{"a": 1}]})"));
  ASSERT_TRUE(r.has_value());
  std::string nested(200, '[');
  nested += "@" + std::string(200, ']');
  r = Search(nested, Value(1.0));
  ASSERT_TRUE(r.has_value()) << r.error().message();
}

std::string Repeat(std::string_view head, std::string_view step, int n,
                   std::string_view tail = "") {
  std::string out(head);
  for (int i = 0; i < n; ++i) {
    out += step;
  }
  return out + std::string(tail);
}

// Chains are walked in a loop: a 300-step path finds its value, and chains far longer than any
// native stack could hold in recursion evaluate too (the sanitizer build has large frames).
TEST(JmespathInterpreter, LongChainsEvaluateWithoutRecursion) {
  std::string nested = "1";
  std::string arrays = "1";
  for (int i = 0; i < 300; ++i) {
    nested = R"({"a": )" + nested + "}";
    arrays = "[" + arrays + "]";
  }
  constexpr int kLong = 100000;
  const EvalCase cases[] = {
      {Repeat("a", ".a", 299), nested, "1"},
      {Repeat("@", "[0]", 300), arrays, "1"},
      {Repeat("a", " | a", 299), nested, "1"},
      {Repeat("a", ".a", kLong), R"({"a": null})", "null"},
      {Repeat("a", ".a", kLong), R"({"a": {}})", "error: Unknown key \"a\" in path"},
      {Repeat("a", "|a", kLong), R"({"a": null})", "null"},
      {Repeat("a", "||a", kLong), R"({"a": false})", "false"},
      {Repeat("a", "&&a", kLong), R"({"a": true})", "true"},
      {Repeat("a", "==a", kLong), R"({"a": true})", "true"},
      {Repeat("@", "[0]", kLong), "[]", "null"},
      {Repeat("a", "[]", kLong), R"({"a": [[1], 2]})", "[1,2]"},
      {Repeat("a", "[?@].b", kLong), R"({"a": [{"b": 1}, false]})", "[]"},
      {Repeat("a", ".b[0]", kLong), R"({"a": null})", "null"},
      {"(&" + Repeat("a", ".a", kLong) + ") == (&" + Repeat("a", ".a", kLong) + ")", "null",
       "true"},
      // A chain cannot nest its result without bound either.
      {Repeat("@", " | [@]", kLong), "1", "error: query results nest deeper than 2000 levels"},
  };
  RunCases(cases);
}

// "or" gives its first true operand and "and" its first false one, without evaluating the rest;
// when there is none, the last operand. Chains past eight links are walked with a spine.
TEST(JmespathInterpreter, OrAndChainsStopAtTheDecidingOperand) {
  const EvalCase cases[] = {
      {"a || b || c || d || e || f || g || h || i || j || k", R"({"h": "found", "k": 1})",
       R"("found")"},
      {"a || b || c", R"({"b": [0], "c": 1})", "[0]"},
      {Repeat("`1`", " || abs('x')", 3), "{}", "1"},
      {Repeat("`1`", " || abs('x')", 12), "{}", "1"},
      {Repeat("`false`", " && abs('x')", 3), "{}", "false"},
      {Repeat("`\"\"`", " && abs('x')", 12), "{}", R"("")"},
      {Repeat("`true`", " && `2`", 12) + " && `[]`", "{}", "[]"},
      {Repeat("`true`", " && `2`", 12), "{}", "2"},
      {Repeat("`[]`", " || `{}`", 12) + " || ''", "{}", R"("")"},
      {Repeat("abs('x')", " || `1`", 12), "{}",
       R"(error: Invalid type for: x, expected: []jmespath.JpType{"number"})"},
      {Repeat("a", " || `1`", 12), "{}", "1"},
      {Repeat("a", " && `1`", 12), "{}", "null"},
  };
  RunCases(cases);
}

// A compiled query takes short cuts by the shape of its tree (a plain path, a literal, a projection
// of a field, a tree that makes no new value); each must give what the whole evaluation gives, a
// missing key's failure included, also for a query built from a tree instead of compiled.
TEST(JmespathSearch, ShortCutsAgreeWithTheWholeEvaluation) {
  const char* const data[] = {
      "{}",
      R"({"a": {"b": [1, {"c": 2}]}, "x": true, "y": "", "n": null, "k": 3})",
      R"({"a": [{"b": 1}, {"b": 2}], "x": [], "k": {"p": 1}})",
      "[1, 2]",
      // More members than an object scans: its look-ups go through the hash index.
      R"({"m1": 1, "m2": 2, "m3": 3, "m4": 4, "m5": 5, "m6": 6, "m7": 7, "m8": 8,
          "a": {"b": [1, {"c": 2}]}, "x": false, "k": 0})",
      "\"text\"",
  };
  // Twenty objects nested in "a", the innermost holding "k" too, for long paths of fields.
  const std::string nested =
      Repeat("", R"({"a": )", 20, R"({"k": {"p": 1}, "a": 7})") + std::string(20, '}');
  const char* const expressions[] = {
      // Plain paths.
      "a",
      "a.b",
      "a.zz",
      "zz.a",
      "k.p",
      "x.p",
      "a.b[1].c",
      "a.b[5]",
      "a.zz.b",
      // Paths of three fields and more: found, missing at the start, in the middle and at the
      // end, and passing through a list, a number, a text and null.
      "a.b.c",
      "zz.a.b",
      "a.zz.b.c",
      "k.p.q",
      "x.p.q.r",
      "y.p.q",
      "n.p.q",
      "a.a.a",
      "a.a.zz",
      "m1.p.q",
      "m1.p",
      "@",
      "[0]",
      // Literals.
      "`[1, 2]`",
      "'text'",
      // Projections of a field.
      "a[*].b",
      "a[?b > `1`].b",
      "a[].b",
      "k.*",
      "x[*]",
      "n[*]",
      "zz[*]",
      // "||" and "&&" of two plain paths, each side found, missing, true or false.
      "x || zz",
      "zz || zz.a",
      "y || n",
      "a.b || k",
      "a.zz || k.p",
      "k.p && a.b[1].c",
      "a.zz && k",
      "x && zz.a",
      "y && zz",
      "k && a.b[9]",
      "[0] || [1]",
      "[5] && [0]",
      "@ && a",
      // Trees that make no new value.
      "a || x",
      "zz || k",
      "x && k",
      "k && zz",
      "zz && k",
      "!x",
      "!zz",
      "a == a",
      "k > `2`",
      "zz < k",
      "a.b | [1] | c",
      "zz | k",
      "(x || y) && !n",
      "a.b[0] == `1` || k",
      "(zz || a).b[1].c",
      "(x && a).b[0]",
      "(k && zz).p",
      "(a.b | [1]).c",
      "!(a.b | [5])",
      "a.b[1].c == `2` && k",
      "k.p == `1` || zz.p",
      "zz.p != k",
      "[0] >= `1` && [1]",
      "@[1] | @ < `3`",
      "a.b[-1].c",
      "a[-2].b",
      // Trees that do.
      "[a, k]",
      "{p: k, q: zz}",
      "length(a.b)",
      "a.b[:1]",
      "zz || [k]",
      // Chains of "||" and "&&", their operands fields, paths, missing keys and other trees.
      "zz || y || k",
      "x && zz && k",
      "x && k && zz",
      "zz || zz.a || n",
      "x && y || k",
      "y || x && k",
      "zz && k || x",
      "a.b[1].c && x && !n || zz",
      "k.p == `1` && x || zz",
      "(x || k) && (zz || y) && k",
      "[0] && [1] || [5]",
      "@ && a.b && x",
      "!x.p || a.b[0]",
  };
  std::vector<std::string> all(std::begin(expressions), std::end(expressions));
  // Down the nested objects: to the innermost, past it into its number, to its missing key.
  for (const int fields : {16, 20, 21, 22, 40}) {
    all.push_back(Repeat("", "a.", fields - 1, "a"));
  }
  all.push_back(Repeat("", "a.", 20, "k.p"));
  all.push_back(Repeat("", "a.", 20, "zz.p"));
  std::vector<std::string> values(std::begin(data), std::end(data));
  values.push_back(nested);
  // Chains longer than the ones followed in one go, "||" and "&&" mixed.
  for (const int operands : {31, 33, 40, 64}) {
    std::string chain = "zz";
    for (int i = 1; i < operands; ++i) {
      chain += (i % 3 == 0 ? " && " : " || ") + std::string(i % 5 == 0 ? "x" : i % 2 ? "zz" : "n");
    }
    all.push_back(chain);
  }
  for (const std::string& expression : all) {
    Parser parser;
    auto tree = parser.Parse(expression);
    ASSERT_TRUE(tree.has_value()) << expression;
    auto compiled = Compile(expression);
    ASSERT_TRUE(compiled.has_value()) << expression;
    const JMESPath from_tree(*tree);
    for (const std::string& text : values) {
      const Value value = JSONValue(text);
      const std::string whole = Outcome(treeInterpreter(*tree).Execute(**tree, value));
      EXPECT_EQ(Outcome(compiled->Search(value)), whole) << expression << " on " << text;
      EXPECT_EQ(Outcome(from_tree.Search(value)), whole) << expression << " on " << text;
    }
  }
}

// A filter tests the usual conditions (paths, their negation, comparisons with a literal and other
// trees that make no new value) in place; each must keep what the whole evaluation keeps, which a
// condition wrapped in not_null (same truth, but a call) goes through.
TEST(JmespathSearch, FilterConditionsAgreeWithTheWholeEvaluation) {
  const std::string deep = Repeat("", R"({"a": )", 20, "7") + std::string(20, '}');
  const std::string items = R"([{"a": 1, "b": {"c": true}, "s": "x"}, {"a": 3, "b": {"c": false}},
      {"b": null, "s": ""}, {"a": "3", "b": {"c": [0]}, "s": "y"}, 5, null, [1, 2], {"a": )" +
                            deep + R"(}, {"a": {"a": {}}}])";
  const std::string conditions[] = {
      "a",
      "b.c",
      "b.c[0]",
      "[0]",
      "@",
      "!a",
      "!b.c",
      "!s",
      "a > `2`",
      "a <= `1`",
      "a == `3`",
      "a != `3`",
      "a == '3'",
      "b.c == `true`",
      "b == `null`",
      "zz == `null`",
      "s < 'y'",
      "[1] > `1`",
      "a == a",
      "a < b.c",
      "a || s",
      "a && s",
      "b.c && a > `1`",
      "!(a || s)",
      "(b || a).c",
      "a | [0]",
      "@ == `5`",
      Repeat("a", ".a", 20) + " == `7`",
      Repeat("a", ".a", 18),
      "(zz || a)" + Repeat("", ".a", 19) + " == `7`",
      Repeat("a", " && a", 200),
  };
  const Value data = JSONValue(items);
  for (const std::string& condition : conditions) {
    const std::string plain = "[?" + condition + "]";
    const std::string wrapped = "[?not_null(" + condition + ")]";
    EXPECT_EQ(Outcome(Search(plain, data)), Outcome(Search(wrapped, data))) << condition;
    const std::string projected = "[?" + condition + "].b.c";
    EXPECT_EQ(Outcome(Search(projected, data)), Outcome(Search(wrapped + ".b.c", data)))
        << condition;
  }
  // Projections read a plain path into each element in place, and drop what is missing or null.
  const std::string paths[] = {"b.c", "b.c[0]", "a.a", "a", Repeat("a", ".a", 20)};
  for (const std::string& path : paths) {
    for (const std::string projection : {"[*].", "[]."}) {
      EXPECT_EQ(Outcome(Search(projection + path, data)),
                Outcome(Search(projection + "not_null(" + path + ")", data)))
          << projection << path;
    }
  }
}

// The deepest nesting the parser accepts evaluates without exhausting the stack.
TEST(JmespathInterpreter, DeepestNestingEvaluates) {
  const int n = kMaxNesting - 2;
  std::string projected = "1";
  for (int i = 0; i < 119; ++i) {
    projected = R"([{"b": )" + projected + "}]";
  }
  const EvalCase cases[] = {
      {Repeat("", "(", n, "a") + std::string(n, ')'), R"({"a": 1})", "1"},
      {Repeat("", "!", n, "a"), R"({"a": 1})", n % 2 ? "false" : "true"},
      {Repeat("", "not_null(", n, "a") + std::string(n, ')'), R"({"a": 1})", "1"},
      {Repeat("", "{a: ", n, "a") + std::string(n, '}') + Repeat("", ".a", n), R"({"a": 1})", "1"},
      {Repeat("", "[", n, "a") + std::string(n, ']') + Repeat("", "[0]", n), R"({"a": 1})", "1"},
      {Repeat("@", "[*].b", 119), projected, std::string(119, '[') + "1" + std::string(119, ']')},
  };
  RunCases(cases);
}

// Results that grow exponentially with the expression stop at the size budget with an error that
// names the limit, whether the growth is built text, a written-out shared structure or elements.
TEST(JmespathInterpreter, ResultSizeIsBounded) {
  const std::string text = "\"" + std::string(100, 'x') + "\"";
  const std::string limit = "error: query results exceed the size limit of 128 MiB";
  const EvalCase cases[] = {
      {Repeat("@", " | join('', [@, @])", 40), text, limit},
      {Repeat("@", " | [@, @]", 40, " | to_string(@)"), text, limit},
      {Repeat("@", " | [@, @, @, @]", 20) + Repeat("", "[]", 20), text, limit},
      {"join('', [@, @])", text, "\"" + std::string(200, 'x') + "\""},
  };
  RunCases(cases);
  EXPECT_EQ(kMaxResultBytes, size_t{128} << 20);
}

// Functions see what is left of the budget of the evaluation that calls them, so a function that
// checks its result's size before building it counts what the query built before; outside an
// evaluation they see the whole budget.
TEST(JmespathInterpreter, FunctionsSeeTheBudgetThatIsLeft) {
  FunctionCaller caller = NewFunctionCaller();
  caller.Register({"left", {}, [](std::span<const Value>, const ExpRefContext*) -> Result<Value> {
                     return Value(static_cast<double>(ResultBytesLeft()));
                   }});
  const std::string text = "\"" + std::string(100, 'x') + "\"";
  const EvalCase cases[] = {
      {"left()", text, std::to_string(kMaxResultBytes)},
      // The list [@, @] (2 elements of 16 bytes) and the joined text (200 bytes) were built.
      {"[join('', [@, @]), left()][1]", text, std::to_string(kMaxResultBytes - 232)},
      // Inside an expression reference too: the list [`1`] was built.
      {"map(&left(), [`1`])", text, "[" + std::to_string(kMaxResultBytes - 16) + "]"},
  };
  RunCases(cases, &caller);
  EXPECT_EQ(ResultBytesLeft(), kMaxResultBytes);
  EXPECT_FALSE(CheckResultSize(kMaxResultBytes));
  EXPECT_EQ(CheckResultSize(kMaxResultBytes + 1).message(),
            "query results exceed the size limit of 128 MiB");
  EXPECT_EQ(SizeProduct(SIZE_MAX / 2, 3), SIZE_MAX);
  EXPECT_EQ(SizeSum(SIZE_MAX, 1), SIZE_MAX);
}

// A process short of memory fails the query that could not allocate, with an error, and goes on.
TEST(JmespathInterpreter, AllocationFailureFailsTheQueryOnly) {
  FunctionCaller caller = NewFunctionCaller();
  caller.Register({"grab", {}, [](std::span<const Value>, const ExpRefContext*) -> Result<Value> {
                     throw std::bad_alloc();
                   }});
  const EvalCase cases[] = {
      {"grab()", "{}", "error: query evaluation ran out of memory"},
      {"[`1`, grab()]", "{}", "error: query evaluation ran out of memory"},
      {"map(&grab(), [`1`])", "{}", "error: query evaluation ran out of memory"},
      {"left || `2`", "{}", "2"},
  };
  RunCases(cases, &caller);
}

// Callers see a syntax fault with its expression and offset, and can tell it from a fault of the
// JSON reader, which has neither; the error still converts to a plain result.
TEST(JmespathCompile, GivesTheSyntaxErrorApartFromReaderErrors) {
  auto bad = Compile("foo.&");
  ASSERT_FALSE(bad.has_value());
  ASSERT_TRUE(bad.error().syntax.has_value());
  EXPECT_EQ(bad.error().syntax->Expression, "foo.&");
  EXPECT_EQ(bad.error().syntax->Offset, 4);
  EXPECT_EQ(bad.error().syntax->HighlightLocation(), "foo.&\n    ^");
  EXPECT_EQ(bad.error().message(), "SyntaxError: Expected identifier, lbracket, or lbrace");

  auto literal = Compile("a == `{`");
  ASSERT_FALSE(literal.has_value());
  EXPECT_FALSE(literal.error().syntax.has_value());
  EXPECT_EQ(literal.error().message().rfind("invalid JSON: ", 0), 0u);

  const Result<JMESPath> plain = Compile("a b");
  ASSERT_FALSE(plain.has_value());
  EXPECT_EQ(plain.error().message(),
            "SyntaxError: Unexpected token at the end of the expression: tUnquotedIdentifier");
  EXPECT_EQ(
      Outcome(Search("a b", Value())),
      "error: SyntaxError: Unexpected token at the end of the expression: tUnquotedIdentifier");
}

}  // namespace
}  // namespace velmora::jmespath
