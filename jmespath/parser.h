#pragma once

#include <cstdint>
#include <expected>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "jmespath/ast.h"
#include "jmespath/lexer.h"

namespace velmora::jmespath {

// Deepest nesting the parser accepts: parentheses, brackets, braces, function arguments, prefix
// operators and projections each open one level. Chains (".a.b", "[0][1]", "a | b", "a || b",
// comparisons) add none: they are parsed in a loop and evaluated without recursion, so any length
// is fine. The bound keeps parsing and evaluating a hostile expression off the end of the stack.
inline constexpr int kMaxNesting = 256;

// A Pratt parser. One Parser serves one parse at a time.
class Parser {
 public:
  // The syntax tree of the expression, or the first fault: a SyntaxError, the JSON reader's error
  // for a literal or quoted identifier, or the integer conversion's error for an index or slice.
  std::expected<std::shared_ptr<const ASTNode>, ParseError> Parse(std::string_view expression);
  // The tree of a plain path of unquoted identifiers ("name", "metadata.labels.app"), the
  // commonest whole expression, laid out straight from the text; nullptr for any other text.
  // Parse takes this road first; it needs no parser.
  static std::shared_ptr<const ASTNode> ParsePlainPath(std::string_view text);
  // Parse without trying ParsePlainPath first, for a caller that already did.
  std::expected<std::shared_ptr<const ASTNode>, ParseError> ParseGeneral(
      std::string_view expression);
  // The node types (KindBit) of the tree that the last successful parse built.
  uint32_t kinds() const { return kinds_; }
  // How many nodes that tree has.
  size_t nodes() const { return nodes_; }

 private:
  // Nodes are first built as drafts that name their children by number; Parse then lays the
  // finished tree out in one block.
  using NodeId = uint32_t;
  static constexpr uint32_t kNoValue = UINT32_MAX;
  // 32 bytes: most nodes hold no value, so values live apart, in values_.
  struct Draft {
    ASTNodeType type;
    uint32_t value;      // index into values_, or kNoValue
    uint32_t first_kid;  // index into kids_
    uint32_t kid_count;
    // An unquoted identifier's name, in the expression's text; the finished node holds it as its
    // value (then `value` is kNoValue).
    std::string_view name;
  };
  struct Scratch;

  NodeId Make(ASTNodeType type, NodeValue&& value, std::initializer_list<NodeId> kids = {});
  // A node without a value, as most are: no value to look at.
  NodeId MakeNode(ASTNodeType type, std::initializer_list<NodeId> kids = {});
  // A node whose children are the ids pushed on pending_ since `base`; they are popped.
  NodeId MakeFromPending(ASTNodeType type, NodeValue&& value, size_t base);
  std::shared_ptr<const ASTNode> Layout(NodeId root);

  // Each step builds a node into `out` (or rewrites `left`) and returns false after recording the
  // fault.
  bool parseExpression(int bindingPower, NodeId& out);
  bool nud(const lexeme& tok, NodeId& out);
  bool led(tokType kind, NodeId& left);
  bool match(tokType kind);
  bool parseIndexExpression(NodeId& out);
  bool parseSliceExpression(NodeId& out);
  bool parseMultiSelectList(NodeId& out);
  bool parseMultiSelectHash(NodeId& out);
  bool projectIfSlice(NodeId& left, NodeId right);
  bool parseFilter(NodeId& left);
  bool parseDotRHS(int bindingPower, NodeId& out);
  // A name that nothing after it binds to (at `bindingPower`), as parseExpression would build it
  // without its rounds; false, with nothing consumed, for any other token.
  bool TakeName(int bindingPower, NodeId& out);
  bool parseProjectionRHS(int bindingPower, NodeId& out);
  bool parseFunctionCall(NodeId& left);
  bool Fail(ParseError err);
  bool FailSyntax(std::string msg, int64_t offset);

  lexeme& current() { return (*tokens_)[index_]; }
  // A token's value: its source text, or what the lexer decoded (then it may be moved out).
  std::string_view Text(const lexeme& t) const {
    if (t.text == lexeme::kNoText) {
      return expression_.substr(static_cast<size_t>(t.position), static_cast<size_t>(t.length));
    }
    return (*texts_)[t.text];
  }
  std::string& Decoded(const lexeme& t) { return (*texts_)[t.text]; }
  const lexeme& lookahead(size_t n) const {
    return (*tokens_)[std::min(index_ + n, tokens_->size() - 1)];
  }
  void advance() {
    if (index_ + 1 < tokens_->size()) {
      ++index_;
    }
  }

  std::string_view expression_;
  // Working storage, borrowed from the calling thread for one parse so that parsing allocates
  // little beyond the finished tree.
  std::vector<lexeme>* tokens_ = nullptr;
  std::vector<std::string>* texts_ = nullptr;
  std::vector<Draft>* drafts_ = nullptr;
  std::vector<NodeValue>* values_ = nullptr;
  std::vector<NodeId>* kids_ = nullptr;
  std::vector<NodeId>* pending_ = nullptr;
  std::vector<NodeId>* order_ = nullptr;
  size_t index_ = 0;
  int depth_ = 0;
  uint32_t kinds_ = 0;
  size_t nodes_ = 0;
  std::optional<ParseError> error_;
};

}  // namespace velmora::jmespath
