/*
 * Prints, compares and summarises syntax trees without changing them. The text form runs from
 * PrettyPrint through Print, which appends each node to a single string and has RenderValue spell
 * its value. NodesEqual walks two trees in step and leaves the values to SameValue, while KindsOf
 * folds a tree into one bit mask. The walks hold plain pointers into the caller's tree, so it must
 * stay alive and unchanged until they return.
 */
#include "jmespath/ast.h"

#include <fmt/format.h>

#include <array>
#include <vector>

#include "jmespath/format.h"
#include "jmespath/json.h"

namespace velmora::jmespath {
namespace {

// Indexed by the enumerator's number, so the order must follow ASTNodeType exactly. A missing
// entry would still compile and leave an empty name at the end.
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
    // Print leaves out the value line for an absent value, so this empty text does not reach the
    // output.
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
      // A value that ToJSON refuses falls back to FormatV, so a node still prints instead of
      // failing.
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

// Trees can be long chains, so printing walks them with a stack of its own instead of recursing.
void Print(const ASTNode& root, int indent, std::string& out) {
  struct Item {
    const ASTNode* node;  // nullptr: the closing line of a node
    int indent;
  };
  std::vector<Item> stack{{&root, indent}};
  while (!stack.empty()) {
    // Copied, not referenced: the pop and the pushes below would leave a reference dangling.
    const Item item = stack.back();
    stack.pop_back();
    const std::string pad(static_cast<size_t>(item.indent), ' ');
    if (item.node == nullptr) {
      fmt::format_to(std::back_inserter(out), "{}}}\n", pad);
      continue;
    }
    const ASTNode& node = *item.node;
    fmt::format_to(std::back_inserter(out), "{}{} {{\n", pad, String(node.NodeType));
    // A literal null prints like a node without a value, although SameValue tells the two apart.
    const bool absent =
        std::holds_alternative<std::monostate>(node.Value) ||
        (std::holds_alternative<Value>(node.Value) && std::get<Value>(node.Value).is_null());
    if (!absent) {
      fmt::format_to(std::back_inserter(out), "{}  value: {}\n", pad, RenderValue(node.Value));
    }
    // Pushed before the children, so it comes off the stack only after all their subtrees are
    // printed.
    stack.push_back({nullptr, item.indent});
    if (!node.Children.empty()) {
      fmt::format_to(std::back_inserter(out), "{}  children: {{\n", pad);
      // Pushed last to first, so that the first child is popped and printed first.
      for (size_t i = node.Children.size(); i-- > 0;) {
        stack.push_back({&node.Children[i], item.indent + 4});
      }
    }
  }
}

bool SameValue(const NodeValue& a, const NodeValue& b) {
  if (a.index() != b.index()) {
    return false;
  }
  return std::visit(
      [&](const auto& x) {
        using T = std::decay_t<decltype(x)>;
        // Cannot throw, since the index check above proved that both hold the same alternative.
        const T& y = std::get<T>(b);
        if constexpr (std::is_same_v<T, Value>) {
          return ObjsEqual(x, y);
        } else if constexpr (std::is_same_v<T, std::monostate>) {
          return true;
        } else {
          return x == y;
        }
      },
      a);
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
  std::vector<std::pair<const ASTNode*, const ASTNode*>> pending{{&a, &b}};
  while (!pending.empty()) {
    const auto [x, y] = pending.back();
    pending.pop_back();
    // Equal child counts must be established here, because the loop below indexes both child lists
    // with one counter.
    if (x->NodeType != y->NodeType || x->Children.size() != y->Children.size() ||
        !SameValue(x->Value, y->Value)) {
      return false;
    }
    for (size_t i = 0; i < x->Children.size(); ++i) {
      pending.emplace_back(&x->Children[i], &y->Children[i]);
    }
  }
  return true;
}

}  // namespace velmora::jmespath

namespace velmora::jmespath {

uint32_t KindsOf(const ASTNode& root) {
  // Trees may be deep (long chains), so the walk keeps its own stack.
  uint32_t kinds = 0;
  std::vector<const ASTNode*> pending{&root};
  while (!pending.empty()) {
    const ASTNode* n = pending.back();
    pending.pop_back();
    // Repeated types set the same bit again: an ASTSubexpression (20) over two ASTField (5) nodes
    // gives 0x100020.
    kinds |= KindBit(n->NodeType);
    for (const ASTNode& child : n->Children) {
      pending.push_back(&child);
    }
  }
  return kinds;
}

}  // namespace velmora::jmespath
