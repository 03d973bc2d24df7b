/*
 * Builds the query functions that policy templates can use and a shared caller over them.
 * GetFunctions joins three sources into one list, and TemplateFunctionCaller turns that list into
 * the caller on first use. The four handlers check their own argument types, so they also return
 * errors when run without the caller.
 */
#include "velmora-json/pkg/engine/template/functions.h"

#include <re2/re2.h>

#include "ext/wildcard/wildcard.h"
#include "jmespath/json.h"
#include "pkg/engine/jmespath/function_table.h"
#include "velmora-json/pkg/engine/template/default_functions.h"

namespace velmora::velmora_json::pkg::engine::template_ {
namespace {

namespace jp = velmora::jmespath;
using jp::Value;
using Args = std::span<const Value>;

// A position past the end yields a default value that fails the handlers' type checks, so a short
// argument list ends in an error, not a read outside the span.
const Value& Arg(Args args, size_t i) {
  static const Value none;
  return i < args.size() ? args[i] : none;
}

}  // namespace

Result<Value> jpfAt(Args args, const jp::ExpRefContext*) {
  if (!Arg(args, 0).is_array()) {
    return Fail(Error("invalid type, first argument must be an array"));
  }
  // Only an integer value counts as an index; numbers of the language are doubles.
  if (!Arg(args, 1).is_int()) {
    return Fail(Error("invalid type, second argument must be an int"));
  }
  const jp::Array& items = args[0].as_array();
  const int64_t index = args[1].as_int();
  // Negative indexes do not count from the end: for three items 0 to 2 are valid, while -1 and 3
  // fail.
  if (index < 0 || static_cast<uint64_t>(index) >= items.size()) {
    return Fail(Error(fmt::format("index out of range: {} (length {})", index, items.size())));
  }
  return items[static_cast<size_t>(index)];
}

Result<Value> jpfConcat(Args args, const jp::ExpRefContext*) {
  if (!Arg(args, 0).is_string()) {
    return Fail(Error("invalid type, first argument must be a string"));
  }
  if (!Arg(args, 1).is_string()) {
    return Fail(Error("invalid type, second argument must be a string"));
  }
  return Value(args[0].as_string() + args[1].as_string());
}

Result<Value> jpfJsonParse(Args args, const jp::ExpRefContext*) {
  if (!Arg(args, 0).is_string()) {
    return Fail(Error("invalid type, first argument must be a string"));
  }
  return jp::ParseJSON(args[0].as_string());
}

Result<Value> jpfWildcard(Args args, const jp::ExpRefContext*) {
  if (!Arg(args, 0).is_string()) {
    return Fail(Error("invalid type, first argument must be a string"));
  }
  if (!Arg(args, 1).is_string()) {
    return Fail(Error("invalid type, second argument must be a string"));
  }
  return Value(ext::wildcard::Match(args[0].as_string(), args[1].as_string()));
}

std::vector<FunctionEntry> GetFunctions(const Context&) {
  std::vector<FunctionEntry> list = DefaultFunctions();
  const ArgSpec str{{"string"}};
  // The second type is "any" because jpfAt itself insists on an integer.
  list.push_back({"at", {ArgSpec{{"array"}}, ArgSpec{{"any"}}}, jpfAt});
  list.push_back({"concat", {str, str}, jpfConcat});
  list.push_back({"json_parse", {str}, jpfJsonParse});
  list.push_back({"wildcard", {str, str}, jpfWildcard});
  // These go last because a later entry replaces an earlier one of the same name in the caller.
  for (auto& entry : velmora::pkg::engine::jmespath::GetVariantFunctions()) {
    FunctionEntry e{entry.Name, {}, std::move(entry.Handler)};
    for (auto& spec : entry.Arguments) {
      e.Arguments.push_back(ArgSpec{std::move(spec.Types), spec.variadic, false});
    }
    list.push_back(std::move(e));
  }
  return list;
}

const FunctionCaller& TemplateFunctionCaller() {
  static const FunctionCaller caller(GetFunctions(Context::Background()));
  return caller;
}

const re2::RE2& VariablePattern() {
  // The lazy group stops at the nearest "}}", so "{{a}} {{b}}" gives "a" and "b", not "a}} {{b".
  // By RE2's default the dot does not match a newline, so a variable must sit on one line.
  static const re2::RE2 pattern("{{(.*?)}}");
  return pattern;
}

}  // namespace velmora::velmora_json::pkg::engine::template_
