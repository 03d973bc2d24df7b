#pragma once

#include <cstdint>
#include <expected>
#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>

#include "jmespath/ast.h"
#include "jmespath/functions.h"
#include "jmespath/interpreter.h"
#include "jmespath/json.h"
#include "jmespath/lexer.h"
#include "jmespath/value.h"
#include "platform/base/result.h"

namespace velmora::jmespath {

// A compiled expression. It never changes after Compile, so one JMESPath may serve any number of
// concurrent searches (each with a registry that is not being filled meanwhile).
class JMESPath {
 public:
  explicit JMESPath(std::shared_ptr<const ASTNode> ast);

  // Evaluates the expression against the data. Options apply in order; without a registry the
  // default one is used.
  Result<Value> Search(const Value& data,
                       std::initializer_list<InterpreterOption> options = {}) const;

  const ASTNode& ast() const { return *ast_; }

 private:
  friend std::expected<JMESPath, ParseError> Compile(std::string_view expression);

  // What Search can do with the tree without setting up a whole evaluation.
  enum class Shape : uint8_t {
    kPath,             // only fields, indexes and the current value, chained: followed in place
    kLiteral,          // the value is in the tree
    kPathOr,           // "a || b" of two plain paths: both followed in place
    kPathAnd,          // "a && b" of two plain paths: both followed in place
    kFieldProjection,  // a projection of a field: null at once when the field holds no list
    kPointing,         // makes no new value, calls nothing and nests little: walked by one
                       // recursive function, without budget, registry or evaluator state
    kBuildsNothing,    // makes no new value and calls nothing: no budget, no registry
    kGeneral,
  };
  // `kinds` has bit t set for every node type t in the tree (see KindsOf). `parsed_nodes` is the
  // size of a tree the parser built, which it built well-formed; 0 for any other tree.
  static Shape ShapeOf(const ASTNode& root, uint32_t kinds, size_t parsed_nodes = 0);
  // Searches of Shape::kPathOr and kPathAnd, of a path of two fields, and of kPointing and
  // kBuildsNothing, apart from Search so that the short cuts taken there keep a small frame.
  // Every search but of a literal, which Search reads in place.
  Result<Value> SearchShapes(const Value& data,
                             std::initializer_list<InterpreterOption> options) const;
  [[gnu::noinline]] Result<Value> SearchEither(const Value& data) const;
  [[gnu::noinline]] Result<Value> SearchTwoFields(const Value& data) const;  // "a.b"
  [[gnu::noinline]] Result<Value> SearchFields(const Value& data) const;     // "a.b.c..."
  [[gnu::noinline]] Result<Value> SearchPointing(const Value& data) const;
  // The keys of a path of three or more fields, first to last, in one block, their count in
  // `count`; nullptr for any other tree.
  using FieldChain = std::shared_ptr<const std::string* const[]>;
  static FieldChain ChainOf(const ASTNode& root, Shape shape, uint32_t& count) {
    // Fewer than three steps, the commonest, is known from the top two nodes.
    if (shape != Shape::kPath || root.NodeType != ASTSubexpression ||
        root.Children[0].NodeType != ASTSubexpression) {
      return nullptr;
    }
    return LongChainOf(root, count);
  }
  static FieldChain LongChainOf(const ASTNode& root, uint32_t& count);
  // For a tree the parser built, whose node types and size are known.
  JMESPath(std::shared_ptr<const ASTNode> ast, uint32_t kinds, size_t nodes)
      : ast_(std::move(ast)),
        shape_(ShapeOf(*ast_, kinds, nodes)),
        fields_(ChainOf(*ast_, shape_, field_count_)) {}
  // For a tree whose shape is known.
  JMESPath(std::shared_ptr<const ASTNode> ast, Shape shape)
      : ast_(std::move(ast)), shape_(shape), fields_(ChainOf(*ast_, shape_, field_count_)) {}

  std::shared_ptr<const ASTNode> ast_;
  Shape shape_;
  uint32_t field_count_ = 0;
  // Kept apart from the tree, whose walk from its top ("a.b.c" is (a.b).c) to the first field
  // costs more than the look-ups of a long path; the pointers are into ast_.
  FieldChain fields_;
};

// A literal is copied out of the tree where Search is called, without a call and its frame; the
// other shapes cost one test more.
inline Result<Value> JMESPath::Search(const Value& data,
                                      std::initializer_list<InterpreterOption> options) const {
  if (shape_ == Shape::kLiteral) {
    return *std::get_if<Value>(&ast_->Value);
  }
  return SearchShapes(data, options);
}

// Parses the expression; the lexer's or the parser's error is returned unchanged. A ParseError is
// an Error (so the result converts to Result<JMESPath>); its `syntax` holds the SyntaxError with
// the expression and the offset when the fault is one.
std::expected<JMESPath, ParseError> Compile(std::string_view expression);

// Compile, then Search.
Result<Value> Search(std::string_view expression, const Value& data,
                     std::initializer_list<InterpreterOption> options = {});

}  // namespace velmora::jmespath
