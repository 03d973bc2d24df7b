#include "jmespath/interpreter.h"

#include <cmath>

namespace velmora::jmespath {
namespace {

EvalResult Failure(Error err) { return std::unexpected(EvalError{nullptr, std::move(err)}); }

EvalResult UnknownNode(ASTNodeType type) {
  return Failure(Error("Unknown AST node: " + String(type)));
}

const Value& NullValue() {
  static const Value null;
  return null;
}

}  // namespace

Borrowed Borrow(const ASTNode& node, const Value& value) {
  switch (node.NodeType) {
    case ASTIdentity:
    case ASTCurrentNode:
      return {Borrowed::kFound, &value, nullptr};
    case ASTField: {
      if (!value.is_object()) {
        return {Borrowed::kFound, &NullValue(), nullptr};
      }
      const std::string& key = std::get<std::string>(node.Value);
      if (const Value* member = value.as_object().Find(key)) {
        return {Borrowed::kFound, member, nullptr};
      }
      return {Borrowed::kMissing, nullptr, &key};
    }
    case ASTIndex: {
      if (!value.is_array()) {
        return {Borrowed::kFound, &NullValue(), nullptr};
      }
      const Array& items = value.as_array();
      const auto n = static_cast<int64_t>(items.size());
      int64_t i = std::get<int64_t>(node.Value);
      if (i < 0) {
        i += n;
      }
      if (i < 0 || i >= n) {
        return {Borrowed::kFound, &NullValue(), nullptr};
      }
      return {Borrowed::kFound, &items[static_cast<size_t>(i)], nullptr};
    }
    case ASTSubexpression:
    case ASTIndexExpression: {
      Borrowed left = Borrow(node.Children[0], value);
      if (left.state != Borrowed::kFound) {
        return left;
      }
      return Borrow(node.Children[1], *left.value);
    }
    default:
      return {Borrowed::kNotPath, nullptr, nullptr};
  }
}

Error NotFoundError(std::string_view key) {
  return Error("Unknown key \"" + std::string(key) + "\" in path");
}

Error EvalError::ToError() const { return missing_key ? NotFoundError(*missing_key) : error; }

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

Result<Value> treeInterpreter::Execute(const ASTNode& node, const Value& value,
                                       std::initializer_list<InterpreterOption> options) const {
  interpreterOptions opts;
  for (const InterpreterOption& option : options) {
    if (option) {
      opts = option(opts);
    }
  }
  const FunctionCaller& caller =
      opts.functionCaller ? *opts.functionCaller : DefaultFunctionCaller();
  EvalResult result = execute(node, value, caller);
  if (!result) {
    return Fail(result.error().ToError());
  }
  return std::move(*result);
}

EvalResult treeInterpreter::Absorbing(const ASTNode& node, const Value& value,
                                      const FunctionCaller& caller) const {
  EvalResult r = execute(node, value, caller);
  if (!r && r.error().IsNotFound()) {
    return Value();
  }
  return r;
}

EvalResult treeInterpreter::execute(const ASTNode& node, const Value& value,
                                    const FunctionCaller& caller) const {
  switch (node.NodeType) {
    case ASTIdentity:
    case ASTCurrentNode:
      return value;

    case ASTLiteral:
      return std::get<Value>(node.Value);

    case ASTField: {
      if (!value.is_object()) {
        return Value();
      }
      const std::string& key = std::get<std::string>(node.Value);
      if (const Value* member = value.as_object().Find(key)) {
        return *member;
      }
      return std::unexpected(EvalError{&key, {}});
    }

    case ASTSubexpression:
    case ASTIndexExpression: {
      const Borrowed borrowed = Borrow(node.Children[0], value);
      if (borrowed.state == Borrowed::kFound) {
        return execute(node.Children[1], *borrowed.value, caller);
      }
      if (borrowed.state == Borrowed::kMissing) {
        return std::unexpected(EvalError{borrowed.key, {}});
      }
      EvalResult left = execute(node.Children[0], value, caller);
      if (!left) {
        return left;
      }
      return execute(node.Children[1], *left, caller);
    }

    case ASTIndex: {
      if (!value.is_array()) {
        return Value();
      }
      const Array& items = value.as_array();
      const auto n = static_cast<int64_t>(items.size());
      int64_t i = std::get<int64_t>(node.Value);
      if (i < 0) {
        i += n;
      }
      if (i < 0 || i >= n) {
        return Value();
      }
      return items[static_cast<size_t>(i)];
    }

    case ASTSlice: {
      if (!value.is_array()) {
        return Value();
      }
      Result<Array> out = slice(value.as_array(), std::get<SliceParams>(node.Value));
      if (!out) {
        return Failure(out.error());
      }
      return Value(std::move(*out));
    }

    case ASTProjection: {
      const ASTNode& left = node.Children[0];
      const ASTNode& right = node.Children[1];
      Value holder;
      Array out;
      if (left.NodeType == ASTFlatten) {
        // "[]" feeding a projection: walk the flattened elements without building them as an
        // array first. Any error of the flattened operand makes the flatten, and so this, null.
        EvalResult ignored;
        const Value* base = Operand(left.Children[0], value, caller, holder, ignored);
        if (base == nullptr || !base->is_array()) {
          return Value();
        }
        out.reserve(base->as_array().size());
        for (const Value& item : base->as_array()) {
          if (item.is_array()) {
            for (const Value& inner : item.as_array()) {
              if (EvalResult failure; !ProjectOne(right, inner, out, failure, caller)) {
                return failure;
              }
            }
          } else if (EvalResult failure; !ProjectOne(right, item, out, failure, caller)) {
            return failure;
          }
        }
        return Value(std::move(out));
      }
      EvalResult failure;
      const Value* base = Operand(left, value, caller, holder, failure);
      if (base == nullptr) {
        return failure;
      }
      if (!base->is_array()) {
        return Value();
      }
      out.reserve(base->as_array().size());
      for (const Value& item : base->as_array()) {
        if (!ProjectOne(right, item, out, failure, caller)) {
          return failure;
        }
      }
      return Value(std::move(out));
    }

    case ASTFilterProjection: {
      Value holder;
      EvalResult ignored;
      const Value* left = Operand(node.Children[0], value, caller, holder, ignored);
      if (left == nullptr || !left->is_array()) {
        return Value();
      }
      const ASTNode& right = node.Children[1];
      const ASTNode& condition = node.Children[2];
      Array out;
      for (const Value& item : left->as_array()) {
        EvalResult keep = Absorbing(condition, item, caller);
        if (!keep) {
          return keep;
        }
        if (IsFalse(*keep)) {
          continue;
        }
        EvalResult r = execute(right, item, caller);
        if (!r) {
          if (r.error().IsNotFound()) {
            continue;
          }
          return r;
        }
        if (!r->is_null()) {
          out.push_back(std::move(*r));
        }
      }
      return Value(std::move(out));
    }

    case ASTFlatten: {
      Value holder;
      EvalResult ignored;
      const Value* left = Operand(node.Children[0], value, caller, holder, ignored);
      if (left == nullptr || !left->is_array()) {
        return Value();
      }
      Array out;
      out.reserve(left->as_array().size());
      for (const Value& item : left->as_array()) {
        if (item.is_array()) {
          const Array& inner = item.as_array();
          out.insert(out.end(), inner.begin(), inner.end());
        } else {
          out.push_back(item);
        }
      }
      return Value(std::move(out));
    }

    case ASTValueProjection: {
      Value holder;
      EvalResult ignored;
      const Value* left = Operand(node.Children[0], value, caller, holder, ignored);
      if (left == nullptr || !left->is_object()) {
        return Value();
      }
      const ASTNode& right = node.Children[1];
      Array out;
      out.reserve(left->as_object().size());
      for (const auto& [key, member] : left->as_object()) {
        EvalResult r = execute(right, member, caller);
        if (!r) {
          if (r.error().IsNotFound()) {
            continue;
          }
          return r;
        }
        if (!r->is_null()) {
          out.push_back(std::move(*r));
        }
      }
      return Value(std::move(out));
    }

    case ASTMultiSelectList: {
      if (value.is_null()) {
        return Value();
      }
      Array out;
      out.reserve(node.Children.size());
      for (const ASTNode& child : node.Children) {
        EvalResult r = Absorbing(child, value, caller);
        if (!r) {
          return r;
        }
        out.push_back(std::move(*r));
      }
      return Value(std::move(out));
    }

    case ASTMultiSelectHash: {
      if (value.is_null()) {
        return Value();
      }
      ObjectBuilder out;
      out.Reserve(node.Children.size());
      for (const ASTNode& pair : node.Children) {
        EvalResult r = Absorbing(pair, value, caller);
        if (!r) {
          return r;
        }
        out.Set(std::get<std::string>(pair.Value), std::move(*r));
      }
      return std::move(out).Build();
    }

    case ASTKeyValPair:
      return execute(node.Children[0], value, caller);

    case ASTComparator:
      return Compare(node, value, caller);

    case ASTOrExpression: {
      EvalResult left = Absorbing(node.Children[0], value, caller);
      if (!left || !IsFalse(*left)) {
        return left;
      }
      return Absorbing(node.Children[1], value, caller);
    }

    case ASTAndExpression: {
      EvalResult left = Absorbing(node.Children[0], value, caller);
      if (!left || IsFalse(*left)) {
        return left;
      }
      return execute(node.Children[1], value, caller);
    }

    case ASTNotExpression: {
      EvalResult child = Absorbing(node.Children[0], value, caller);
      if (!child) {
        return child;
      }
      return Value(IsFalse(*child));
    }

    case ASTPipe: {
      EvalResult left = Absorbing(node.Children[0], value, caller);
      if (!left) {
        return left;
      }
      return Absorbing(node.Children[1], *left, caller);
    }

    case ASTFunctionExpression:
      return CallFunction(node, value, caller);

    case ASTExpRef:
      // The reference shares ownership of the whole tree, so it stays valid as long as it lives.
      return Value::ExpRef(std::shared_ptr<const ASTNode>(owner_, &node.Children[0]));

    default:
      return UnknownNode(node.NodeType);
  }
}

const Value* treeInterpreter::Operand(const ASTNode& node, const Value& value,
                                      const FunctionCaller& caller, Value& holder,
                                      EvalResult& failure) const {
  const Borrowed borrowed = Borrow(node, value);
  if (borrowed.state == Borrowed::kFound) {
    return borrowed.value;
  }
  if (borrowed.state == Borrowed::kMissing) {
    return &NullValue();
  }
  EvalResult r = execute(node, value, caller);
  if (!r) {
    if (r.error().IsNotFound()) {
      return &NullValue();
    }
    failure = std::move(r);
    return nullptr;
  }
  holder = std::move(*r);
  return &holder;
}

bool treeInterpreter::ProjectOne(const ASTNode& right, const Value& item, Array& out,
                                 EvalResult& failure, const FunctionCaller& caller) const {
  if (right.NodeType == ASTIdentity) {
    if (!item.is_null()) {
      out.push_back(item);
    }
    return true;
  }
  EvalResult r = execute(right, item, caller);
  if (!r) {
    if (r.error().IsNotFound()) {
      return true;
    }
    failure = std::move(r);
    return false;
  }
  if (!r->is_null()) {
    out.push_back(std::move(*r));
  }
  return true;
}

EvalResult treeInterpreter::CallFunction(const ASTNode& node, const Value& value,
                                         const FunctionCaller& caller) const {
  const auto* name = std::get_if<std::string>(&node.Value);
  if (name == nullptr) {
    return Failure(Error("invalid node value type"));
  }
  constexpr size_t kInline = 4;
  Value inline_args[kInline];
  std::vector<Value> heap_args;
  std::span<Value> args;
  if (node.Children.size() <= kInline) {
    args = std::span<Value>(inline_args, node.Children.size());
  } else {
    heap_args.resize(node.Children.size());
    args = heap_args;
  }
  for (size_t i = 0; i < node.Children.size(); ++i) {
    EvalResult r = Absorbing(node.Children[i], value, caller);
    if (!r) {
      return r;
    }
    args[i] = std::move(*r);
  }
  Result<Value> out = caller.CallFunction(*name, args, *this);
  if (!out) {
    return Failure(out.error());
  }
  return std::move(*out);
}

EvalResult treeInterpreter::Compare(const ASTNode& node, const Value& value,
                                    const FunctionCaller& caller) const {
  EvalResult left = Absorbing(node.Children[0], value, caller);
  if (!left) {
    return left;
  }
  EvalResult right = Absorbing(node.Children[1], value, caller);
  if (!right) {
    return right;
  }
  const tokType op = std::get<tokType>(node.Value);
  switch (op) {
    case tEQ:
      return Value(ObjsEqual(*left, *right));
    case tNE:
      return Value(!ObjsEqual(*left, *right));
    case tLT:
    case tLTE:
    case tGT:
    case tGTE:
      break;
    default:
      return UnknownNode(ASTComparator);
  }
  if (!left->is_number() || !right->is_number()) {
    return Value();
  }
  const double a = left->as_number();
  const double b = right->as_number();
  switch (op) {
    case tLT:
      return Value(a < b);
    case tLTE:
      return Value(a <= b);
    case tGT:
      return Value(a > b);
    default:
      return Value(a >= b);
  }
}

}  // namespace velmora::jmespath
