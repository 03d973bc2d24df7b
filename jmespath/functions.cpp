#include "jmespath/functions.h"

#include "jmespath/builtins.h"
#include "jmespath/format.h"
#include "jmespath/interpreter.h"

namespace velmora::jmespath {
namespace {

bool AllOf(const Value& v, Kind kind) {
  for (const Value& item : v.as_array()) {
    if (item.kind() != kind) {
      return false;
    }
  }
  return true;
}

bool Accepts(std::string_view type, const Value& v) {
  if (type == "any") {
    return true;
  }
  if (type == "number") {
    return v.is_number();
  }
  if (type == "string") {
    return v.is_string();
  }
  if (type == "array") {
    return v.is_array();
  }
  if (type == "object") {
    return v.is_object();
  }
  if (type == "array[number]") {
    return v.is_array() && AllOf(v, Kind::kNumber);
  }
  if (type == "array[string]") {
    return v.is_array() && AllOf(v, Kind::kString);
  }
  if (type == "expref") {
    return v.is_expref();
  }
  return false;
}

}  // namespace

Error typeCheck(const ArgSpec& spec, const Value& value) {
  for (const JpType& type : spec.Types) {
    if (Accepts(type, value)) {
      return {};
    }
  }
  return Error("Invalid type for: " + FormatV(value) + ", expected: " + FormatTypeList(spec.Types));
}

Error FunctionEntry::resolveArgs(std::span<const Value> args) const {
  if (Arguments.empty()) {
    return {};
  }
  if (Arguments.back().variadic) {
    if (args.size() < Arguments.size()) {
      return Error("Invalid arity.");
    }
    return {};
  }
  if (args.size() != Arguments.size()) {
    return Error("incorrect number of args");
  }
  for (size_t i = 0; i < args.size(); ++i) {
    if (Error err = typeCheck(Arguments[i], args[i])) {
      return err;
    }
  }
  return {};
}

void FunctionCaller::Register(FunctionEntry entry) {
  std::string name = entry.Name;
  functionTable.insert_or_assign(std::move(name), std::move(entry));
}

const FunctionEntry* FunctionCaller::Find(std::string_view name) const {
  auto it = functionTable.find(name);
  return it == functionTable.end() ? nullptr : &it->second;
}

Result<Value> FunctionCaller::CallFunction(std::string_view name, std::span<const Value> args,
                                           const treeInterpreter& intr) const {
  const FunctionEntry* entry = Find(name);
  if (entry == nullptr) {
    return Fail(Error("unknown function: " + std::string(name)));
  }
  if (Error err = entry->resolveArgs(args)) {
    return Fail(err);
  }
  if (entry->HasExpRef) {
    ExpRefContext ctx{intr, *this};
    return entry->Handler(args, &ctx);
  }
  return entry->Handler(args, nullptr);
}

FunctionCaller NewFunctionCaller() {
  FunctionCaller caller;
  for (FunctionEntry& entry : BuiltinFunctions()) {
    caller.Register(std::move(entry));
  }
  return caller;
}

const FunctionCaller& DefaultFunctionCaller() {
  static const FunctionCaller caller = NewFunctionCaller();
  return caller;
}

}  // namespace velmora::jmespath
