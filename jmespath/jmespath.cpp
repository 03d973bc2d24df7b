#include "jmespath/jmespath.h"

#include <span>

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

namespace {

const Value kNull;

// A field of the value; nullptr when it is missing, with the key in `missing`.
inline const Value* FieldOf(const ASTNode& field, const Value& value, const std::string** missing) {
  if (!value.is_object()) {
    return &kNull;
  }
  const std::string& key = *std::get_if<std::string>(&field.Value);
  const Value* member = value.as_object().Find(key);
  if (member == nullptr) {
    *missing = &key;
  }
  return member;
}

// A plain path; nullptr for a missing key, with the key in `missing`. A field by itself, the
// commonest, is looked up without the walk's set-up.
const Value* Follow(const ASTNode& path, const Value& value, const std::string** missing) {
  if (path.NodeType != ASTField) {
    const Borrowed b = FollowPath(path, value);
    *missing = b.key;
    return b.value;
  }
  return FieldOf(path, value, missing);
}

}  // namespace

// As the evaluator takes them: a missing key on the left reads as null, and so does one on the
// right of "||"; on the right of "&&" it is the result's missing key. Here, apart from the
// evaluator, so that the look-ups inlined into it do not change how the evaluator's own are
// compiled.
Result<Value> JMESPath::SearchEither(const Value& data) const {
  const ASTNode& node = *ast_;
  const bool either = shape_ == Shape::kPathOr;
  const std::string* missing = nullptr;
  const Value* left = Follow(node.Children[0], data, &missing);
  if (left == nullptr) {
    left = &kNull;
  }
  if (IsFalse(*left) != either) {
    return *left;
  }
  if (const Value* right = Follow(node.Children[1], data, &missing)) {
    return *right;
  }
  if (either) {
    return Value();
  }
  return Fail(NotFoundError(*missing));
}

Result<Value> JMESPath::SearchTwoFields(const Value& data) const {
  const ASTNode& node = *ast_;
  const std::string* missing = nullptr;
  const Value* v = FieldOf(node.Children[0], data, &missing);
  if (v != nullptr) {
    v = FieldOf(node.Children[1], *v, &missing);
  }
  if (v == nullptr) {
    return Fail(NotFoundError(*missing));
  }
  return *v;
}

JMESPath::FieldChain JMESPath::LongChainOf(const ASTNode& root, uint32_t& count) {
  // The fields hang from the left of the tree: counted on the way down, stored from the last.
  uint32_t n = 1;
  const ASTNode* node = &root;
  for (; node->NodeType == ASTSubexpression; node = &node->Children[0], ++n) {
    if (node->Children[1].NodeType != ASTField ||
        !std::holds_alternative<std::string>(node->Children[1].Value)) {
      return nullptr;
    }
  }
  if (node->NodeType != ASTField || !std::holds_alternative<std::string>(node->Value) || n < 3) {
    return nullptr;
  }
  auto keys = std::make_shared<const std::string*[]>(n);
  node = &root;
  for (uint32_t i = n - 1; i > 0; --i, node = &node->Children[0]) {
    keys[i] = std::get_if<std::string>(&node->Children[1].Value);
  }
  keys[0] = std::get_if<std::string>(&node->Value);
  count = n;
  return keys;
}

// As the walk of the tree takes a path: a field of anything but an object is null, and so is every
// field after it; a missing key is the search's error.
Result<Value> JMESPath::SearchFields(const Value& data) const {
  const Value* v = &data;
  for (const std::string* key : std::span(fields_.get(), field_count_)) {
    if (!v->is_object()) {
      return Value();
    }
    v = v->as_object().Find(*key);
    if (v == nullptr) {
      return Fail(NotFoundError(*key));
    }
  }
  return *v;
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
