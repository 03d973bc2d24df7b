#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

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

// The three optional parameters of a slice.
struct SliceParams {
  std::optional<int64_t> start, stop, step;
  bool operator==(const SliceParams&) const = default;
};

// What a node's Value holds: absent, a text (field, function name, key), an integer (index), a
// token kind (comparator), a decoded literal, or slice parameters.
using NodeValue = std::variant<std::monostate, std::string, int64_t, tokType, Value, SliceParams>;

// A syntax-tree node. Trees are built once by the parser and never changed, so sub-trees are
// shared freely (an expression reference keeps its sub-tree alive through the root's owner).
struct ASTNode {
  ASTNodeType NodeType = ASTEmpty;
  NodeValue Value;
  std::vector<ASTNode> Children;
  // Height of the tree below and including this node; the parser bounds it.
  uint32_t height = 1;

  // PrettyPrint(0).
  std::string String() const;
  // The multi-line text form: name, value line, children block, closing brace.
  std::string PrettyPrint(int indent) const;
};

}  // namespace velmora::jmespath
