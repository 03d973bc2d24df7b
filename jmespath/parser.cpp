#include "jmespath/parser.h"

#include <array>
#include <charconv>

#include "jmespath/json.h"

namespace velmora::jmespath {
namespace {

constexpr std::array<int, kTokTypeCount> kBindingPower = [] {
  std::array<int, kTokTypeCount> p{};
  p[tPipe] = 1;
  p[tOr] = 2;
  p[tAnd] = 3;
  p[tEQ] = p[tLT] = p[tLTE] = p[tGT] = p[tGTE] = p[tNE] = 5;
  p[tFlatten] = 9;
  p[tStar] = 20;
  p[tFilter] = 21;
  p[tDot] = 40;
  p[tNot] = 45;
  p[tLbrace] = 50;
  p[tLbracket] = 55;
  p[tLparen] = 60;
  return p;
}();

// Moves the nodes into a child list; an initializer list would copy whole sub-trees.
template <class... Nodes>
std::vector<ASTNode> Kids(Nodes&&... nodes) {
  std::vector<ASTNode> children;
  children.reserve(sizeof...(nodes));
  (children.push_back(std::move(nodes)), ...);
  return children;
}

// A projection takes a right-hand side only from tokens at least this strong.
constexpr int kProjectionStop = 10;

std::expected<int64_t, ParseError> ToInt(const token& tok) {
  int64_t value = 0;
  const char* first = tok.value.data();
  const char* last = first + tok.value.size();
  auto [ptr, ec] = std::from_chars(first, last, value);
  if (ec == std::errc::result_out_of_range) {
    return std::unexpected(
        ParseError::Plain(Error("invalid integer \"" + tok.value + "\": out of the 64-bit range")));
  }
  if (ec != std::errc() || ptr != last) {
    return std::unexpected(
        ParseError::Plain(Error("invalid integer \"" + tok.value + "\": not a decimal number")));
  }
  return value;
}

}  // namespace

ASTNode MakeNode(ASTNodeType type, NodeValue&& value, std::vector<ASTNode>&& children) {
  ASTNode node{type, std::move(value), std::move(children)};
  for (const ASTNode& child : node.Children) {
    node.height = std::max(node.height, child.height + 1);
  }
  return node;
}

bool Parser::Fail(ParseError err) {
  error_ = std::move(err);
  return false;
}

bool Parser::FailSyntax(std::string msg, int64_t offset) {
  return Fail(ParseError::Syntax(std::move(msg), expression_, offset));
}

std::expected<std::shared_ptr<const ASTNode>, ParseError> Parser::Parse(
    std::string_view expression) {
  expression_ = expression;
  index_ = 0;
  depth_ = 0;
  error_.reset();
  Lexer lexer;
  auto tokens = lexer.tokenize(expression);
  if (!tokens) {
    return std::unexpected(std::move(tokens.error()));
  }
  tokens_ = std::move(*tokens);
  auto root = std::make_shared<ASTNode>();
  if (!parseExpression(0, *root)) {
    return std::unexpected(std::move(*error_));
  }
  if (current().tokenType != tEOF) {
    FailSyntax("Unexpected token at the end of the expression: " + String(current().tokenType),
               current().position);
    return std::unexpected(std::move(*error_));
  }
  return root;
}

bool Parser::parseExpression(int bindingPower, ASTNode& out) {
  if (++depth_ > kMaxNesting) {
    return FailSyntax("Expression nests too deeply", current().position);
  }
  const token& tok = current();
  advance();
  if (!nud(tok, out)) {
    return false;
  }
  while (kBindingPower[current().tokenType] > bindingPower) {
    if (out.height > kMaxNesting) {
      break;
    }
    const tokType kind = current().tokenType;
    advance();
    if (!led(kind, out)) {
      return false;
    }
  }
  --depth_;
  if (out.height > kMaxNesting) {
    return FailSyntax("Expression nests too deeply", current().position);
  }
  return true;
}

bool Parser::nud(const token& tok, ASTNode& out) {
  switch (tok.tokenType) {
    case tStar: {
      ASTNode right;
      if (current().tokenType == tRbracket) {
        right = MakeNode(ASTIdentity);
      } else if (!parseProjectionRHS(kBindingPower[tStar], right)) {
        return false;
      }
      out = MakeNode(ASTValueProjection, {}, Kids(MakeNode(ASTIdentity), std::move(right)));
      return true;
    }
    case tFilter:
      out = MakeNode(ASTIdentity);
      return parseFilter(out);
    case tFlatten: {
      ASTNode right;
      if (!parseProjectionRHS(kBindingPower[tFlatten], right)) {
        return false;
      }
      out = MakeNode(ASTProjection, {},
                     Kids(MakeNode(ASTFlatten, {}, Kids(MakeNode(ASTIdentity))), std::move(right)));
      return true;
    }
    case tLparen:
      return parseExpression(0, out) && match(tRparen);
    case tLbracket: {
      const tokType kind = current().tokenType;
      if (kind == tNumber || kind == tColon) {
        ASTNode right;
        if (!parseIndexExpression(right)) {
          return false;
        }
        out = MakeNode(ASTIdentity);
        return projectIfSlice(out, std::move(right));
      }
      if (kind == tStar && lookahead(1).tokenType == tRbracket) {
        advance();
        advance();
        ASTNode right;
        if (!parseProjectionRHS(kBindingPower[tStar], right)) {
          return false;
        }
        out = MakeNode(ASTProjection, {}, Kids(MakeNode(ASTIdentity), std::move(right)));
        return true;
      }
      return parseMultiSelectList(out);
    }
    case tLbrace:
      return parseMultiSelectHash(out);
    case tUnquotedIdentifier:
      out = MakeNode(ASTField, tok.value);
      return true;
    case tQuotedIdentifier:
      if (current().tokenType == tLparen) {
        return FailSyntax("Can't have quoted identifier as function Name.", tok.position);
      }
      out = MakeNode(ASTField, tok.value);
      return true;
    case tJSONLiteral: {
      Result<Value> literal = ParseJSON(tok.value);
      if (!literal) {
        return Fail(ParseError::Plain(literal.error()));
      }
      out = MakeNode(ASTLiteral, std::move(*literal));
      return true;
    }
    case tStringLiteral:
      out = MakeNode(ASTLiteral, Value(tok.value));
      return true;
    case tCurrent:
      out = MakeNode(ASTCurrentNode);
      return true;
    case tExpref:
    case tNot: {
      ASTNode child;
      if (!parseExpression(kBindingPower[tok.tokenType], child)) {
        return false;
      }
      out = MakeNode(tok.tokenType == tExpref ? ASTExpRef : ASTNotExpression, {},
                     Kids(std::move(child)));
      return true;
    }
    case tEOF:
      return FailSyntax("Incomplete expression", tok.position);
    default:
      return FailSyntax("Invalid token: " + String(tok.tokenType), tok.position);
  }
}

bool Parser::led(tokType kind, ASTNode& left) {
  ASTNode right;
  switch (kind) {
    case tDot:
      if (current().tokenType == tStar) {
        advance();
        if (!parseProjectionRHS(kBindingPower[tDot], right)) {
          return false;
        }
        left = MakeNode(ASTValueProjection, {}, Kids(std::move(left), std::move(right)));
        return true;
      }
      if (!parseDotRHS(kBindingPower[tDot], right)) {
        return false;
      }
      left = MakeNode(ASTSubexpression, {}, Kids(std::move(left), std::move(right)));
      return true;
    case tFilter:
      return parseFilter(left);
    case tFlatten:
      if (!parseProjectionRHS(kBindingPower[tFlatten], right)) {
        return false;
      }
      left = MakeNode(ASTProjection, {},
                      Kids(MakeNode(ASTFlatten, {}, Kids(std::move(left))), std::move(right)));
      return true;
    case tLparen:
      return parseFunctionCall(left);
    case tLbracket: {
      const tokType next = current().tokenType;
      if (next == tNumber || next == tColon) {
        return parseIndexExpression(right) && projectIfSlice(left, std::move(right));
      }
      if (!match(tStar) || !match(tRbracket) || !parseProjectionRHS(kBindingPower[tStar], right)) {
        return false;
      }
      left = MakeNode(ASTProjection, {}, Kids(std::move(left), std::move(right)));
      return true;
    }
    case tOr:
    case tPipe:
    case tAnd:
    case tLT:
    case tLTE:
    case tGT:
    case tGTE:
    case tEQ:
    case tNE: {
      if (!parseExpression(kBindingPower[kind], right)) {
        return false;
      }
      if (kind == tOr) {
        left = MakeNode(ASTOrExpression, {}, Kids(std::move(left), std::move(right)));
      } else if (kind == tPipe) {
        left = MakeNode(ASTPipe, {}, Kids(std::move(left), std::move(right)));
      } else if (kind == tAnd) {
        left = MakeNode(ASTAndExpression, {}, Kids(std::move(left), std::move(right)));
      } else {
        left = MakeNode(ASTComparator, kind, Kids(std::move(left), std::move(right)));
      }
      return true;
    }
    default:
      return FailSyntax("Unexpected token: " + String(kind), current().position);
  }
}

bool Parser::parseFunctionCall(ASTNode& left) {
  std::vector<ASTNode> args;
  while (current().tokenType != tRparen) {
    ASTNode arg;
    if (!parseExpression(0, arg)) {
      return false;
    }
    if (current().tokenType == tComma) {
      advance();
    }
    args.push_back(std::move(arg));
  }
  if (!match(tRparen)) {
    return false;
  }
  // The name is the left node's value; a literal whose value is a text (a raw string or a JSON
  // string) names the function by that text.
  NodeValue name = std::move(left.Value);
  if (const auto* literal = std::get_if<Value>(&name); literal && literal->is_string()) {
    std::string text = literal->as_string();
    name = std::move(text);
  }
  left = MakeNode(ASTFunctionExpression, std::move(name), std::move(args));
  return true;
}

bool Parser::match(tokType kind) {
  if (current().tokenType == kind) {
    advance();
    return true;
  }
  return FailSyntax("Expected " + String(kind) + ", received: " + String(current().tokenType),
                    current().position);
}

bool Parser::parseIndexExpression(ASTNode& out) {
  if (current().tokenType == tColon || lookahead(1).tokenType == tColon) {
    return parseSliceExpression(out);
  }
  auto index = ToInt(current());
  if (!index) {
    return Fail(std::move(index.error()));
  }
  advance();
  if (!match(tRbracket)) {
    return false;
  }
  out = MakeNode(ASTIndex, *index);
  return true;
}

bool Parser::parseSliceExpression(ASTNode& out) {
  std::array<std::optional<int64_t>, 3> parts;
  size_t slot = 0;
  while (current().tokenType != tRbracket && slot < 3) {
    const token& tok = current();
    if (tok.tokenType == tColon) {
      ++slot;
    } else if (tok.tokenType == tNumber) {
      auto n = ToInt(tok);
      if (!n) {
        return Fail(std::move(n.error()));
      }
      parts[slot] = *n;
    } else {
      return FailSyntax("Expected tColon or tNumber, received: " + String(tok.tokenType),
                        tok.position);
    }
    advance();
  }
  if (!match(tRbracket)) {
    return false;
  }
  out = MakeNode(ASTSlice, SliceParams{parts[0], parts[1], parts[2]});
  return true;
}

bool Parser::projectIfSlice(ASTNode& left, ASTNode right) {
  const bool is_slice = right.NodeType == ASTSlice;
  left = MakeNode(ASTIndexExpression, {}, Kids(std::move(left), std::move(right)));
  if (!is_slice) {
    return true;
  }
  ASTNode rhs;
  if (!parseProjectionRHS(kBindingPower[tStar], rhs)) {
    return false;
  }
  left = MakeNode(ASTProjection, {}, Kids(std::move(left), std::move(rhs)));
  return true;
}

bool Parser::parseFilter(ASTNode& left) {
  ASTNode condition;
  if (!parseExpression(0, condition) || !match(tRbracket)) {
    return false;
  }
  ASTNode right;
  if (current().tokenType == tFlatten) {
    right = MakeNode(ASTIdentity);
  } else if (!parseProjectionRHS(kBindingPower[tFilter], right)) {
    return false;
  }
  left = MakeNode(ASTFilterProjection, {},
                  Kids(std::move(left), std::move(right), std::move(condition)));
  return true;
}

bool Parser::parseDotRHS(int bindingPower, ASTNode& out) {
  switch (current().tokenType) {
    case tQuotedIdentifier:
    case tUnquotedIdentifier:
    case tStar:
      return parseExpression(bindingPower, out);
    case tLbracket:
      advance();
      return parseMultiSelectList(out);
    case tLbrace:
      advance();
      return parseMultiSelectHash(out);
    default:
      return FailSyntax("Expected identifier, lbracket, or lbrace", current().position);
  }
}

bool Parser::parseProjectionRHS(int bindingPower, ASTNode& out) {
  const tokType kind = current().tokenType;
  if (kBindingPower[kind] < kProjectionStop) {
    out = MakeNode(ASTIdentity);
    return true;
  }
  if (kind == tLbracket || kind == tFilter) {
    return parseExpression(bindingPower, out);
  }
  if (kind == tDot) {
    advance();
    return parseDotRHS(bindingPower, out);
  }
  return FailSyntax("Error", current().position);
}

bool Parser::parseMultiSelectList(ASTNode& out) {
  std::vector<ASTNode> items;
  for (;;) {
    ASTNode item;
    if (!parseExpression(0, item)) {
      return false;
    }
    items.push_back(std::move(item));
    if (current().tokenType == tRbracket) {
      advance();
      out = MakeNode(ASTMultiSelectList, {}, std::move(items));
      return true;
    }
    if (!match(tComma)) {
      return false;
    }
  }
}

bool Parser::parseMultiSelectHash(ASTNode& out) {
  std::vector<ASTNode> pairs;
  for (;;) {
    const token& key = current();
    if (key.tokenType != tUnquotedIdentifier && key.tokenType != tQuotedIdentifier) {
      return FailSyntax("Expected tQuotedIdentifier or tUnquotedIdentifier", key.position);
    }
    std::string name = key.value;
    advance();
    ASTNode value;
    if (!match(tColon) || !parseExpression(0, value)) {
      return false;
    }
    pairs.push_back(MakeNode(ASTKeyValPair, std::move(name), Kids(std::move(value))));
    if (current().tokenType == tComma) {
      advance();
    } else if (current().tokenType == tRbrace) {
      advance();
      out = MakeNode(ASTMultiSelectHash, {}, std::move(pairs));
      return true;
    }
  }
}

}  // namespace velmora::jmespath
