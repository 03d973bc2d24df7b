/*
 * Checks the JMESPath function registry and the built-in functions, mostly by evaluating whole
 * expressions. Tables of expression, JSON input and expected JSON or "error: ..." text go through
 * RunCases, while other tests call the registry, the type check or the handlers directly. Where
 * JSON cannot carry the input, such as NaN, or a long list is wanted, the values are built in C++.
 * The long sorts are compared with std::stable_sort over pairs of key and original index. A test
 * that registers functions does so in a registry of its own from NewFunctionCaller, which already
 * holds the built-ins.
 */
#include "jmespath/functions.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>

#include "jmespath/builtins.h"
#include "jmespath/jmespath.h"
#include "jmespath/parser.h"
#include "jmespath/test_util.h"

namespace velmora::jmespath {
namespace {

// Messages are compared as whole texts, so wording and type order count: max lists "array[number]"
// first and sort lists "array[string]" first, for the same bad input [1 a]. A wrong count reads
// differently for merge(), which takes a varying number of arguments, than for length(). Function
// names are case-sensitive, so Length is unknown. The keys(b) case shows members staying in input
// order, y before x, while the error text for a map prints them sorted.
TEST(JmespathRegistry, ArityAndTypeErrors) {
  const EvalCase cases[] = {
      {"abs('x')", "null", R"(error: Invalid type for: x, expected: []jmespath.JpType{"number"})"},
      {"join(',', [`1`, 'a'])", "{}",
       R"(error: Invalid type for: [1 a], expected: []jmespath.JpType{"array[string]"})"},
      {"length()", "null", "error: incorrect number of args"},
      {"length(a, b)", "{}", "error: incorrect number of args"},
      {"merge()", "null", "error: Invalid arity."},
      {"not_null(`1`, 'a', `null`, `[]`, `{}`)", "null", "1"},
      {"Length(@)", "null", "error: unknown function: Length"},
      {"sort_by(@, a)", R"([{"a": 1}])",
       R"(error: Invalid type for: <nil>, expected: []jmespath.JpType{"expref"})"},
      {"max(@)", R"([1, "a"])",
       R"(error: Invalid type for: [1 a], expected: []jmespath.JpType{"array[number]", "array[string]"})"},
      {"sort(@)", R"([1, "a"])",
       R"(error: Invalid type for: [1 a], expected: []jmespath.JpType{"array[string]", "array[number]"})"},
      {"avg(@)", "[]", "null"},
      {"avg(@)", R"(["a"])",
       R"(error: Invalid type for: [a], expected: []jmespath.JpType{"array[number]"})"},
      {"keys(@)", R"({"b": {"y": 2, "x": [true]}})", R"(["b"])"},
      {"keys(b)", R"({"b": {"y": 2, "x": null}})", R"(["y","x"])"},
      {"abs(@)", R"({"y": 2, "x": [true, 1e6]})",
       R"(error: Invalid type for: map[x:[true 1e+06] y:2], expected: []jmespath.JpType{"number"})"},
      {"abs(@)", "null",
       R"(error: Invalid type for: <nil>, expected: []jmespath.JpType{"number"})"},
      {"type(@)", "null", R"("null")"},
      {"merge(`{}`, `1`)", "null",
       R"(error: Invalid type for: 1, expected: []jmespath.JpType{"object"})"},
  };
  RunCases(cases);
}

// A registration must change the registry it is made on and no other. The same expression
// therefore runs against the changed registry, a second one and none at all.
TEST(JmespathRegistry, RegisterReplacesOnlyInItsOwnRegistry) {
  FunctionCaller custom = NewFunctionCaller();
  // The name "sum" is already taken by a built-in, so this replaces that entry. The spec "any"
  // lets the list argument through, and the handler ignores it, so the answer can only come from
  // this entry.
  custom.Register(FunctionEntry{
      "sum", {ArgSpec{{"any"}}}, [](auto, auto) -> Result<Value> { return Value("replaced"); }});
  // Made after the replacement on purpose: had Register changed a table that new registries are
  // filled from, this one would answer "replaced" instead of 3.
  FunctionCaller other = NewFunctionCaller();
  const EvalCase replaced[] = {{"sum(`[1, 2]`)", "null", R"("replaced")"}};
  RunCases(replaced, &custom);
  const EvalCase standard[] = {{"sum(`[1, 2]`)", "null", "3"}};
  RunCases(standard, &other);
  RunCases(standard);
  // An entry without argument specs takes any arguments untested.
  custom.Register(
      FunctionEntry{"count", {}, [](std::span<const Value> args, auto) -> Result<Value> {
                      // Numbers are held as double, hence the cast from size_t.
                      return Value(static_cast<double>(args.size()));
                    }});
  // A null argument still counts, so `1`, 'a' and @ over null make 3. Calling count() with nothing
  // gives 0, where length() with its one spec fails on the number of arguments.
  const EvalCase any_args[] = {{"count(`1`, 'a', @)", "null", "3"}, {"count()", "null", "0"}};
  RunCases(any_args, &custom);
}

// Names of every length up to beyond two words, some alike but for one byte in the middle or at
// an end, registered in numbers that make the index grow several times: each finds its own
// entry, also in a copy of the registry and after being replaced, and no other name finds one.
TEST(JmespathRegistry, ManyNamesFindTheirOwnEntries) {
  FunctionCaller caller = NewFunctionCaller();
  std::vector<std::string> names;
  // From length 3 on, each length yields six distinct names. Lengths 1 and 2 yield four, because
  // there the middle byte is also the last one and the second write overwrites the first. That
  // makes 38 * 6 + 2 * 4 = 236 names.
  for (size_t length = 1; length <= 40; ++length) {
    for (char c : {'a', 'q', 'z'}) {
      std::string name(length, 'x');
      name[length / 2] = c;
      names.push_back(name);
      // The last byte becomes 'b' when the middle is 'a', since writing 'a' again would only
      // repeat the name at lengths 1 and 2. Length 3 with 'q' gives "xqx" and then "xqa".
      name[length - 1] = c == 'a' ? 'b' : 'a';
      names.push_back(name);
    }
  }
  // std::unique drops only neighbouring duplicates, so the sort must come first. Duplicates do
  // arise: "a" is produced three times at length 1. One left in could make the loop below expect a
  // name's own answer from an entry that had been replaced.
  std::sort(names.begin(), names.end());
  names.erase(std::unique(names.begin(), names.end()), names.end());
  // The handler captures the answer by value because the entry outlives the string passed in. The
  // name stays empty here so that the caller can register an answer under a different name.
  const auto answering = [](const std::string& answer) {
    return FunctionEntry{"", {}, [answer](auto, auto) -> Result<Value> { return Value(answer); }};
  };
  // Each entry answers with its own name, so a look-up that lands on a wrong entry shows up as a
  // wrong text and not merely as a success.
  for (const std::string& name : names) {
    FunctionEntry entry = answering(name);
    entry.Name = name;
    caller.Register(std::move(entry));
  }
  FunctionEntry replaced = answering("replaced");
  // In sorted order the names begin a, b, q, xa, xab, xax, xb, xq, so index 7 is "xq". The check
  // below relies on the same index.
  replaced.Name = names[7];
  caller.Register(std::move(replaced));
  // Copied after the replacement, so the copy has to answer "replaced" for that name too.
  const FunctionCaller copy = caller;
  // CallFunction wants an interpreter, but these handlers ignore it, so one that owns no tree is
  // enough.
  const treeInterpreter intr{std::shared_ptr<const void>()};
  const FunctionCaller* registries[] = {&caller, &copy};
  for (const FunctionCaller* registry : registries) {
    for (size_t i = 0; i < names.size(); ++i) {
      auto out = registry->CallFunction(names[i], {}, intr);
      ASSERT_TRUE(out.has_value()) << names[i];
      EXPECT_EQ(out->as_string(), i == 7 ? "replaced" : names[i]);
    }
    // Built-ins registered before the index grew must still be found after it.
    EXPECT_NE(registry->Find("sort_by"), nullptr);
    EXPECT_NE(registry->Find("to_number"), nullptr);
    // Names made only of x are never registered, since the middle byte is always overwritten with
    // something else. The last two are a built-in's name with one byte added and one with a byte
    // cut off, which catches a comparison that stops at the shorter length.
    for (std::string_view unknown : {"", "y", "xx", "xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx",
                                     "sort_byy", "to_numbe"}) {
      EXPECT_EQ(registry->Find(unknown), nullptr) << unknown;
    }
  }
}

// typeCheck returns an Error that converts to true when it holds a failure, so EXPECT_FALSE here
// means that the value was accepted.
TEST(JmespathRegistry, TypeCheckOfOnePosition) {
  ArgSpec spec{{"number", "string"}};
  EXPECT_FALSE(typeCheck(spec, Value(1.0)));
  EXPECT_FALSE(typeCheck(spec, Value("a")));
  EXPECT_EQ(typeCheck(spec, Value(true)).message(),
            R"(Invalid type for: true, expected: []jmespath.JpType{"number", "string"})");
  // A type name that is not known matches no value, so it rejects everything instead of letting it
  // pass.
  EXPECT_TRUE(typeCheck(ArgSpec{{"no-such-type"}}, Value(1.0)));
  // An empty list has no element to contradict either element type, so it satisfies both. That is
  // why avg, max and sort accept `[]`.
  EXPECT_FALSE(typeCheck(ArgSpec{{"array[number]"}}, JSONValue("[]")));
  EXPECT_FALSE(typeCheck(ArgSpec{{"array[string]"}}, JSONValue("[]")));
  EXPECT_TRUE(typeCheck(ArgSpec{{"array"}}, Value::Int(1)));
}

TEST(JmespathBuiltins, NumbersAndCollections) {
  const EvalCase cases[] = {
      {"avg(`[1, 2]`)", "null", "1.5"},
      {"sum(`[]`)", "null", "0"},
      {"max(`[]`)", "null", "null"},
      {"max(`[\"a\", \"B\"]`)", "null", R"("a")"},
      {"min(`[3, 1, 2]`)", "null", "1"},
      {"min(`[\"b\", \"a\"]`)", "null", R"("a")"},
      {"abs(`-0`)", "null", "0"},
      {"abs(`-2.5`)", "null", "2.5"},
      {"ceil(`-0.5`)", "null", "-0"},
      {"ceil(`1.2`)", "null", "2"},
      {"floor(`-1.2`)", "null", "-2"},
      {"contains(`[[1, 2]]`, `[1, 2]`)", "null", "true"},
      {"contains('abc', '')", "null", "true"},
      {"contains('abc', `1`)", "null", "false"},
      {"contains('abc', 'bc')", "null", "true"},
      {"starts_with('abc', '')", "null", "true"},
      {"ends_with('abc', 'bc')", "null", "true"},
      {"ends_with('abc', 'x')", "null", "false"},
      {"join(',', `[]`)", "null", R"("")"},
      {"join(',', `[\"a\"]`)", "null", R"("a")"},
      {"join(', ', `[\"a\", \"b\"]`)", "null", R"("a, b")"},
      {"keys(`{}`)", "null", "[]"},
      {"values(`{}`)", "null", "[]"},
      {"values(@)", R"({"b": 1, "a": 2})", "[1,2]"},
      {"length('h\u00e9llo')", "null", "5"},
      {"length(`[1, 2]`)", "null", "2"},
      {"length(`{\"a\": 1}`)", "null", "1"},
      {"reverse('abc')", "null", R"("cba")"},
      {"reverse('h\u00e9')", "null", "\"\u00e9h\""},
      {"reverse(`[1, 2, 3]`)", "null", "[3,2,1]"},
      {"to_array(`null`)", "null", "[null]"},
      {"to_array(`[1]`)", "null", "[1]"},
      {"not_null(`null`, `null`)", "null", "null"},
      {"merge(`{\"a\": 1, \"b\": 2}`, `{\"a\": 3}`)", "null", R"({"a":3,"b":2})"},
      {"type(`true`)", "null", R"("boolean")"},
      {"type(`{}`)", "null", R"("object")"},
      {"map(&a, @)", R"([{"a": 1}, {}])", "[1,null]"},
      {"map(&nosuch(@), @)", "[1]", "error: unknown function: nosuch"},
      {"sort(`[\"b\", \"a\", \"B\"]`)", "null", R"(["B","a","b"])"},
      {"sort(`[]`)", "null", "[]"},
      {"sort(`[3, 1, 2]`)", "null", "[1,2,3]"},
      // One evaluation calling several functions, each several times, reaches each one.
      {"[abs(a), length(s), abs(a), length(s), abs(length(s))]", R"({"a": -1, "s": "xyz"})",
       "[1,3,1,3,3]"},
      {"[abs(a), map(&length(@), ['ab', 'c']), abs(a)]", R"({"a": -1})", "[1,[2,1],1]"},
      {"[length(s), nosuch(s)]", R"({"s": "x"})", "error: unknown function: nosuch"},
      {"[length(s), length(a)]", R"({"s": "x", "a": 1})",
       R"(error: Invalid type for: 1, expected: []jmespath.JpType{"string", "array", "object"})"},
  };
  // The closing cases alternate functions because an evaluation remembers the last function it
  // looked up and repeats the look-up only when the name or registry changes. A stale entry would
  // make abs answer for length, or let nosuch run as length.
  RunCases(cases);
}

TEST(JmespathBuiltins, ByFunctions) {
  // The first key fixes the type that the others must have. A list starting with {} therefore
  // fails as neither number nor string, while [{"a": 1}, {}] fails in the comparison. A list of
  // one element is returned without a check of its key. Ties keep the first element in max_by and
  // the input order in sort_by. Text compares by bytes, so "p-10" comes before "p-2".
  const EvalCase cases[] = {
      {"sort_by(@, &a)", R"([{"a": 2}, {"a": 1}])", R"([{"a":1},{"a":2}])"},
      {"sort_by(@, &a)", R"([{"a": "b", "i": 0}, {"a": "a"}, {"a": "b", "i": 2}])",
       R"([{"a":"a"},{"a":"b","i":0},{"a":"b","i":2}])"},
      {"sort_by(@, &a)", R"([{"a": 1}, {"a": "x"}])", "error: error in sort_by comparison"},
      {"sort_by(@, &a)", R"([{"a": 1}, {}])", "error: error in sort_by comparison"},
      {"sort_by(@, &a)", R"([{}, {"a": 1}])", "error: invalid type, must be number of string"},
      {"sort_by(@, &a)", R"([{"a": true}, {"a": 1}])",
       "error: invalid type, must be number of string"},
      {"sort_by(@, &a)", R"([{}])", "[{}]"},
      // Texts order by bytes whatever prefix they share, a prefix before its extensions, equal
      // keys in their original order.
      {"sort_by(@, &a)[*].i",
       R"([{"a": "prefix-shared-b", "i": 0}, {"a": "prefix-shared-a9", "i": 1},
           {"a": "prefix-shared-", "i": 2}, {"a": "prefix-shared-a", "i": 3},
           {"a": "prefix-shared-b", "i": 4}, {"a": "prefix-shared-a\u0000", "i": 5},
           {"a": "prefix-shared-\u00e9", "i": 6}, {"a": "prefix-shared-aaaaaaaaaZ", "i": 7},
           {"a": "prefix-shared-aaaaaaaaaA", "i": 8}])",
       "[2,3,5,1,8,7,0,4,6]"},
      {"sort(@)", R"(["b", "", "ab", "a", "abcdefghijk", "abcdefghij"])",
       R"(["","a","ab","abcdefghij","abcdefghijk","b"])"},
      {"sort(@)", "[3, -1, 2.5, -0, 0, 3]", "[-1,-0,0,2.5,3,3]"},
      // Keys already in order give the list as it is; keys that only seem to be (equal in their
      // first eight bytes after the shared prefix, or equal) still sort.
      {"sort(@)", "[-2, 0.5, 7]", "[-2,0.5,7]"},
      {"sort(@)", R"(["a", "ab", "b"])", R"(["a","ab","b"])"},
      {"sort(@)", R"(["x12345678B", "x12345678A", "y"])", R"(["x12345678A","x12345678B","y"])"},
      {"sort(@)", "[1, 1, 0]", "[0,1,1]"},
      {"sort_by(@, &a)[*].i", R"([{"a": 1, "i": 0}, {"a": 1, "i": 1}, {"a": 2, "i": 2}])",
       "[0,1,2]"},
      {"sort_by(@, &a)[*].i",
       R"([{"a": "p-1", "i": 0}, {"a": "p-2", "i": 1}, {"a": "p-10", "i": 2}])", "[0,2,1]"},
      {"sort_by(@, &a)[*].i", R"([{"a": 2, "i": 0}, {"a": 1, "i": 1}, {"a": 2, "i": 2}])",
       "[1,0,2]"},
      {"sort_by(@, &nosuch(@))", "[1, 2]", "error: unknown function: nosuch"},
      {"sort_by(@, &abs(@))", R"([1, "x"])", "error: error in sort_by comparison"},
      {"max_by(@, &a)", R"([{"b": 1}])", R"({"b":1})"},
      {"max_by(@, &a)", R"([{"a": 1, "i": 0}, {"a": 1, "i": 1}])", R"({"a":1,"i":0})"},
      {"max_by(@, &a)", R"([{"a": 1}, {"a": 3}, {"a": 2}])", R"({"a":3})"},
      {"min_by(@, &a)", R"([{"a": "b"}, {"a": "a"}])", R"({"a":"a"})"},
      {"min_by(@, &a)", R"([{"a": 1}, {"a": "x"}])", "error: invalid type, must be number"},
      {"min_by(@, &a)", R"([{"a": "x"}, {"a": 1}])", "error: invalid type, must be string"},
      {"min_by(@, &a)", R"([{}, {"a": 1}])", "error: invalid type, must be number of string"},
      {"max_by(@, &a)", "[]", "null"},
      // Keys that are paths: a missing key reads as null, an element that is no object gives
      // null, and a key inside a list is reached by index.
      {"max_by(@, &a.b)", R"([{"a": {"b": 1}}, {"a": {"b": 5}}, {"a": {"b": 2}}])",
       R"({"a":{"b":5}})"},
      {"max_by(@, &a.b)", R"([{"a": {"b": 1}}, {"a": {}}])", "error: invalid type, must be number"},
      {"min_by(@, &a[1])", R"([{"a": [0, 7]}, {"a": [9, 3]}])", R"({"a":[9,3]})"},
      {"min_by(@, &a.b)", R"([{"a": {"b": "y"}}, 1])", "error: invalid type, must be string"},
      // Computed keys: each replaces the one before, and the best so far is kept apart.
      {"max_by(@, &length(a))", R"([{"a": "xy"}, {"a": "xyz"}, {"a": "x"}])", R"({"a":"xyz"})"},
      {"min_by(@, &join('', a))", R"([{"a": ["c", "b"]}, {"a": ["b"]}, {"a": ["c"]}])",
       R"({"a":["b"]})"},
      {"max_by(@, &nosuch(@))", "[1, 2]", "error: unknown function: nosuch"},
      {"min_by(@, &abs(@))", R"([1, "x"])",
       R"(error: Invalid type for: x, expected: []jmespath.JpType{"number"})"},
      {"map(&a.b, @)", R"([{"a": {"b": 1}}, {"a": {}}, 3, {"a": {"b": [2]}}])",
       "[1,null,null,[2]]"},
      {"sort_by(@, &a[0])", R"([{"a": [2]}, {"a": [1]}])", R"([{"a":[1]},{"a":[2]}])"},
  };
  // When a key expression fails on a later element, sort_by reports its comparison error, whereas
  // min_by passes on the key's own error. On the first element both sort_by and max_by pass it on,
  // as the nosuch cases show.
  RunCases(cases);
}

// With a plain < a NaN would be equivalent to every number, which is no strict weak ordering, and
// the standard sorts require one. Placing NaN before all numbers restores it.
TEST(JmespathBuiltins, SortsNaNFirstWithoutUndefinedBehaviour) {
  const double nan = std::nan("");
  Array items;
  Array objects;
  // The expected order is NaN, NaN, 0, -0, 1, 2, 3. The objects carry the same numbers under "k",
  // so that sort_by meets them as computed keys.
  for (double d : {3.0, nan, 1.0, nan, 2.0, 0.0, -0.0}) {
    items.emplace_back(d);
    ObjectBuilder b;
    b.Set("k", Value(d));
    objects.push_back(std::move(b).Build());
  }
  Result<Value> sorted = Search("sort(@)", Value(items));
  ASSERT_TRUE(sorted.has_value());
  const Array& s = sorted->as_array();
  EXPECT_TRUE(std::isnan(s[0].as_number()));
  EXPECT_TRUE(std::isnan(s[1].as_number()));
  // 0.0 and -0.0 compare equal, so this line cannot tell them apart. The sign checks that follow
  // do.
  EXPECT_EQ(s[2].as_number(), 0.0);
  EXPECT_FALSE(std::signbit(s[2].as_number()));  // stable: 0 stays before -0
  EXPECT_TRUE(std::signbit(s[3].as_number()));
  EXPECT_EQ(s[6].as_number(), 3.0);
  Result<Value> by = Search("sort_by(@, &k)[*].k", Value(objects));
  ASSERT_TRUE(by.has_value());
  EXPECT_TRUE(std::isnan(by->as_array()[0].as_number()));
  EXPECT_EQ(by->as_array()[6].as_number(), 3.0);
  // No comparison with NaN is true, so a NaN in first place is never displaced by a later number.
  Result<Value> max = Search("max(@)", Value(Array{Value(nan), Value(1.0)}));
  EXPECT_TRUE(std::isnan(max->as_number()));
}

// Long lists take another sorting road than short ones: the order must be the same stable one.
TEST(JmespathBuiltins, LongListsSortStablyLikeShortOnes) {
  // These are the values where an ordering built on the bits of a double could go wrong: NaN, both
  // zeros, both infinities, large magnitudes of either sign and the subnormal pair around 1e-310.
  const double specials[] = {std::nan(""),
                             -0.0,
                             0.0,
                             -1e300,
                             1e300,
                             -2.5,
                             2.5,
                             1e-310,
                             -1e-310,
                             std::numeric_limits<double>::infinity(),
                             -std::numeric_limits<double>::infinity()};
  Array objects;
  std::vector<std::pair<double, int>> want;
  for (int i = 0; i < 500; ++i) {
    // Every seventh key is a special one. As 7 and 11 share no factor, i % 11 reaches all eleven:
    // i = 0 takes NaN, 7 takes 1e-310, 14 takes -1e300. The rest are whole numbers from -48 to 48;
    // i = 1 gives 62 - 48 = 14. With 500 keys and so few values there are many ties, which the
    // stability check needs.
    const double d = i % 7 == 0 ? specials[i % 11] : static_cast<double>((i * 7919) % 97) - 48;
    ObjectBuilder b;
    b.Set("k", Value(d));
    b.Set("i", Value(static_cast<double>(i)));
    objects.push_back(std::move(b).Build());
    want.emplace_back(d, i);
  }
  // The reference order puts NaN before every other number and treats two NaNs, or 0 and -0, as
  // equal, leaving such pairs in input order.
  std::stable_sort(want.begin(), want.end(), [](const auto& a, const auto& b) {
    return std::isnan(a.first) ? !std::isnan(b.first) : a.first < b.first;
  });
  Result<Value> by = Search("sort_by(@, &k)[*].i", Value(objects));
  ASSERT_TRUE(by.has_value());
  ASSERT_EQ(by->as_array().size(), want.size());
  for (size_t i = 0; i < want.size(); ++i) {
    // Comparing original indexes rather than keys also reveals equal keys that have swapped
    // places.
    EXPECT_EQ(by->as_array()[i].as_number(), want[i].second) << i;
  }
}

// Text keys are ordered through their shared prefix and the next eight bytes: whatever the
// lengths of prefix and rest, the order must be the byte-wise stable one.
TEST(JmespathBuiltins, TextKeysSortByteWiseAndStably) {
  // Several rests agree in their first seven or eight bytes. "1234567" and the same text followed
  // by a zero byte look alike once padded with zeros, so their lengths must decide. That string is
  // given its length explicitly because a bare literal would end at the zero byte.
  const std::string rests[] = {"",
                               "7",
                               "42",
                               "0042",
                               "a\xFF",
                               "a",
                               "a\x01",
                               "zz",
                               "1234567",
                               "12345678",
                               "123456789",
                               "12345679",
                               std::string("1234567\0", 8),
                               "\xC3\xA9",
                               "Z"};
  for (const std::string prefix : {"", "p", "workload-", "a-prefix-of-over-16-bytes/"}) {
    Array objects;
    std::vector<std::pair<std::string, int>> want;
    for (int i = 0; i < 300; ++i) {
      // As 7 and 15 share no factor, all fifteen rests come up, each 20 times in 300. Every fourth
      // key gets a number appended: i = 4 takes the two-byte rest "\xC3\xA9" and adds "4". The
      // bare form of each rest still occurs at least 15 times, which gives the ties.
      const std::string key = prefix + rests[(i * 7) % std::size(rests)] +
                              (i % 4 == 0 ? std::to_string(i % 13) : std::string());
      ObjectBuilder b;
      b.Set("k", Value(key));
      b.Set("i", Value(static_cast<double>(i)));
      objects.push_back(std::move(b).Build());
      want.emplace_back(key, i);
    }
    // std::string compares its chars as unsigned bytes, so "\xC3\xA9" sorts after "zz", and
    // "a\xFF" after "a\x01".
    std::stable_sort(want.begin(), want.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    Result<Value> by = Search("sort_by(@, &k)[*].i", Value(objects));
    ASSERT_TRUE(by.has_value());
    ASSERT_EQ(by->as_array().size(), want.size());
    for (size_t i = 0; i < want.size(); ++i) {
      EXPECT_EQ(by->as_array()[i].as_number(), want[i].second) << "prefix " << prefix << ", " << i;
    }
  }
}

// A sorted list is the same elements in another order: it nests as deeply as the list, which
// the depth limits of later evaluations and of the JSON writer rely on.
TEST(JmespathBuiltins, SortedListsNestAsDeeplyAsTheirElements) {
  const struct {
    const char* expression;
    const char* data;
    const char* want;
  } cases[] = {
      {"sort(@)", "[3, 1, 2]", "[1,2,3]"},
      {"sort_by(@, &a)", R"([{"a": 2}, {"a": 1, "b": [[{}]]}])", R"([{"a":1,"b":[[{}]]},{"a":2}])"},
      {"sort_by(@, &a)", R"([{"a": "y", "b": [1]}, {"a": "x"}, {"a": "z", "c": {"d": {}}}])",
       R"([{"a":"x"},{"a":"y","b":[1]},{"a":"z","c":{"d":{}}}])"},
  };
  for (const auto& c : cases) {
    auto data = ParseJSON(c.data);
    ASSERT_TRUE(data.has_value());
    auto out = Search(c.expression, *data);
    ASSERT_TRUE(out.has_value()) << c.expression;
    EXPECT_EQ(*ToJSON(*out), c.want);
    const Array& items = out->as_array();
    // A fresh array of the same elements works out its depth anew, so it exposes a depth that the
    // sort carried over wrongly. In the second case the deepest element moves from last to first.
    EXPECT_EQ(out->depth(), Value(Array(items.begin(), items.end())).depth()) << c.data;
    EXPECT_EQ(out->depth(), data->depth()) << c.data;
  }
}

TEST(JmespathBuiltins, SortByEvaluatesEachKeyOnce) {
  int calls = 0;
  FunctionCaller counting = NewFunctionCaller();
  // The handler returns its argument as the key and counts the call through a reference, so the
  // counter has to outlive the registry's use.
  counting.Register(FunctionEntry{
      "key", {ArgSpec{{"any"}}}, [&calls](std::span<const Value> args, auto) -> Result<Value> {
        ++calls;
        return args[0];
      }});
  std::string data = "[";
  for (int i = 0; i < 100; ++i) {
    // 7919 shares no factor with 100, so the list holds each number from 0 to 99 once, starting 0,
    // 19, 38, 57.
    data += (i ? "," : "") + std::to_string((i * 7919) % 100);
  }
  data += "]";
  Result<Value> r = Search("sort_by(@, &key(@))", JSONValue(data), {WithFunctionCaller(&counting)});
  ASSERT_TRUE(r.has_value());
  // One call per element means that the keys are computed before sorting. Evaluating them inside
  // the comparison would take several times as many calls.
  EXPECT_EQ(calls, 100);
  EXPECT_EQ(r->as_array()[0].as_number(), 0);
  EXPECT_EQ(r->as_array()[99].as_number(), 99);
}

TEST(JmespathBuiltins, ToStringAndToNumber) {
  // Hexadecimal text needs a binary exponent: '0x1p4' is 1 * 2^4 = 16, but '0x1' gives null. A
  // single underscore passes between digits or after 0x, not doubled, leading or trailing.
  // Overflow gives null, underflow gives 0. NaN and infinities can be read as numbers, but
  // to_string fails on them because JSON cannot write them. An invalid byte counts as one
  // character, and a lone surrogate becomes U+FFFD.
  const EvalCase cases[] = {
      {"to_string(`1`)", "null", R"("1")"},
      {"to_string(`1.5`)", "null", R"("1.5")"},
      {"to_string(`1e21`)", "null", R"("1e+21")"},
      {"to_string(`0.0000001`)", "null", R"("1e-7")"},
      {"to_string(`-0`)", "null", R"("-0")"},
      {"to_string(@)", "[-0, 0]", R"("[-0,0]")"},
      {"length(@)", "\"a\xFF\"", "2"},
      {"@", R"("\ud800")", "\"\xEF\xBF\xBD\""},
      {"to_string(@)", R"({"b": 1, "a": "<"})", R"("{\"a\":\"\\u003c\",\"b\":1}")"},
      {"to_string('x')", "null", R"("x")"},
      {"to_string(`[true, null]`)", "null", R"("[true,null]")"},
      {"to_string(to_number('nan'))", "null", "error: json: unsupported value: NaN"},
      {"to_string(to_number('-inf'))", "null", "error: json: unsupported value: -Inf"},
      {"to_number('0x1p4')", "null", "16"},
      {"to_number('0x_1p4')", "null", "16"},
      {"to_number('0X1.8P1')", "null", "3"},
      {"to_number('0x1')", "null", "null"},
      {"to_number('1_000')", "null", "1000"},
      {"to_number('1__0')", "null", "null"},
      {"to_number('_1')", "null", "null"},
      {"to_number('1_')", "null", "null"},
      {"to_number('1_.5')", "null", "null"},
      {"to_number(' 1')", "null", "null"},
      {"to_number('1 ')", "null", "null"},
      {"to_number('')", "null", "null"},
      {"to_number('-')", "null", "null"},
      {"to_number('.')", "null", "null"},
      {"to_number('1e400')", "null", "null"},
      {"to_number('-1e400')", "null", "null"},
      {"to_number('1e-400')", "null", "0"},
      {"to_number('4.9e-324')", "null", "5e-324"},
      {"to_number('+1.5e3')", "null", "1500"},
      {"to_number('.5')", "null", "0.5"},
      {"to_number('5.')", "null", "5"},
      {"to_number('1e')", "null", "null"},
      {"to_number('1e+')", "null", "null"},
      {"to_number('abc')", "null", "null"},
      {"to_number('0.1')", "null", "0.1"},
      {"to_number(`true`)", "null", "null"},
      {"to_number(`[1]`)", "null", "null"},
      {"to_number(`null`)", "null", "null"},
      {"to_number(`7`)", "null", "7"},
      {"to_number(&a)", "null", "error: unknown type"},
      {"to_number('+nan')", "null", "null"},
      {"type(to_number('NaN'))", "null", R"("number")"},
      {"to_number('Infinity') > `1e308`", "null", "true"},
      {"to_number('-INF') < `0`", "null", "true"},
  };
  RunCases(cases);
}

// A handler reached without an evaluation (through another kind of registry, or called on its
// own) has no evaluator for its expression reference: every function that takes one fails with
// an error naming it, also for keys that are not plain paths, which need the evaluator.
TEST(JmespathBuiltins, ExpressionReferencesWithoutAnEvaluatorFail) {
  auto key = Parser().Parse("abs(a)");
  ASSERT_TRUE(key.has_value());
  const Value ref = Value::ExpRef(*key);
  // Two elements are needed, because max_by returns a lone element without reading its key.
  const Value items = JSONValue(R"([{"a": -2}, {"a": 1}])");
  size_t checked = 0;
  for (const FunctionEntry& entry : BuiltinFunctions()) {
    if (!entry.HasExpRef) {
      continue;
    }
    ++checked;
    // The argument positions follow the entry's types: the reference where it takes "expref".
    std::vector<Value> args;
    for (const ArgSpec& spec : entry.Arguments) {
      args.push_back(spec.Types.front() == "expref" ? ref : items);
    }
    // The arguments must pass the type check first, so that the failure below comes from the
    // handler and not from a wrong argument.
    ASSERT_FALSE(entry.resolveArgs(args)) << entry.Name;
    Result<Value> out = entry.Handler(args, nullptr);
    ASSERT_FALSE(out.has_value()) << entry.Name;
    EXPECT_EQ(out.error().message(),
              "JMESPath function '" + entry.Name +
                  "': an expression reference needs an evaluator, and none was given");
  }
  // Without this count the test would also pass if no entry had HasExpRef set and the loop checked
  // nothing.
  EXPECT_EQ(checked, 4u);  // map, max_by, min_by, sort_by
}

}  // namespace
}  // namespace velmora::jmespath
