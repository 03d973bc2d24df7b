#pragma once

#include <expected>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "jmespath/ast.h"
#include "jmespath/lexer.h"

namespace velmora::jmespath {

// Deepest nesting the parser accepts, both of its own recursion and of the tree it builds, so
// that neither parsing nor evaluating a hostile expression can exhaust the stack.
inline constexpr int kMaxNesting = 256;

// A Pratt parser. One Parser serves one parse at a time.
class Parser {
 public:
  // The syntax tree of the expression, or the first fault: a SyntaxError, the JSON reader's error
  // for a literal or quoted identifier, or the integer conversion's error for an index or slice.
  std::expected<std::shared_ptr<const ASTNode>, ParseError> Parse(std::string_view expression);

 private:
  // Each step builds into `out` (or rewrites `left`) and returns false after recording the fault.
  bool parseExpression(int bindingPower, ASTNode& out);
  bool nud(const token& tok, ASTNode& out);
  bool led(tokType kind, ASTNode& left);
  bool match(tokType kind);
  bool parseIndexExpression(ASTNode& out);
  bool parseSliceExpression(ASTNode& out);
  bool parseMultiSelectList(ASTNode& out);
  bool parseMultiSelectHash(ASTNode& out);
  bool projectIfSlice(ASTNode& left, ASTNode right);
  bool parseFilter(ASTNode& left);
  bool parseDotRHS(int bindingPower, ASTNode& out);
  bool parseProjectionRHS(int bindingPower, ASTNode& out);
  bool parseFunctionCall(ASTNode& left);
  bool Fail(ParseError err);
  bool FailSyntax(std::string msg, int64_t offset);

  const token& current() const { return tokens_[index_]; }
  const token& lookahead(size_t n) const {
    return tokens_[std::min(index_ + n, tokens_.size() - 1)];
  }
  void advance() {
    if (index_ + 1 < tokens_.size()) {
      ++index_;
    }
  }
  std::string_view expression_;
  std::vector<token> tokens_;
  size_t index_ = 0;
  int depth_ = 0;
  std::optional<ParseError> error_;
};

// Builds a node and records its height.
ASTNode MakeNode(ASTNodeType type, NodeValue&& value = {}, std::vector<ASTNode>&& children = {});

}  // namespace velmora::jmespath
