#include "jmespath/ast.h"

#include <fmt/format.h>

#include <array>

#include "jmespath/format.h"
#include "jmespath/json.h"

namespace velmora::jmespath {
namespace {

constexpr std::array<std::string_view, kASTNodeTypeCount> kNodeNames = {
    "ASTEmpty",
    "ASTComparator",
    "ASTCurrentNode",
    "ASTExpRef",
    "ASTFunctionExpression",
    "ASTField",
    "ASTFilterProjection",
    "ASTFlatten",
    "ASTIdentity",
    "ASTIndex",
    "ASTIndexExpression",
    "ASTKeyValPair",
    "ASTLiteral",
    "ASTMultiSelectHash",
    "ASTMultiSelectList",
    "ASTOrExpression",
    "ASTAndExpression",
    "ASTNotExpression",
    "ASTPipe",
    "ASTProjection",
    "ASTSubexpression",
    "ASTSlice",
    "ASTValueProjection",
};

void AppendOptional(std::string& out, const std::optional<int64_t>& v) {
  out += v ? std::to_string(*v) : "nil";
}

// The source-literal form of a node value (token kinds are written by name by the caller).
std::string RenderValue(const NodeValue& value) {
  struct Visitor {
    std::string operator()(std::monostate) const { return ""; }
    std::string operator()(const std::string& s) const { return QuoteString(s); }
    std::string operator()(int64_t i) const { return std::to_string(i); }
    std::string operator()(tokType t) const { return String(t); }
    std::string operator()(const jmespath::Value& v) const {
      if (v.is_string()) {
        return QuoteString(v.as_string());
      }
      if (v.is_number()) {
        return FormatG(v.as_number());
      }
      Result<std::string> json = ToJSON(v);
      return json ? *json : FormatV(v);
    }
    std::string operator()(const SliceParams& s) const {
      std::string out = "slice(";
      AppendOptional(out, s.start);
      out += ", ";
      AppendOptional(out, s.stop);
      out += ", ";
      AppendOptional(out, s.step);
      out += ")";
      return out;
    }
  };
  return std::visit(Visitor{}, value);
}

void Print(const ASTNode& node, int indent, std::string& out) {
  const std::string pad(static_cast<size_t>(indent), ' ');
  fmt::format_to(std::back_inserter(out), "{}{} {{\n", pad, String(node.NodeType));
  const bool absent =
      std::holds_alternative<std::monostate>(node.Value) ||
      (std::holds_alternative<Value>(node.Value) && std::get<Value>(node.Value).is_null());
  if (!absent) {
    fmt::format_to(std::back_inserter(out), "{}  value: {}\n", pad, RenderValue(node.Value));
  }
  if (!node.Children.empty()) {
    fmt::format_to(std::back_inserter(out), "{}  children: {{\n", pad);
    for (const ASTNode& child : node.Children) {
      Print(child, indent + 4, out);
    }
  }
  fmt::format_to(std::back_inserter(out), "{}}}\n", pad);
}

}  // namespace

std::string String(ASTNodeType t) {
  if (static_cast<int>(t) < kASTNodeTypeCount) {
    return std::string(kNodeNames[t]);
  }
  return "ASTNodeType(" + std::to_string(static_cast<int>(t)) + ")";
}

std::string ASTNode::String() const { return PrettyPrint(0); }

std::string ASTNode::PrettyPrint(int indent) const {
  std::string out;
  Print(*this, indent, out);
  return out;
}

bool NodesEqual(const ASTNode& a, const ASTNode& b) {
  if (a.NodeType != b.NodeType || a.Children.size() != b.Children.size()) {
    return false;
  }
  if (a.Value.index() != b.Value.index()) {
    return false;
  }
  const bool same_value = std::visit(
      [&](const auto& x) {
        using T = std::decay_t<decltype(x)>;
        const T& y = std::get<T>(b.Value);
        if constexpr (std::is_same_v<T, Value>) {
          return ObjsEqual(x, y);
        } else if constexpr (std::is_same_v<T, std::monostate>) {
          return true;
        } else {
          return x == y;
        }
      },
      a.Value);
  if (!same_value) {
    return false;
  }
  for (size_t i = 0; i < a.Children.size(); ++i) {
    if (!NodesEqual(a.Children[i], b.Children[i])) {
      return false;
    }
  }
  return true;
}

}  // namespace velmora::jmespath
