#include "jmespath/interpreter.h"

#include <array>
#include <cmath>
#include <new>
#include <stdexcept>
#include <vector>

#include "jmespath/budget.h"
#include "jmespath/jmespath.h"

namespace velmora::jmespath {
namespace {

const Value kNull;
const Value kTrue(true);
const Value kFalse(false);

const Value* Bool(bool b) { return b ? &kTrue : &kFalse; }

// Node kinds whose first child is evaluated against the node's own current value and whose result
// is then made from that child's: a chain of them is walked in a loop, innermost first.
constexpr std::array<bool, kASTNodeTypeCount> kChain = [] {
  std::array<bool, kASTNodeTypeCount> c{};
  for (ASTNodeType t :
       {ASTSubexpression, ASTIndexExpression, ASTPipe, ASTOrExpression, ASTAndExpression,
        ASTComparator, ASTProjection, ASTFilterProjection, ASTValueProjection, ASTFlatten}) {
    c[t] = true;
  }
  return c;
}();

bool IsChain(ASTNodeType t) { return static_cast<int>(t) < kASTNodeTypeCount && kChain[t]; }

// The left operand that a chain node's step receives: a projection over "[]" walks the flattened
// elements itself, so the flatten node is skipped.
const ASTNode& LeftOf(const ASTNode& node) {
  const ASTNode& left = node.Children[0];
  if (node.NodeType == ASTProjection && left.NodeType == ASTFlatten) {
    return left.Children[0];
  }
  return left;
}

// The nodes of a chain, outermost first; short chains stay on the stack.
class Spine {
 public:
  explicit Spine(const ASTNode& top) {
    const ASTNode* n = &top;
    do {
      Push(n);
      n = &LeftOf(*n);
    } while (IsChain(n->NodeType));
    bottom_ = n;
  }
  size_t size() const { return size_; }
  const ASTNode& operator[](size_t i) const { return *(size_ > kInline ? heap_[i] : inline_[i]); }
  const ASTNode& bottom() const { return *bottom_; }

 private:
  static constexpr size_t kInline = 32;
  void Push(const ASTNode* n) {
    if (size_ < kInline) {
      inline_[size_] = n;
    } else {
      if (size_ == kInline) {
        heap_.assign(inline_.begin(), inline_.end());
      }
      heap_.push_back(n);
    }
    ++size_;
  }
  std::array<const ASTNode*, kInline> inline_;
  std::vector<const ASTNode*> heap_;
  size_t size_ = 0;
  const ASTNode* bottom_ = nullptr;
};

const Value* ElementAt(const Value& value, int64_t i) {
  if (!value.is_array()) {
    return &kNull;
  }
  const Array& items = value.as_array();
  const auto n = static_cast<int64_t>(items.size());
  if (i < 0) {
    i += n;
  }
  if (i < 0 || i >= n) {
    return &kNull;
  }
  return &items[static_cast<size_t>(i)];
}

// True when the node, and every node it is made of, is a field, an index, the current value or a
// sub-expression or index expression of those.
bool IsPath(const ASTNode& node) {
  const ASTNode* n = &node;
  while (n->NodeType == ASTSubexpression || n->NodeType == ASTIndexExpression) {
    if (!IsPath(n->Children[1])) {
      return false;
    }
    n = &n->Children[0];
  }
  switch (n->NodeType) {
    case ASTIdentity:
    case ASTCurrentNode:
    case ASTField:
    case ASTIndex:
      return true;
    default:
      return false;
  }
}

Borrowed BorrowLongPath(const ASTNode& node, const Value& value);

bool IsLink(const ASTNode& node) {
  return node.NodeType == ASTSubexpression || node.NodeType == ASTIndexExpression;
}

bool IsStep(const ASTNode& node) {
  return node.NodeType == ASTField || node.NodeType == ASTIndex || node.NodeType == ASTIdentity ||
         node.NodeType == ASTCurrentNode;
}

// A step of a path that is not a link: a field, an index or the current value. nullptr for a
// missing key, with the key in `missing`.
inline const Value* WalkStep(const ASTNode& step, const Value& value, const std::string** missing) {
  switch (step.NodeType) {
    case ASTField: {
      if (!value.is_object()) {
        return &kNull;
      }
      const std::string& key = *std::get_if<std::string>(&step.Value);
      const Value* member = value.as_object().Find(key);
      if (member == nullptr) {
        *missing = &key;
      }
      return member;
    }
    case ASTIndex:
      return ElementAt(value, *std::get_if<int64_t>(&step.Value));
    default:
      return &value;
  }
}

// Follows a plain path; nullptr for a missing key, with the key in `missing`. Paths nest to the
// left ("a.b.c" is (a.b).c): their right operands are gathered from the top down and then followed
// from the bottom up in one loop, so a step costs its look-up and little else. A right operand
// that is a path itself is walked by a nested call; a path longer than the array is handed to the
// walk with a spine, which keeps the native stack flat.
const Value* WalkPath(const ASTNode& node, const Value& value, const std::string** missing) {
  constexpr int kSteps = 16;
  const ASTNode* steps[kSteps];
  int n = 0;
  const ASTNode* bottom = &node;
  while (IsLink(*bottom)) {
    if (n == kSteps) {
      const Borrowed b = BorrowLongPath(node, value);
      *missing = b.key;
      return b.value;
    }
    steps[n++] = &bottom->Children[1];
    bottom = &bottom->Children[0];
  }
  const Value* v = WalkStep(*bottom, value, missing);
  while (n > 0 && v != nullptr) {
    const ASTNode& step = *steps[--n];
    v = IsLink(step) ? WalkPath(step, *v, missing) : WalkStep(step, *v, missing);
  }
  return v;
}

inline Borrowed BorrowPath(const ASTNode& node, const Value& value) {
  const std::string* missing = nullptr;
  if (const Value* v = WalkPath(node, value, &missing)) {
    return {Borrowed::kFound, v, nullptr};
  }
  return {Borrowed::kMissing, nullptr, missing};
}

// An "or" whose left operand is true, or an "and" whose left operand is false, is that operand.
inline bool PassesLeft(const ASTNode& node, const Value* left) {
  if (left == nullptr) {
    return false;
  }
  if (node.NodeType == ASTOrExpression) {
    return !IsFalse(*left);
  }
  return node.NodeType == ASTAndExpression && IsFalse(*left);
}

// A path too long for WalkPath's array, walked with a spine: its bottom, then each right operand.
[[gnu::noinline]] Borrowed BorrowLongPath(const ASTNode& node, const Value& value) {
  Spine spine(node);
  const std::string* missing = nullptr;
  const Value* v = WalkStep(spine.bottom(), value, &missing);
  for (size_t i = spine.size(); i-- > 0 && v != nullptr;) {
    const ASTNode& step = spine[i].Children[1];
    v = IsLink(step) ? WalkPath(step, *v, &missing) : WalkStep(step, *v, &missing);
  }
  if (v == nullptr) {
    return {Borrowed::kMissing, nullptr, missing};
  }
  return {Borrowed::kFound, v, nullptr};
}

// The result of a comparison: true, false, or null for an ordering of other than two numbers;
// nullptr for an operator that compares nothing.
const Value* Compared(tokType op, const Value& left, const Value& right) {
  switch (op) {
    case tEQ:
      return Bool(ObjsEqual(left, right));
    case tNE:
      return Bool(!ObjsEqual(left, right));
    case tLT:
    case tLTE:
    case tGT:
    case tGTE:
      break;
    default:
      return nullptr;
  }
  if (!left.is_number() || !right.is_number()) {
    return &kNull;
  }
  const double a = left.as_number();
  const double b = right.as_number();
  switch (op) {
    case tLT:
      return Bool(a < b);
    case tLTE:
      return Bool(a <= b);
    case tGT:
      return Bool(a > b);
    default:
      return Bool(a >= b);
  }
}

// Nodes that only point into the data, the tree or constants, evaluated by Point.
bool IsKnownComparison(const ASTNode& node) {
  const tokType* op = std::get_if<tokType>(&node.Value);
  return op != nullptr &&
         (*op == tEQ || *op == tNE || *op == tLT || *op == tLTE || *op == tGT || *op == tGTE);
}

// Whether Point evaluates the tree: fields, indexes, the current value, literals, sub-expressions,
// pipes, "||", "&&", "!" and comparisons, nested at most `depth` levels (Point recurses once per
// level).
bool Pointing(const ASTNode& node, int depth) {
  if (depth == 0) {
    return false;
  }
  switch (node.NodeType) {
    case ASTField:
      return std::holds_alternative<std::string>(node.Value);
    case ASTIdentity:
    case ASTCurrentNode:
      return true;
    case ASTIndex:
      return std::holds_alternative<int64_t>(node.Value);
    case ASTLiteral:
      return std::holds_alternative<Value>(node.Value);
    case ASTComparator:
      if (!IsKnownComparison(node)) {
        return false;
      }
      break;
    case ASTSubexpression:
    case ASTIndexExpression:
    case ASTPipe:
    case ASTOrExpression:
    case ASTAndExpression:
    case ASTNotExpression:
      break;
    default:
      return false;
  }
  for (const ASTNode& child : node.Children) {
    if (!Pointing(child, depth - 1)) {
      return false;
    }
  }
  return true;
}

// The nesting up to which trees are evaluated by Point; deeper ones by the evaluator's loops.
constexpr int kPointDepth = 128;

const Value* OrNull(const Value* v) { return v != nullptr ? v : &kNull; }

// Evaluates a tree that Pointing accepts, with the evaluator's results: a missing key reads as
// null where the evaluator absorbs it (operands of pipes, "||", "!", comparisons and the left one
// of "&&") and otherwise makes the result nullptr, with the key in `missing`. Nothing is built, so
// nothing can fail otherwise.
const Value* Point(const ASTNode& node, const Value& value, const std::string** missing) {
  switch (node.NodeType) {
    case ASTLiteral:
      return std::get_if<Value>(&node.Value);
    case ASTSubexpression:
    case ASTIndexExpression: {
      // A chain of them is followed in one loop, as by WalkPath.
      constexpr int kSteps = 16;
      const ASTNode* steps[kSteps];
      int n = 0;
      const ASTNode* bottom = &node;
      do {
        steps[n++] = &bottom->Children[1];
        bottom = &bottom->Children[0];
      } while (n < kSteps && IsLink(*bottom));
      // A bottom that is a step ("request" of "request.operation", the usual case) is taken by
      // the loop below rather than by a call of its own.
      const Value* v = &value;
      if (n < kSteps && IsStep(*bottom)) {
        steps[n++] = bottom;
      } else {
        v = Point(*bottom, value, missing);
      }
      while (n > 0 && v != nullptr) {
        const ASTNode& step = *steps[--n];
        v = IsStep(step) ? WalkStep(step, *v, missing) : Point(step, *v, missing);
      }
      return v;
    }
    case ASTPipe:
      return OrNull(
          Point(node.Children[1], *OrNull(Point(node.Children[0], value, missing)), missing));
    case ASTOrExpression:
    case ASTAndExpression: {
      // "||" and "&&" nest to the left ("a && b && c" is (a && b) && c): a chain of them is
      // followed in one loop, innermost first, and operands that are steps are looked up in
      // place, so a long chain of fields costs no call per operand.
      constexpr int kLinks = 32;
      const ASTNode* links[kLinks];
      int n = 0;
      const ASTNode* bottom = &node;
      do {
        links[n++] = bottom;
        bottom = &bottom->Children[0];
      } while (n < kLinks &&
               (bottom->NodeType == ASTOrExpression || bottom->NodeType == ASTAndExpression));
      const auto operand = [&](const ASTNode& child) {
        return IsStep(child) ? WalkStep(child, value, missing) : Point(child, value, missing);
      };
      const Value* r = operand(*bottom);
      while (n > 0) {
        const ASTNode& link = *links[--n];
        const bool is_or = link.NodeType == ASTOrExpression;
        const Value* left = OrNull(r);
        // An "or" whose left operand is true, or an "and" whose left operand is false, is that
        // operand.
        if (IsFalse(*left) != is_or) {
          r = left;
          continue;
        }
        r = operand(link.Children[1]);
        if (is_or) {
          r = OrNull(r);
        }
      }
      return r;
    }
    case ASTNotExpression:
      return Bool(IsFalse(*OrNull(Point(node.Children[0], value, missing))));
    case ASTComparator: {
      const Value* left = OrNull(Point(node.Children[0], value, missing));
      // A literal, the usual right operand, is read from the tree.
      const ASTNode& operand = node.Children[1];
      const Value* right = operand.NodeType == ASTLiteral ? std::get_if<Value>(&operand.Value)
                                                          : OrNull(Point(operand, value, missing));
      return Compared(*std::get_if<tokType>(&node.Value), *left, *right);
    }
    default:
      return WalkStep(node, value, missing);
  }
}
}  // namespace

bool IsPlainPath(const ASTNode& node) { return IsPath(node); }

Borrowed FollowPath(const ASTNode& node, const Value& value) { return BorrowPath(node, value); }

Borrowed Borrow(const ASTNode& node, const Value& value) {
  if (!IsPath(node)) {
    return {Borrowed::kNotPath, nullptr, nullptr};
  }
  return BorrowPath(node, value);
}

Error NotFoundError(std::string_view key) {
  return Error("Unknown key \"" + std::string(key) + "\" in path");
}

Error EvalError::ToError() const { return missing_key ? NotFoundError(*missing_key) : error; }

Error ResultSizeError() {
  static const Error err("query results exceed the size limit of 128 MiB");
  return err;
}

size_t ShallowSize(const Value& v) {
  switch (v.kind()) {
    case Kind::kString:
      return v.as_string().size();
    case Kind::kArray:
      return v.as_array().size() * sizeof(Value);
    case Kind::kObject:
      return v.as_object().size() * sizeof(Value);
    default:
      return 0;
  }
}

InterpreterOption WithFunctionCaller(const FunctionCaller* caller) {
  return [caller](interpreterOptions opts) {
    opts.functionCaller = caller;
    return opts;
  };
}

bool isFalse(const Value& v) { return IsFalse(v); }
bool objsEqual(const Value& a, const Value& b) { return ObjsEqual(a, b); }
bool isSliceType(const Value& v) { return v.is_array(); }

int64_t capSlice(int64_t length, int64_t index, int64_t step) {
  if (index < 0) {
    index += length;
    if (index < 0) {
      return step < 0 ? -1 : 0;
    }
    return index;
  }
  if (index >= length) {
    return step < 0 ? length - 1 : length;
  }
  return index;
}

Result<SliceBounds> computeSliceParams(int64_t length, const SliceParams& params) {
  int64_t step = 1;
  if (params.step) {
    if (*params.step == 0) {
      return Fail(Error("Invalid slice, step cannot be 0"));
    }
    step = *params.step;
  }
  const int64_t start =
      params.start ? capSlice(length, *params.start, step) : (step < 0 ? length - 1 : 0);
  const int64_t stop =
      params.stop ? capSlice(length, *params.stop, step) : (step < 0 ? -1 : length);
  return SliceBounds{start, stop, step};
}

Result<Array> slice(const Array& items, const SliceParams& params) {
  auto bounds = computeSliceParams(static_cast<int64_t>(items.size()), params);
  if (!bounds) {
    return Fail(bounds.error());
  }
  Array out;
  const auto [start, stop, step] = *bounds;
  // A huge step must end the walk instead of overflowing the index.
  for (int64_t i = start; step > 0 ? i < stop : i > stop;) {
    out.push_back(items[static_cast<size_t>(i)]);
    if (__builtin_add_overflow(i, step, &i)) {
      break;
    }
  }
  return out;
}

// One evaluation. Every step returns a pointer to its result: into the data, into the tree (a
// literal), to a constant, or to the `holder` it was given, which then owns a value it built. So
// plain paths cost no reference counting. A null pointer means failure, with `error_` set.
// Whoever evaluates a child against a value held in its own holder gives the child another one.
class Evaluation {
 public:
  // Without a registry, calls use the default one (looked up only when a function is called).
  Evaluation(const treeInterpreter& intr, const FunctionCaller* caller)
      : intr_(intr), caller_(caller), used_(intr.Used()) {}

  const Value* Run(const ASTNode& node, const Value& value, Value& holder) {
    if (!IsChain(node.NodeType)) {
      return Leaf(node, value, holder);
    }
    return Chain(node, value, holder, 0);
  }

  EvalError& error() { return error_; }

 private:
  // A short chain is followed by plain calls; past kShortChain links the rest is walked with a
  // spine, so the native stack never grows with the length of a chain.
  static constexpr int kShortChain = 8;
  const Value* Chain(const ASTNode& node, const Value& value, Value& holder, int links) {
    const ASTNode& left = LeftOf(node);
    const Value* r;
    if (!IsChain(left.NodeType)) {
      r = left.NodeType == ASTField ? Field(left, value) : Leaf(left, value, holder);
    } else if (links < kShortChain) {
      r = Chain(left, value, holder, links + 1);
    } else {
      r = Long(left, value, holder);
    }
    return PassesLeft(node, r) ? r : Step(node, r, value, holder);
  }

  const Value* Long(const ASTNode& node, const Value& value, Value& holder) {
    Spine spine(node);
    const Value* r = Leaf(spine.bottom(), value, holder);
    for (size_t i = spine.size(); i-- > 0;) {
      if (!PassesLeft(spine[i], r)) {
        r = Step(spine[i], r, value, holder);
      }
    }
    return r;
  }

  // A missing key reads as null; other failures stay.
  const Value* Absorb(const Value* r) {
    if (r == nullptr && error_.IsNotFound()) {
      error_.missing_key = nullptr;
      return &kNull;
    }
    return r;
  }
  // Any failure reads as null, except running out of the size budget: that ends the evaluation.
  const Value* Discard(const Value* r) {
    if (r == nullptr && !OverBudget()) {
      error_ = EvalError{};
      return &kNull;
    }
    return r;
  }
  const Value* Failure(Error err) {
    error_ = EvalError{nullptr, std::move(err)};
    return nullptr;
  }
  const Value* Missing(const std::string& key) {
    error_.missing_key = &key;
    return nullptr;
  }

  // Counts a newly built value against the budget and stores it.
  const Value* Keep(Value&& built, Value& holder) {
    if (!Charge(ShallowSize(built))) {
      return nullptr;
    }
    if (built.depth() > kMaxResultDepth) {
      return Failure(
          Error("query results nest deeper than " + std::to_string(kMaxResultDepth) + " levels"));
    }
    holder = std::move(built);
    return &holder;
  }
  bool OverBudget() const {
    return used_ > kMaxResultBytes ||
           (error_.error && error_.error.message() == ResultSizeError().message());
  }
  bool Charge(size_t bytes) {
    used_ += bytes;
    if (used_ > kMaxResultBytes) {
      Failure(ResultSizeError());
      return false;
    }
    return true;
  }

  // The result `r` of a child evaluated with `tmp` as its holder, made to live in `holder`.
  static const Value* Adopt(const Value* r, Value& tmp, Value& holder) {
    if (r == &tmp) {
      holder = std::move(tmp);
      return &holder;
    }
    if (r != nullptr && !tmp.is_null()) {
      // r points inside tmp's value: keep that part only.
      Value part = *r;
      holder = std::move(part);
      return &holder;
    }
    return r;
  }

  static Value Take(const Value* r, Value& tmp) { return r == &tmp ? std::move(tmp) : *r; }

  // An operand of a list or a call, a missing key read as null. Fields, the commonest operands,
  // are looked up without a nested evaluation.
  const Value* Operand(const ASTNode& node, const Value& value, Value& tmp) {
    if (node.NodeType == ASTField) {
      if (!value.is_object()) {
        return &kNull;
      }
      const Value* member = value.as_object().Find(*std::get_if<std::string>(&node.Value));
      return member != nullptr ? member : &kNull;
    }
    return Absorb(Run(node, value, tmp));
  }

  const Value* Field(const ASTNode& node, const Value& value) {
    if (!value.is_object()) {
      return &kNull;
    }
    const std::string& key = *std::get_if<std::string>(&node.Value);
    if (const Value* member = value.as_object().Find(key)) {
      return member;
    }
    return Missing(key);
  }

  const Value* Leaf(const ASTNode& node, const Value& value, Value& holder) {
    switch (node.NodeType) {
      case ASTIdentity:
      case ASTCurrentNode:
        return &value;
      case ASTLiteral:
        return std::get_if<Value>(&node.Value);
      case ASTField:
        return Field(node, value);
      case ASTIndex:
        return ElementAt(value, *std::get_if<int64_t>(&node.Value));
      case ASTSlice: {
        if (!value.is_array()) {
          return &kNull;
        }
        Result<Array> out = slice(value.as_array(), *std::get_if<SliceParams>(&node.Value));
        if (!out) {
          return Failure(out.error());
        }
        return Keep(Value(std::move(*out)), holder);
      }
      case ASTMultiSelectList: {
        if (value.is_null()) {
          return &kNull;
        }
        detail::ArrayBuilder built(0);
        Array& out = built.items();
        out.reserve(node.Children.size());
        for (const ASTNode& child : node.Children) {
          Value tmp;
          const Value* r = Operand(child, value, tmp);
          if (r == nullptr) {
            return nullptr;
          }
          out.push_back(Take(r, tmp));
        }
        return Keep(built.Build(), holder);
      }
      case ASTMultiSelectHash: {
        if (value.is_null()) {
          return &kNull;
        }
        ObjectBuilder out;
        out.Reserve(node.Children.size());
        for (const ASTNode& pair : node.Children) {
          Value tmp;
          const Value* r = Absorb(Run(pair, value, tmp));
          if (r == nullptr) {
            return nullptr;
          }
          out.Set(*std::get_if<std::string>(&pair.Value), Take(r, tmp));
        }
        return Keep(std::move(out).Build(), holder);
      }
      case ASTKeyValPair:
        return Run(node.Children[0], value, holder);
      case ASTNotExpression: {
        Value tmp;
        const Value* r = Absorb(Run(node.Children[0], value, tmp));
        return r == nullptr ? nullptr : Bool(IsFalse(*r));
      }
      case ASTFunctionExpression:
        return Call(node, value, holder);
      case ASTExpRef:
        holder = Value::ExpRef(intr_.Share(node.Children[0]));
        return &holder;
      default:
        return Failure(Error("Unknown AST node: " + String(node.NodeType)));
    }
  }

  const Value* Call(const ASTNode& node, const Value& value, Value& holder) {
    const auto* name = std::get_if<std::string>(&node.Value);
    if (name == nullptr) {
      return Failure(Error("invalid node value type"));
    }
    constexpr size_t kInline = 4;
    std::array<Value, kInline> inline_args;
    std::vector<Value> heap_args;
    std::span<Value> args;
    if (node.Children.size() <= kInline) {
      args = std::span<Value>(inline_args.data(), node.Children.size());
    } else {
      heap_args.resize(node.Children.size());
      args = heap_args;
    }
    for (size_t i = 0; i < node.Children.size(); ++i) {
      Value tmp;
      const Value* r = Operand(node.Children[i], value, tmp);
      if (r == nullptr) {
        return nullptr;
      }
      args[i] = Take(r, tmp);
    }
    const FunctionCaller& registry = caller_ ? *caller_ : DefaultFunctionCaller();
    // Calls repeat one function (in a filter, a projection, nested calls): it is looked up again
    // only when another one is called.
    if (fn_registry_ != &registry || fn_name_ == nullptr ||
        (fn_name_ != name && *fn_name_ != *name)) {
      const FunctionCaller::Registered* fn = registry.Lookup(*name);
      if (fn == nullptr) {
        return Failure(Error("unknown function: " + *name));
      }
      fn_ = fn;
      fn_name_ = name;
      fn_registry_ = &registry;
    }
    Result<Value> out = registry.Invoke(*fn_, args, intr_);
    if (!out) {
      return Failure(out.error());
    }
    return Keep(std::move(*out), holder);
  }

  // How a projection applies its right operand to each element, decided once per projection:
  // the element itself, one member of it and a plain path into it are read in place.
  enum class Apply : uint8_t { kIdentity, kField, kPath, kGeneral };
  static Apply ApplyOf(const ASTNode& right) {
    switch (right.NodeType) {
      case ASTIdentity:
        return Apply::kIdentity;
      case ASTField:
        return Apply::kField;
      default:
        return IsPath(right) ? Apply::kPath : Apply::kGeneral;
    }
  }

  // Appends right's value for one projected element; a missing key or null adds nothing.
  bool ProjectOne(const ASTNode& right, Apply apply, const Value& item, Array& out) {
    if (apply == Apply::kIdentity) {
      if (!item.is_null()) {
        out.push_back(item);
      }
      return true;
    }
    if (apply == Apply::kPath) {
      const std::string* missing;
      const Value* v = WalkPath(right, item, &missing);
      if (v != nullptr && !v->is_null()) {
        out.push_back(*v);
      }
      return true;
    }
    if (apply == Apply::kField) {
      // The commonest right-hand side, one member of each element, is looked up in place.
      if (item.is_object()) {
        const Value* member = item.as_object().Find(*std::get_if<std::string>(&right.Value));
        if (member != nullptr && !member->is_null()) {
          out.push_back(*member);
        }
      }
      return true;
    }
    Value tmp;
    const Value* r = Run(right, item, tmp);
    if (r == nullptr) {
      if (error_.IsNotFound()) {
        error_.missing_key = nullptr;
        return true;
      }
      return false;
    }
    if (!r->is_null()) {
      out.push_back(Take(r, tmp));
    }
    return true;
  }

  const Value* Step(const ASTNode& node, const Value* left, const Value& value, Value& holder) {
    switch (node.NodeType) {
      case ASTSubexpression:
      case ASTIndexExpression: {
        if (left == nullptr) {
          return nullptr;
        }
        const ASTNode& right = node.Children[1];
        if (right.NodeType == ASTField) {
          return Field(right, *left);
        }
        if (right.NodeType == ASTIndex) {
          return ElementAt(*left, *std::get_if<int64_t>(&right.Value));
        }
        Value tmp;
        return Adopt(Run(right, *left, tmp), tmp, holder);
      }
      case ASTPipe: {
        left = Absorb(left);
        if (left == nullptr) {
          return nullptr;
        }
        Value tmp;
        return Adopt(Absorb(Run(node.Children[1], *left, tmp)), tmp, holder);
      }
      case ASTOrExpression: {
        left = Absorb(left);
        if (left == nullptr || !IsFalse(*left)) {
          return left;
        }
        const ASTNode& right = node.Children[1];
        if (right.NodeType == ASTField) {
          return Absorb(Field(right, value));
        }
        Value tmp;
        return Adopt(Absorb(Run(right, value, tmp)), tmp, holder);
      }
      case ASTAndExpression: {
        left = Absorb(left);
        if (left == nullptr || IsFalse(*left)) {
          return left;
        }
        const ASTNode& right = node.Children[1];
        if (right.NodeType == ASTField) {
          return Field(right, value);
        }
        Value tmp;
        return Adopt(Run(right, value, tmp), tmp, holder);
      }
      case ASTComparator:
        return Compare(node, Absorb(left), value);
      case ASTProjection:
        return Project(node, left, holder);
      case ASTFilterProjection:
        return Filter(node, Discard(left), holder);
      case ASTValueProjection: {
        left = Discard(left);
        if (left == nullptr) {
          return nullptr;
        }
        if (!left->is_object()) {
          return &kNull;
        }
        const ASTNode& right = node.Children[1];
        const Apply apply = ApplyOf(right);
        detail::ArrayBuilder built(0);
        Array& out = built.items();
        out.reserve(left->as_object().size());
        for (const auto& [key, member] : left->as_object()) {
          if (!ProjectOne(right, apply, member, out)) {
            return nullptr;
          }
        }
        return Keep(built.Build(), holder);
      }
      case ASTFlatten: {
        left = Discard(left);
        if (left == nullptr) {
          return nullptr;
        }
        if (!left->is_array()) {
          return &kNull;
        }
        detail::ArrayBuilder built(0);
        Array& out = built.items();
        out.reserve(left->as_array().size());
        for (const Value& item : left->as_array()) {
          if (item.is_array()) {
            const Array& inner = item.as_array();
            out.insert(out.end(), inner.begin(), inner.end());
          } else {
            out.push_back(item);
          }
        }
        return Keep(built.Build(), holder);
      }
      default:
        return Failure(Error("Unknown AST node: " + String(node.NodeType)));
    }
  }

  const Value* Project(const ASTNode& node, const Value* left, Value& holder) {
    const ASTNode& right = node.Children[1];
    const Apply apply = ApplyOf(right);
    detail::ArrayBuilder built(0);
    Array& out = built.items();
    if (node.Children[0].NodeType == ASTFlatten) {
      // "[]" feeding the projection: the flattened elements are walked without building them as
      // an array first. Any failure of the flattened operand makes the flatten, and so this, null.
      left = Discard(left);
      if (left == nullptr) {
        return nullptr;
      }
      if (!left->is_array()) {
        return &kNull;
      }
      out.reserve(left->as_array().size());
      for (const Value& item : left->as_array()) {
        if (item.is_array()) {
          for (const Value& inner : item.as_array()) {
            if (!ProjectOne(right, apply, inner, out)) {
              return nullptr;
            }
          }
        } else if (!ProjectOne(right, apply, item, out)) {
          return nullptr;
        }
      }
      return Keep(built.Build(), holder);
    }
    left = Absorb(left);
    if (left == nullptr) {
      return nullptr;
    }
    if (!left->is_array()) {
      return &kNull;
    }
    out.reserve(left->as_array().size());
    for (const Value& item : left->as_array()) {
      if (!ProjectOne(right, apply, item, out)) {
        return nullptr;
      }
    }
    return Keep(built.Build(), holder);
  }

  const Value* Filter(const ASTNode& node, const Value* left, Value& holder) {
    if (left == nullptr) {
      return nullptr;
    }
    if (!left->is_array()) {
      return &kNull;
    }
    const ASTNode& right = node.Children[1];
    const Apply apply = ApplyOf(right);
    const ASTNode& condition = node.Children[2];
    const Test test = TestOf(condition);
    detail::ArrayBuilder built(0);
    Array& out = built.items();
    for (const Value& item : left->as_array()) {
      if (test != Test::kGeneral) {
        if (!Holds(condition, test, item)) {
          continue;
        }
      } else {
        Value tmp;
        const Value* keep = Absorb(Run(condition, item, tmp));
        if (keep == nullptr) {
          return nullptr;
        }
        if (IsFalse(*keep)) {
          continue;
        }
      }
      if (!ProjectOne(right, apply, item, out)) {
        return nullptr;
      }
    }
    return Keep(built.Build(), holder);
  }

  // How a filter tests each element, decided once per filter. Conditions that build nothing and
  // call nothing (the usual ones) are tested without the evaluator's steps, a missing key read as
  // null: a plain path, its negation and its comparison with a literal each in its own way, any
  // other by Point.
  enum class Test : uint8_t { kPath, kNotPath, kCompareLiteral, kPoint, kGeneral };
  static Test TestOf(const ASTNode& condition) {
    switch (condition.NodeType) {
      case ASTNotExpression:
        if (IsPath(condition.Children[0])) {
          return Test::kNotPath;
        }
        break;
      case ASTComparator:
        if (IsKnownComparison(condition) && condition.Children[1].NodeType == ASTLiteral &&
            std::holds_alternative<Value>(condition.Children[1].Value) &&
            IsPath(condition.Children[0])) {
          return Test::kCompareLiteral;
        }
        break;
      default:
        if (IsPath(condition)) {
          return Test::kPath;
        }
        break;
    }
    return Pointing(condition, kPointDepth) ? Test::kPoint : Test::kGeneral;
  }
  static const Value& PathOrNull(const ASTNode& path, const Value& item) {
    const std::string* missing;
    return *OrNull(WalkPath(path, item, &missing));
  }
  static bool Holds(const ASTNode& condition, Test test, const Value& item) {
    switch (test) {
      case Test::kPath:
        return !IsFalse(PathOrNull(condition, item));
      case Test::kNotPath:
        return IsFalse(PathOrNull(condition.Children[0], item));
      case Test::kCompareLiteral:
        return !IsFalse(*Compared(*std::get_if<tokType>(&condition.Value),
                                  PathOrNull(condition.Children[0], item),
                                  *std::get_if<Value>(&condition.Children[1].Value)));
      default: {
        const std::string* missing;
        return !IsFalse(*OrNull(Point(condition, item, &missing)));
      }
    }
  }

  const Value* Compare(const ASTNode& node, const Value* left, const Value& value) {
    if (left == nullptr) {
      return nullptr;
    }
    // A literal, the usual right operand, is read from the tree.
    const ASTNode& operand = node.Children[1];
    Value tmp;
    const Value* right = operand.NodeType == ASTLiteral ? std::get_if<Value>(&operand.Value)
                                                        : Absorb(Run(operand, value, tmp));
    if (right == nullptr) {
      return nullptr;
    }
    if (const Value* r = Compared(*std::get_if<tokType>(&node.Value), *left, *right)) {
      return r;
    }
    return Failure(Error("Unknown AST node: " + String(ASTComparator)));
  }

  const treeInterpreter& intr_;
  const FunctionCaller* caller_;
  size_t& used_;
  EvalError error_;
  // The function the last call looked up, by name and registry.
  const std::string* fn_name_ = nullptr;
  const FunctionCaller* fn_registry_ = nullptr;
  const FunctionCaller::Registered* fn_ = nullptr;
};

namespace {
// The registry the options choose; nullptr for the default one.
[[gnu::noinline]] const FunctionCaller* CallerOf(std::initializer_list<InterpreterOption> options) {
  interpreterOptions opts;
  for (const InterpreterOption& option : options) {
    if (option) {
      opts = option(opts);
    }
  }
  return opts.functionCaller;
}
}  // namespace

std::shared_ptr<const ASTNode> treeInterpreter::Share(const ASTNode& node) const {
  // The reference shares ownership of the whole tree, so it stays valid as long as it lives.
  if (tree_ != nullptr) {
    return std::shared_ptr<const ASTNode>(*tree_, &node);
  }
  return std::shared_ptr<const ASTNode>(own_, &node);
}

Result<Value> treeInterpreter::Execute(const ASTNode& node, const Value& value,
                                       std::initializer_list<InterpreterOption> options) const {
  const FunctionCaller* caller = options.size() == 0 ? nullptr : CallerOf(options);
  switch (node.NodeType) {
    case ASTProjection:
    case ASTFilterProjection:
    case ASTValueProjection:
    case ASTFlatten: {
      // A projection of a field that holds no array (no object, for a value projection) is
      // null, whatever it would apply to the elements.
      const ASTNode& left = LeftOf(node);
      if (left.NodeType != ASTField) {
        break;
      }
      const Value* base = value.is_object()
                              ? value.as_object().Find(*std::get_if<std::string>(&left.Value))
                              : nullptr;
      if (base == nullptr ||
          !(node.NodeType == ASTValueProjection ? base->is_object() : base->is_array())) {
        return Value();
      }
      break;
    }
    default:
      break;
  }
  return Evaluate(node, value, caller);
}

Result<Value> treeInterpreter::Evaluate(const ASTNode& node, const Value& value,
                                        const FunctionCaller* caller) const {
  Used() = 0;
  // The budget keeps what a query builds far below the memory of the process, but the process
  // may be short of memory for other reasons: a failed allocation fails this query, not the
  // process.
  try {
    // Functions called anywhere in this evaluation, also inside expression references, see its
    // budget; a nested evaluation lends its own and gives this one back when it ends.
    const BudgetLoan loan(Used());
    Evaluation eval(*this, caller);
    Value holder;
    const Value* r = eval.Run(node, value, holder);
    if (r == nullptr) {
      return Fail(eval.error().ToError());
    }
    if (r == &holder) {
      return Result<Value>(std::move(holder));
    }
    return Result<Value>(*r);
  } catch (const std::bad_alloc&) {
    return Fail(Error("query evaluation ran out of memory"));
  } catch (const std::length_error&) {
    return Fail(ResultSizeError());
  }
}

EvalResult treeInterpreter::execute(const ASTNode& node, const Value& value,
                                    const FunctionCaller& caller) const {
  Evaluation eval(*this, &caller);
  Value holder;
  const Value* r = eval.Run(node, value, holder);
  if (r == nullptr) {
    return std::unexpected(std::move(eval.error()));
  }
  if (r == &holder) {
    return holder;
  }
  return *r;
}

JMESPath::JMESPath(std::shared_ptr<const ASTNode> ast)
    : ast_(std::move(ast)),
      shape_(ShapeOf(*ast_, KindsOf(*ast_))),
      fields_(ChainOf(*ast_, shape_, field_count_)) {}

JMESPath::Shape JMESPath::ShapeOf(const ASTNode& root, uint32_t kinds, size_t parsed_nodes) {
  // Node types whose evaluation only points into the data, the tree or constants.
  constexpr uint32_t kPointing =
      KindBit(ASTField) | KindBit(ASTIdentity) | KindBit(ASTCurrentNode) | KindBit(ASTIndex) |
      KindBit(ASTLiteral) | KindBit(ASTSubexpression) | KindBit(ASTIndexExpression) |
      KindBit(ASTOrExpression) | KindBit(ASTAndExpression) | KindBit(ASTNotExpression) |
      KindBit(ASTComparator) | KindBit(ASTPipe);
  // Node types of plain paths: any tree of them is one (see IsPath).
  constexpr uint32_t kPathKinds = KindBit(ASTField) | KindBit(ASTIdentity) |
                                  KindBit(ASTCurrentNode) | KindBit(ASTIndex) |
                                  KindBit(ASTSubexpression) | KindBit(ASTIndexExpression);
  if ((kinds & ~kPathKinds) == 0) {
    return Shape::kPath;
  }
  if (root.NodeType == ASTLiteral) {
    return Shape::kLiteral;
  }
  const auto path = [](const ASTNode& n) { return n.NodeType == ASTField || IsPath(n); };
  if ((root.NodeType == ASTOrExpression || root.NodeType == ASTAndExpression) &&
      root.Children.size() == 2 && path(root.Children[0]) && path(root.Children[1])) {
    return root.NodeType == ASTOrExpression ? Shape::kPathOr : Shape::kPathAnd;
  }
  if ((kinds & ~kPointing) == 0) {
    // A parsed tree holds what its nodes need and compares by known operators only; one of no
    // more nodes than the depth Point allows cannot nest deeper.
    const bool pointing =
        (parsed_nodes > 0 && parsed_nodes <= kPointDepth) || Pointing(root, kPointDepth);
    return pointing ? Shape::kPointing : Shape::kBuildsNothing;
  }
  switch (root.NodeType) {
    case ASTProjection:
    case ASTFilterProjection:
    case ASTValueProjection:
    case ASTFlatten:
      if (LeftOf(root).NodeType == ASTField) {
        return Shape::kFieldProjection;
      }
      break;
    default:
      break;
  }
  return Shape::kGeneral;
}

// Every step's result points into the data, the tree or a constant, so there is nothing to count
// against the budget or to keep, and no function is called.
Result<Value> JMESPath::SearchPointing(const Value& data) const {
  if (shape_ == Shape::kPointing) {
    const std::string* missing = nullptr;
    if (const Value* r = Point(*ast_, data, &missing)) {
      return *r;
    }
    return Fail(NotFoundError(*missing));
  }
  const treeInterpreter intr(&ast_);
  Evaluation eval(intr, nullptr);
  Value unused;
  const Value* r = eval.Run(*ast_, data, unused);
  if (r == nullptr) {
    return Fail(eval.error().ToError());
  }
  return *r;
}

// Here rather than beside Compile so that the path walk and the short cuts are inlined into it:
// most searches of small expressions take one of them.
Result<Value> JMESPath::SearchShapes(const Value& data,
                                     std::initializer_list<InterpreterOption> options) const {
  const ASTNode& node = *ast_;
  if (shape_ == Shape::kPath) {
    // A plain path ("name", "metadata.labels.app", "a[0].b") is followed by reference; it calls
    // no function, so the options do not matter.
    // One field ("name"), the commonest, is looked up here; two ("metadata.name") close by.
    const std::string* missing = nullptr;
    const Value* v;
    if (node.NodeType == ASTField) {
      v = WalkStep(node, data, &missing);
    } else if (node.NodeType == ASTSubexpression && node.Children[0].NodeType == ASTField &&
               node.Children[1].NodeType == ASTField) {
      return SearchTwoFields(data);
    } else if (fields_ != nullptr) {
      return SearchFields(data);
    } else {
      v = WalkPath(node, data, &missing);
    }
    if (v == nullptr) {
      return Fail(NotFoundError(*missing));
    }
    return *v;
  }
  if (shape_ == Shape::kPathOr || shape_ == Shape::kPathAnd) {
    return SearchEither(data);
  }
  if (shape_ == Shape::kPointing || shape_ == Shape::kBuildsNothing) {
    return SearchPointing(data);
  }
  if (shape_ == Shape::kFieldProjection) {
    // A projection of a field that holds no array (no object, for a value projection) is null,
    // whatever it would apply to the elements.
    const Value* base = data.is_object()
                            ? data.as_object().Find(*std::get_if<std::string>(&LeftOf(node).Value))
                            : nullptr;
    if (base == nullptr ||
        !(node.NodeType == ASTValueProjection ? base->is_object() : base->is_array())) {
      return Value();
    }
  }
  return treeInterpreter(&ast_).Evaluate(node, data,
                                         options.size() == 0 ? nullptr : CallerOf(options));
}

}  // namespace velmora::jmespath
