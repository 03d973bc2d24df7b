/*
 * Builds the table of functions that template expressions can call. DefaultFunctions pairs
 * argument specs with handlers, some taken from the query library through Standard and others
 * written here. The handlers here lean on the caller's arity and type checks and test only what a
 * spec cannot express, such as whole numbers or the length of a pair. Positions, widths and
 * trimming count code points, not bytes, which is why subjects pass through Runes or RuneCount.
 */
#include "velmora-json/pkg/engine/template/default_functions.h"

#include <cmath>
#include <string>

#include "jmespath/interpreter.h"
#include "jmespath/utf8.h"
#include "pkg/engine/jmespath/case_mapping.h"

namespace velmora::velmora_json::pkg::engine::template_ {
namespace {

namespace jp = velmora::jmespath;
namespace lib = velmora::pkg::engine::jmespath;
using jp::Value;
using Args = std::span<const Value>;
using HandlerResult = Result<Value>;

// The two flags are Variadic and Optional, in that order. T makes a plain required argument, Opt
// one that may be left out, and Var one that may repeat but must occur at least once.
ArgSpec T(std::initializer_list<std::string> types) { return ArgSpec{types, false, false}; }
ArgSpec Opt(std::initializer_list<std::string> types) { return ArgSpec{types, false, true}; }
ArgSpec Var(std::initializer_list<std::string> types) { return ArgSpec{types, true, false}; }

// The name must be known to the library's default caller, because the result of Find is
// dereferenced at once.
jp::JpFunction Standard(std::string_view name) {
  return jp::DefaultFunctionCaller().Find(name)->Handler;
}

// DecodeRune returns the number of bytes it consumed, which moves i to the next character.
std::vector<char32_t> Runes(std::string_view s) {
  std::vector<char32_t> out;
  for (size_t i = 0; i < s.size();) {
    char32_t r = 0;
    i += jp::DecodeRune(s, i, r);
    out.push_back(r);
  }
  return out;
}

std::string Text(const std::vector<char32_t>& runes, size_t from, size_t to) {
  std::string out;
  for (size_t i = from; i < to; ++i) {
    jp::AppendRune(out, runes[i]);
  }
  return out;
}

// Accepts 2.0 but not 2.5. The bound of 9.0e15 lies below 2^53, so integers in range are exact as
// doubles and the cast cannot overflow.
Result<int64_t> Integer(const Value& v, std::string_view name) {
  const double d = v.as_number();
  if (!std::isfinite(d) || std::trunc(d) != d || std::fabs(d) > 9.0e15) {
    return Fail(Error(fmt::format("invalid value: the function '{}' expects an integer", name)));
  }
  return static_cast<int64_t>(d);
}

// The code-point window [start, end) of find_first and find_last, clamped to the subject.
Result<std::pair<size_t, size_t>> Window(Args args, size_t length, std::string_view name) {
  int64_t start = 0;
  int64_t end = static_cast<int64_t>(length);
  if (args.size() > 2) {
    auto s = Integer(args[2], name);
    if (!s) {
      return Fail(s.error());
    }
    // A negative start becomes 0, but a start past the end is kept for Find to reject.
    start = std::max<int64_t>(0, *s);
  }
  if (args.size() > 3) {
    auto e = Integer(args[3], name);
    if (!e) {
      return Fail(e.error());
    }
    end = std::min<int64_t>(end, *e);
  }
  // Raising end to start turns a reversed or negative range into an empty one, and keeps the
  // unsigned end - start in Find from wrapping.
  return std::pair{static_cast<size_t>(start), static_cast<size_t>(std::max(end, start))};
}

HandlerResult Find(Args args, std::string_view name, bool last) {
  const auto subject = Runes(args[0].as_string());
  const auto sub = Runes(args[1].as_string());
  auto window = Window(args, subject.size(), name);
  if (!window) {
    return Fail(window.error());
  }
  const auto [start, end] = *window;
  // Past this test the window lies inside the subject and has room for sub, so matches never reads
  // beyond the end. The first condition matters for an empty sub, which would otherwise fit a
  // window starting after the subject.
  if (start > subject.size() || end - start < sub.size()) {
    return Value();
  }
  const auto matches = [&](size_t at) {
    return std::equal(sub.begin(), sub.end(), subject.begin() + static_cast<ptrdiff_t>(at));
  };
  if (last) {
    // Starts one above the last possible position because the condition decrements before the body
    // runs, which also lets position 0 be tested without wrapping. For "abab" and "ab", at begins
    // at 3 and the first test is at 2, which matches. An empty sub gives end.
    for (size_t at = end - sub.size() + 1; at-- > start;) {
      if (matches(at)) {
        return Value(static_cast<double>(at));
      }
    }
  } else {
    // For "abab" and "ab" with start 1, position 1 fails and 2 matches. An empty sub gives start.
    for (size_t at = start; at + sub.size() <= end; ++at) {
      if (matches(at)) {
        return Value(static_cast<double>(at));
      }
    }
  }
  return Value();
}

HandlerResult FromItems(Args args, const jp::ExpRefContext*) {
  jp::ObjectBuilder b;
  for (const Value& pair : args[0].as_array()) {
    const jp::Array& kv = pair.as_array();
    // The spec array[array] guarantees only that the items are arrays, so their length and key
    // kind are checked here.
    if (kv.size() != 2 || !kv[0].is_string()) {
      return Fail(Error("invalid value: from_items expects pairs of a string and a value"));
    }
    b.Set(kv[0].as_string(), kv[1]);
  }
  return std::move(b).Build();
}

// Evaluates the expression on each item and collects the items under the resulting string. Keys a,
// b, a give {"a":[first,third],"b":[second]}, with the input order kept inside a group.
HandlerResult GroupBy(Args args, const jp::ExpRefContext* ctx) {
  if (ctx == nullptr) {
    return Fail(Error("group_by needs an expression evaluator"));
  }
  const auto& node = args[1].as_expref();
  const jp::treeInterpreter intr(node);
  std::vector<std::pair<std::string, jp::Array>> groups;
  for (const Value& item : args[0].as_array()) {
    auto key = intr.execute(*node, item, ctx->caller);
    // A path that is not found is treated like a null key and leaves the item out; any other error
    // ends the call.
    if (!key && !key.error().IsNotFound()) {
      return Fail(key.error().ToError());
    }
    if (!key || key->is_null()) {
      continue;
    }
    if (!key->is_string()) {
      return Fail(Error("invalid type: group_by expects the expression to give a string"));
    }
    auto it = std::find_if(groups.begin(), groups.end(),
                           [&](const auto& g) { return g.first == key->as_string(); });
    if (it == groups.end()) {
      groups.emplace_back(key->as_string(), jp::Array{});
      // Adding a group may move the vector's storage, so the iterator is taken anew.
      it = groups.end() - 1;
    }
    it->second.push_back(item);
  }
  jp::ObjectBuilder b;
  for (auto& [key, items] : groups) {
    b.Set(key, Value(std::move(items)));
  }
  return std::move(b).Build();
}

// Turns {"a":1} into [["a",1]], the shape that FromItems reads back.
HandlerResult Items(Args args, const jp::ExpRefContext*) {
  jp::Array out;
  for (const auto& [key, value] : args[0].as_object()) {
    out.emplace_back(jp::Array{Value(key), value});
  }
  return Value(std::move(out));
}

HandlerResult Pad(Args args, bool left) {
  auto width = Integer(args[1], left ? "pad_left" : "pad_right");
  if (!width) {
    return Fail(width.error());
  }
  const std::string pad = args.size() > 2 ? args[2].as_string() : " ";
  // Checked even when no padding turns out to be needed, so a bad padding fails for long subjects
  // too.
  if (jp::RuneCount(pad) != 1) {
    return Fail(Error("invalid value: the padding must be a single character"));
  }
  const std::string& s = args[0].as_string();
  // Width counts characters: padding "ab" to 5 with "-" leaves missing at 3 and gives "---ab" on
  // the left. A width that is smaller or negative returns the subject unchanged.
  const int64_t missing = *width - static_cast<int64_t>(jp::RuneCount(s));
  if (missing <= 0) {
    return args[0];
  }
  // The limit is on bytes, hence the factor pad.size(). Testing before the fill is built makes a
  // huge width fail without allocating it.
  if (Error err = jp::CheckResultSize(
          jp::SizeSum(s.size(), jp::SizeProduct(static_cast<size_t>(missing), pad.size())))) {
    return Fail(err);
  }
  std::string fill;
  for (int64_t i = 0; i < missing; ++i) {
    fill += pad;
  }
  return Value(left ? fill + s : s + fill);
}

HandlerResult Replace(Args args, const jp::ExpRefContext*) {
  const std::string& s = args[0].as_string();
  const std::string& old = args[1].as_string();
  const std::string& repl = args[2].as_string();
  // A count of -1 means no limit, as counting down from it does not meet 0.
  int64_t count = -1;
  if (args.size() > 3) {
    auto c = Integer(args[3], "replace");
    if (!c || *c < 0) {
      return Fail(Error("invalid value: the function 'replace' expects a count of 0 or more"));
    }
    count = *c;
  }
  // An empty search text would match at every position without moving start forward, so the
  // subject is returned as it is.
  if (old.empty()) {
    return args[0];
  }
  std::string out;
  size_t start = 0;
  // Searching resumes in s behind the match, so inserted text is never replaced again. With
  // "aXbXc", X, "-" and a count of 1, the loop appends "a-" and stops, and the tail makes "a-bXc".
  for (size_t at = s.find(old); at != std::string::npos && count != 0;
       at = s.find(old, start), --count) {
    out.append(s, start, at - start);
    out += repl;
    start = at + old.size();
  }
  out.append(s, start);
  return Value(std::move(out));
}

// The count limits the cuts, not the pieces: "a,b,c" cut once at "," gives ["a","b,c"].
HandlerResult Split(Args args, const jp::ExpRefContext*) {
  const std::string& s = args[0].as_string();
  const std::string& sep = args[1].as_string();
  int64_t count = -1;
  if (args.size() > 2) {
    auto c = Integer(args[2], "split");
    if (!c || *c < 0) {
      return Fail(Error("invalid value: the function 'split' expects a count of 0 or more"));
    }
    count = *c;
  }
  jp::Array out;
  // An empty separator cuts between characters. "abc" with a count of 1 gives "a", then at i = 1
  // the rest "bc"; an empty subject gives an empty array.
  if (sep.empty()) {
    const auto runes = Runes(s);
    for (size_t i = 0; i < runes.size(); ++i) {
      if (count >= 0 && static_cast<int64_t>(i) == count) {
        out.emplace_back(Text(runes, i, runes.size()));
        return Value(std::move(out));
      }
      out.emplace_back(Text(runes, i, i + 1));
    }
    return Value(std::move(out));
  }
  size_t start = 0;
  for (size_t at = s.find(sep); at != std::string::npos && count != 0;
       at = s.find(sep, start), --count) {
    out.emplace_back(s.substr(start, at - start));
    start = at + sep.size();
  }
  // The tail is added even when empty, so "a," yields ["a",""] and an empty subject yields [""].
  out.emplace_back(s.substr(start));
  return Value(std::move(out));
}

HandlerResult Trim(Args args, bool left, bool right) {
  const auto runes = Runes(args[0].as_string());
  // The second argument is a set of characters, not a prefix or suffix: trimming "xyaxy" with "yx"
  // leaves "a". If it is missing or empty, the ASCII whitespace listed here is used.
  const std::vector<char32_t> cut = args.size() > 1 && !args[1].as_string().empty()
                                        ? Runes(args[1].as_string())
                                        : std::vector<char32_t>{' ', '\t', '\n', '\r', '\v', '\f'};
  const auto in = [&](char32_t r) { return std::find(cut.begin(), cut.end(), r) != cut.end(); };
  size_t first = 0;
  size_t last = runes.size();
  while (left && first < last && in(runes[first])) {
    ++first;
  }
  // Stopping at first keeps the range valid when the whole subject is cut, which gives an empty
  // string.
  while (right && last > first && in(runes[last - 1])) {
    --last;
  }
  return Value(Text(runes, first, last));
}

HandlerResult Zip(Args args, const jp::ExpRefContext*) {
  // The arity check ensures at least one array, so n does not stay at SIZE_MAX. The shortest array
  // sets the length: [1,2,3] and ["a","b"] give [[1,"a"],[2,"b"]].
  size_t n = SIZE_MAX;
  for (const Value& a : args) {
    n = std::min(n, a.as_array().size());
  }
  jp::Array out;
  for (size_t i = 0; i < n; ++i) {
    jp::Array tuple;
    for (const Value& a : args) {
      tuple.push_back(a.as_array()[i]);
    }
    out.emplace_back(std::move(tuple));
  }
  return Value(std::move(out));
}

}  // namespace

std::vector<FunctionEntry> DefaultFunctions() {
  using S = std::initializer_list<std::string>;
  // T, Opt and Var copy these lists into the Types vectors, so the returned entries hold no
  // reference to the locals.
  const S num{"number"}, str{"string"}, arr{"array"}, obj{"object"}, any{"any"}, exp{"expref"};
  // Several names in one list are alternatives for the same argument, while separate specs are
  // successive arguments. Lambdas give the shared handlers Find, Pad and Trim their name or
  // direction.
  return {
      {"abs", {T(num)}, Standard("abs")},
      {"avg", {T({"array[number]"})}, Standard("avg")},
      {"ceil", {T(num)}, Standard("ceil")},
      {"contains", {T({"array", "string"}), T(any)}, Standard("contains")},
      {"ends_with", {T(str), T(str)}, Standard("ends_with")},
      {"find_first",
       {T(str), T(str), Opt(num), Opt(num)},
       [](Args a, const jp::ExpRefContext*) { return Find(a, "find_first", false); }},
      {"find_last",
       {T(str), T(str), Opt(num), Opt(num)},
       [](Args a, const jp::ExpRefContext*) { return Find(a, "find_last", true); }},
      {"floor", {T(num)}, Standard("floor")},
      {"from_items", {T({"array[array]"})}, FromItems},
      {"group_by", {T(arr), T(exp)}, GroupBy},
      {"items", {T(obj)}, Items},
      {"join", {T(str), T({"array[string]"})}, Standard("join")},
      {"keys", {T(obj)}, Standard("keys")},
      {"length", {T({"string", "array", "object"})}, Standard("length")},
      {"lower",
       {T(str)},
       [](Args a, const jp::ExpRefContext*) -> HandlerResult {
         return Value(lib::ToLower(a[0].as_string()));
       }},
      {"map", {T(exp), T(arr)}, Standard("map")},
      {"max", {T({"array[number]", "array[string]"})}, Standard("max")},
      {"max_by", {T(arr), T(exp)}, Standard("max_by")},
      {"merge", {Var(obj)}, Standard("merge")},
      {"min", {T({"array[number]", "array[string]"})}, Standard("min")},
      {"min_by", {T(arr), T(exp)}, Standard("min_by")},
      {"not_null", {Var(any)}, Standard("not_null")},
      {"pad_left",
       {T(str), T(num), Opt(str)},
       [](Args a, const jp::ExpRefContext*) { return Pad(a, true); }},
      {"pad_right",
       {T(str), T(num), Opt(str)},
       [](Args a, const jp::ExpRefContext*) { return Pad(a, false); }},
      {"replace", {T(str), T(str), T(str), Opt(num)}, Replace},
      {"reverse", {T({"string", "array"})}, Standard("reverse")},
      {"sort", {T({"array[number]", "array[string]"})}, Standard("sort")},
      {"sort_by", {T(arr), T(exp)}, Standard("sort_by")},
      {"split", {T(str), T(str), Opt(num)}, Split},
      {"starts_with", {T(str), T(str)}, Standard("starts_with")},
      {"sum", {T({"array[number]"})}, Standard("sum")},
      {"to_array", {T(any)}, Standard("to_array")},
      {"to_number", {T(any)}, Standard("to_number")},
      {"to_string", {T(any)}, Standard("to_string")},
      {"trim",
       {T(str), Opt(str)},
       [](Args a, const jp::ExpRefContext*) { return Trim(a, true, true); }},
      {"trim_left",
       {T(str), Opt(str)},
       [](Args a, const jp::ExpRefContext*) { return Trim(a, true, false); }},
      {"trim_right",
       {T(str), Opt(str)},
       [](Args a, const jp::ExpRefContext*) { return Trim(a, false, true); }},
      {"type", {T(any)}, Standard("type")},
      {"upper",
       {T(str)},
       [](Args a, const jp::ExpRefContext*) -> HandlerResult {
         return Value(lib::ToUpper(a[0].as_string()));
       }},
      {"values", {T(obj)}, Standard("values")},
      {"zip", {Var(arr)}, Zip},
  };
}

}  // namespace velmora::velmora_json::pkg::engine::template_
