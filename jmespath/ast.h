#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <variant>

#include "jmespath/lexer.h"
#include "jmespath/value.h"

namespace velmora::jmespath {

enum ASTNodeType : uint8_t {
  ASTEmpty = 0,
  ASTComparator,
  ASTCurrentNode,
  ASTExpRef,
  ASTFunctionExpression,
  ASTField,
  ASTFilterProjection,
  ASTFlatten,
  ASTIdentity,
  ASTIndex,
  ASTIndexExpression,
  ASTKeyValPair,
  ASTLiteral,
  ASTMultiSelectHash,
  ASTMultiSelectList,
  ASTOrExpression,
  ASTAndExpression,
  ASTNotExpression,
  ASTPipe,
  ASTProjection,
  ASTSubexpression,
  ASTSlice,
  ASTValueProjection,
};
inline constexpr int kASTNodeTypeCount = 23;

// The kind's name ("ASTField"); "ASTNodeType(23)" for a number outside the enumeration.
std::string String(ASTNodeType t);

// A node type as one bit of a set of types (bit 31 for a value outside the enumeration).
constexpr uint32_t KindBit(ASTNodeType t) {
  return static_cast<int>(t) < kASTNodeTypeCount ? uint32_t{1} << t : uint32_t{1} << 31;
}

// The three optional parameters of a slice.
struct SliceParams {
  std::optional<int64_t> start, stop, step;
  bool operator==(const SliceParams&) const = default;
};

// What a node's Value holds: absent, a text (field, function name, key), an integer (index), a
// token kind (comparator), a decoded literal, or slice parameters.
using NodeValue = std::variant<std::monostate, std::string, int64_t, tokType, Value, SliceParams>;

// A syntax-tree node. The parser lays out all nodes of one tree in one block, each node's children
// side by side in it, and hands out the root with shared ownership of the whole block. Trees never
// change afterwards, so sub-trees are shared freely (an expression reference keeps its sub-tree
// alive through the owner of the block).
struct ASTNode {
  ASTNodeType NodeType = ASTEmpty;
  NodeValue Value;
  std::span<const ASTNode> Children;

  // PrettyPrint(0).
  std::string String() const;
  // The multi-line text form: name, value line, children block, closing brace.
  std::string PrettyPrint(int indent) const;
};

// The set of node types (KindBit) that occur in the tree.
uint32_t KindsOf(const ASTNode& root);

}  // namespace velmora::jmespath
