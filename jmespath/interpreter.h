#pragma once

#include <expected>
#include <functional>
#include <initializer_list>
#include <memory>
#include <string>

#include "jmespath/ast.h"
#include "jmespath/functions.h"
#include "jmespath/value.h"
#include "platform/base/result.h"

namespace velmora::jmespath {

// An evaluation failure. A missing key is kept apart from other errors (and costs no allocation)
// because most positions of the language read it as null.
struct EvalError {
  const std::string* missing_key = nullptr;  // set for a missing key; points into the tree
  Error error;                               // set for every other failure

  bool IsNotFound() const { return missing_key != nullptr; }
  // The error as callers see it: "Unknown key \"k\" in path" for a missing key.
  Error ToError() const;
};

using EvalResult = std::expected<Value, EvalError>;

// The message of a missing key.
Error NotFoundError(std::string_view key);

struct interpreterOptions {
  const FunctionCaller* functionCaller = nullptr;
};
using InterpreterOption = std::function<interpreterOptions(interpreterOptions)>;

// Evaluations use this registry instead of the default one; the registry must outlive them.
InterpreterOption WithFunctionCaller(const FunctionCaller* caller);

// The tree-walking evaluator. It keeps only the owner of the tree, so that expression references
// made during evaluation keep their sub-tree alive; it never changes the tree or the data.
class treeInterpreter {
 public:
  explicit treeInterpreter(std::shared_ptr<const void> owner) : owner_(std::move(owner)) {}

  // Applies the options in order (an empty one is skipped), falls back to the default registry,
  // and evaluates the tree.
  Result<Value> Execute(const ASTNode& node, const Value& value,
                        std::initializer_list<InterpreterOption> options = {}) const;
  // The recursive evaluation with an explicit registry.
  EvalResult execute(const ASTNode& node, const Value& value, const FunctionCaller& caller) const;

 private:
  EvalResult Absorbing(const ASTNode& node, const Value& value, const FunctionCaller& caller) const;
  EvalResult CallFunction(const ASTNode& node, const Value& value,
                          const FunctionCaller& caller) const;
  // An operand by reference when it is a plain path of the data, else evaluated into `holder`;
  // a missing key reads as null. Other failures return nullptr with `failure` set.
  const Value* Operand(const ASTNode& node, const Value& value, const FunctionCaller& caller,
                       Value& holder, EvalResult& failure) const;
  // Appends right's value for one projected element; a missing key or null adds nothing.
  bool ProjectOne(const ASTNode& right, const Value& item, Array& out, EvalResult& failure,
                  const FunctionCaller& caller) const;
  EvalResult Compare(const ASTNode& node, const Value& value, const FunctionCaller& caller) const;

  std::shared_ptr<const void> owner_;
};

// The outcome of following a plain path of fields and indexes by reference.
struct Borrowed {
  enum State { kNotPath, kFound, kMissing } state;
  const Value* value;      // kFound: the value, inside `value`'s data or a literal (or a null)
  const std::string* key;  // kMissing: the key that was not there
};

// Follows fields, indexes and sub-expressions of them without copying the values on the way, so
// that paths cost no reference counting; kNotPath for anything else, which needs execute.
Borrowed Borrow(const ASTNode& node, const Value& value);

bool isFalse(const Value& v);
bool objsEqual(const Value& a, const Value& b);
bool isSliceType(const Value& v);

struct SliceBounds {
  int64_t start, stop, step;
};
int64_t capSlice(int64_t length, int64_t index, int64_t step);
Result<SliceBounds> computeSliceParams(int64_t length, const SliceParams& params);
Result<Array> slice(const Array& items, const SliceParams& params);

}  // namespace velmora::jmespath
