#include "jmespath/jmespath.h"

#include "jmespath/parser.h"

namespace velmora::jmespath {

std::expected<JMESPath, ParseError> Compile(std::string_view expression) {
  if (std::shared_ptr<const ASTNode> path = Parser::ParsePlainPath(expression)) {
    return JMESPath(std::move(path), JMESPath::Shape::kPath);
  }
  // One parser per thread: it keeps no state between parses, and is not rebuilt for each one.
  thread_local Parser parser;
  auto ast = parser.ParseGeneral(expression);
  if (!ast) {
    return std::unexpected(std::move(ast.error()));
  }
  return JMESPath(std::move(*ast), parser.kinds(), parser.nodes());
}

Result<Value> Search(std::string_view expression, const Value& data,
                     std::initializer_list<InterpreterOption> options) {
  auto compiled = Compile(expression);
  if (!compiled) {
    return Fail(compiled.error());
  }
  return compiled->Search(data, options);
}

}  // namespace velmora::jmespath
