#pragma once

#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "jmespath/functions.h"
#include "jmespath/value.h"
#include "platform/base/result.h"

// The function caller of the template expressions, with the argument rules of the community
// edition of the query language: optional and variadic arguments and its arity messages.
namespace velmora::velmora_json::pkg::engine::template_ {

// Type names: "number", "string", "array", "object", "array[array]", "array[number]",
// "array[string]", "expref" and "any".
struct ArgSpec {
  std::vector<std::string> Types;
  bool Variadic = false;
  bool Optional = false;
};

struct FunctionEntry {
  std::string Name;
  std::vector<ArgSpec> Arguments;
  velmora::jmespath::JpFunction Handler;
};

// A name table over a list of entries; a later entry replaces an earlier one of the same name.
// Filled at construction, read-only afterwards.
class FunctionCaller {
 public:
  explicit FunctionCaller(const std::vector<FunctionEntry>& entries);

  // Looks the name up, checks the arity and the argument types, and calls the handler; `ctx` is
  // handed to handlers that evaluate expression references.
  Result<velmora::jmespath::Value> CallFunction(
      std::string_view name, std::span<const velmora::jmespath::Value> args,
      const velmora::jmespath::ExpRefContext* ctx = nullptr) const;
  const FunctionEntry* Find(std::string_view name) const;
  size_t size() const { return table_.size(); }

 private:
  std::unordered_map<std::string, FunctionEntry> table_;
};

// The arity test alone: the error the caller gives for this many arguments, or none.
Error CheckArity(const FunctionEntry& entry, size_t supplied);

}  // namespace velmora::velmora_json::pkg::engine::template_
