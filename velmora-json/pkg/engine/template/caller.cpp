/*
 * Dispatches a function call by name, after checking the number and types of its arguments.
 * CallFunction looks the entry up with Find, applies CheckArity, matches the arguments against
 * their specs and only then runs the handler. Handlers can therefore read arguments as the kinds
 * their entry admits without testing them again.
 */
#include "velmora-json/pkg/engine/template/caller.h"

#include <fmt/core.h>

#include <algorithm>
#include <new>
#include <stdexcept>

#include "jmespath/format.h"
#include "jmespath/interpreter.h"

namespace velmora::velmora_json::pkg::engine::template_ {
namespace {

namespace jp = velmora::jmespath;

// The value must already be an array. An empty one passes for any kind, so [] counts as both
// array[number] and array[string].
bool AllOf(const jp::Value& v, jp::Kind kind) {
  const jp::Array& items = v.as_array();
  return std::all_of(items.begin(), items.end(),
                     [&](const jp::Value& item) { return item.kind() == kind; });
}

bool Admits(std::string_view type, const jp::Value& v) {
  if (type == "any") {
    return true;
  }
  if (type == "number") {
    return v.is_number();
  }
  if (type == "string") {
    return v.is_string();
  }
  if (type == "object") {
    return v.is_object();
  }
  if (type == "expref") {
    return v.is_expref();
  }
  // What remains are array types, and AllOf relies on this test. An unknown type name admits
  // nothing.
  if (!v.is_array()) {
    return false;
  }
  if (type == "array") {
    return true;
  }
  if (type == "array[array]") {
    return AllOf(v, jp::Kind::kArray);
  }
  if (type == "array[number]") {
    return AllOf(v, jp::Kind::kNumber);
  }
  if (type == "array[string]") {
    return AllOf(v, jp::Kind::kString);
  }
  return false;
}

}  // namespace

FunctionCaller::FunctionCaller(const std::vector<FunctionEntry>& entries) {
  for (const FunctionEntry& entry : entries) {
    table_.insert_or_assign(entry.Name, entry);
  }
}

// The pointer leads into table_ and is valid only as long as this caller.
const FunctionEntry* FunctionCaller::Find(std::string_view name) const {
  const auto it = table_.find(std::string(name));
  return it == table_.end() ? nullptr : &it->second;
}

Error CheckArity(const FunctionEntry& entry, size_t supplied) {
  const auto& specs = entry.Arguments;
  // A variadic argument counts as required, so zip without arguments gives "expects 1 argument or
  // more but none were supplied".
  const size_t required = static_cast<size_t>(
      std::count_if(specs.begin(), specs.end(), [](const ArgSpec& s) { return !s.Optional; }));
  const bool variadic =
      std::any_of(specs.begin(), specs.end(), [](const ArgSpec& s) { return s.Variadic; });
  if (supplied < required) {
    const std::string given =
        supplied == 0 ? "none " : fmt::format("{}{} ", variadic ? "only " : "", supplied);
    return Error(fmt::format(
        "invalid arity, the function '{}' expects {} argument{} {}but {}were supplied", entry.Name,
        required, required > 1 ? "s" : "", variadic ? "or more " : "", given));
  }
  // With two required and two optional arguments, find_first accepts 2 to 4 and rejects a fifth
  // here.
  if (!variadic && supplied > specs.size()) {
    return Error(
        fmt::format("invalid arity, the function '{}' expects at most {} arguments but {} were "
                    "supplied",
                    entry.Name, specs.size(), supplied));
  }
  return Error();
}

Result<jp::Value> FunctionCaller::CallFunction(std::string_view name,
                                               std::span<const jp::Value> args,
                                               const jp::ExpRefContext* ctx) const {
  const FunctionEntry* entry = Find(name);
  if (entry == nullptr) {
    return Fail(Error(fmt::format("unknown function: {}", name)));
  }
  if (Error err = CheckArity(*entry, args.size())) {
    return Fail(err);
  }
  for (size_t i = 0; i < args.size(); ++i) {
    // Extra variadic arguments share the last spec: the third argument of zip has i = 2 and uses
    // spec 0. An entry without specs never gets here with an argument, since CheckArity has
    // refused it, so size() - 1 cannot wrap.
    const ArgSpec& spec = entry->Arguments[std::min(i, entry->Arguments.size() - 1)];
    if (!std::any_of(spec.Types.begin(), spec.Types.end(),
                     [&](const std::string& t) { return Admits(t, args[i]); })) {
      return Fail(Error(
          fmt::format("invalid type for argument {} of the function '{}': {}, "
                      "expected {}",
                      i + 1, name, jp::KindName(args[i].kind()), jp::FormatTypeList(spec.Types))));
    }
  }
  // As in an evaluation, a failed allocation fails the call, not the process.
  try {
    return entry->Handler(args, ctx);
  } catch (const std::bad_alloc&) {
    return Fail(Error("query evaluation ran out of memory"));
  } catch (const std::length_error&) {
    return Fail(jp::ResultSizeError());
  }
}

}  // namespace velmora::velmora_json::pkg::engine::template_
