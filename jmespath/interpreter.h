#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <initializer_list>
#include <memory>
#include <string>

#include "jmespath/ast.h"
#include "jmespath/functions.h"
#include "jmespath/json.h"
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

// The most bytes of new values (texts, arrays, objects; 16 bytes per element or member) that one
// evaluation may build, counted as they are made and never given back. Expressions can grow
// their results exponentially ("join" and multi-select fan-out), and policies run inside the
// engine's process; past the limit the evaluation fails with ResultSizeError().
inline constexpr size_t kMaxResultBytes = size_t{128} << 20;

// "query results exceed the size limit of 128 MiB"
Error ResultSizeError();

// What one more text, array or object costs besides its characters or elements: its slot in the
// enclosing array and its shared representation. Functions that make many small values count it
// for each, so that the budget bounds the memory they take, not only their characters.
inline constexpr size_t kValueOverheadBytes = 64;

// What is left of the budget of the evaluation running on this thread: the whole
// kMaxResultBytes when none runs, as for a handler called on its own.
size_t ResultBytesLeft();

// Functions check what they are about to build before they build it, or, where the size shows
// only while building, stop once it passes ResultBytesLeft(): empty when `bytes` more bytes fit,
// else ResultSizeError(). Nothing is charged here; the evaluation counts the result when it
// receives it.
Error CheckResultSize(size_t bytes);

// Sizes for CheckResultSize, saturating instead of wrapping around.
inline size_t SizeSum(size_t a, size_t b) {
  size_t r;
  return __builtin_add_overflow(a, b, &r) ? SIZE_MAX : r;
}
inline size_t SizeProduct(size_t a, size_t b) {
  size_t r;
  return __builtin_mul_overflow(a, b, &r) ? SIZE_MAX : r;
}

// The deepest nesting of arrays and objects that an evaluation may build. Data read by ParseJSON
// nests at most kMaxJSONDepth levels, and everything that walks values recursively (equality,
// the writer, destruction) relies on such a bound; a long chain such as "[@] | [@] | ..." would
// otherwise nest its result without limit. Past it: "query results nest deeper than 2000 levels".
inline constexpr uint32_t kMaxResultDepth = 2 * kMaxJSONDepth;

// The bytes that a newly built value counts against kMaxResultBytes: its text, or 16 per element
// or member of its top level (nested values are counted when they are built).
size_t ShallowSize(const Value& v);

class JMESPath;

// The tree-walking evaluator. It keeps only the owner of the tree, so that expression references
// made during evaluation keep their sub-tree alive; it never changes the tree or the data. Chains
// (".a.b", "[0][1]", pipes, "||", "&&", comparisons, projections of projections on the left) are
// walked in a loop, so only real nesting of the expression deepens the native stack.
class treeInterpreter {
 public:
  explicit treeInterpreter(std::shared_ptr<const void> owner) : own_(std::move(owner)) {}
  // An interpreter for a sub-tree (an expression reference) that counts the new values it makes
  // against the budget of `parent`'s evaluation.
  treeInterpreter(std::shared_ptr<const void> owner, const treeInterpreter& parent)
      : own_(std::move(owner)), root_(parent.root_ ? parent.root_ : &parent) {}

  // Applies the options in order (an empty one is skipped), falls back to the default registry,
  // starts a new budget and evaluates the tree.
  Result<Value> Execute(const ASTNode& node, const Value& value,
                        std::initializer_list<InterpreterOption> options = {}) const;
  // The recursive evaluation with an explicit registry, within the current budget.
  EvalResult execute(const ASTNode& node, const Value& value, const FunctionCaller& caller) const;

 private:
  friend class JMESPath;
  friend class Evaluation;
  // For one search of a compiled query: the query's tree is borrowed, not shared.
  explicit treeInterpreter(const std::shared_ptr<const ASTNode>* tree) : tree_(tree) {}

  // Execute past its short cuts: a whole evaluation with a new budget.
  [[gnu::noinline]] Result<Value> Evaluate(const ASTNode& node, const Value& value,
                                           const FunctionCaller* caller) const;
  std::shared_ptr<const ASTNode> Share(const ASTNode& node) const;
  size_t& Used() const { return root_ ? root_->used_ : used_; }

  std::shared_ptr<const void> own_;
  const std::shared_ptr<const ASTNode>* tree_ = nullptr;
  const treeInterpreter* root_ = nullptr;  // whose budget this one spends; nullptr: its own
  mutable size_t used_ = 0;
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
// Whether Borrow follows the node (a plain path), and Borrow for a node known to be one.
bool IsPlainPath(const ASTNode& node);
Borrowed FollowPath(const ASTNode& node, const Value& value);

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
