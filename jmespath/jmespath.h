#pragma once

#include <expected>
#include <initializer_list>
#include <memory>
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
  // For a tree already known to be a plain path or not.
  JMESPath(std::shared_ptr<const ASTNode> ast, bool plain_path)
      : ast_(std::move(ast)), plain_path_(plain_path) {}

  std::shared_ptr<const ASTNode> ast_;
  bool plain_path_;  // only fields, indexes and the current value, chained
};

// Parses the expression; the lexer's or the parser's error is returned unchanged. A ParseError is
// an Error (so the result converts to Result<JMESPath>); its `syntax` holds the SyntaxError with
// the expression and the offset when the fault is one.
std::expected<JMESPath, ParseError> Compile(std::string_view expression);

// Compile, then Search.
Result<Value> Search(std::string_view expression, const Value& data,
                     std::initializer_list<InterpreterOption> options = {});

}  // namespace velmora::jmespath
