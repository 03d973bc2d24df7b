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

ASTNode MakeNode(ASTNodeType type, NodeValue value, std::vector<ASTNode> children) {
  ASTNode node{type, std::move(value), std::move(children)};
  for (const ASTNode& child : node.Children) {
    node.height = std::max(node.height, child.height + 1);
  }
  return node;
}

ParseError Parser::Syntax(std::string msg, int64_t offset) const {
  return ParseError::Syntax(std::move(msg), expression_, offset);
}

std::expected<std::shared_ptr<const ASTNode>, ParseError> Parser::Parse(
    std::string_view expression) {
  expression_ = expression;
  index_ = 0;
  depth_ = 0;
  Lexer lexer;
  auto tokens = lexer.tokenize(expression);
  if (!tokens) {
    return std::unexpected(std::move(tokens.error()));
  }
  tokens_ = std::move(*tokens);
  NodeResult root = parseExpression(0);
  if (!root) {
    return std::unexpected(std::move(root.error()));
  }
  if (current().tokenType != tEOF) {
    return std::unexpected(
        Syntax("Unexpected token at the end of the expression: " + String(current().tokenType),
               current().position));
  }
  return std::make_shared<const ASTNode>(std::move(*root));
}

Parser::NodeResult Parser::parseExpression(int bindingPower) {
  if (++depth_ > kMaxNesting) {
    return std::unexpected(Syntax("Expression nests too deeply", current().position));
  }
  const token& tok = current();
  advance();
  NodeResult left = nud(tok);
  while (left && kBindingPower[current().tokenType] > bindingPower) {
    if (left->height > kMaxNesting) {
      break;
    }
    const tokType kind = current().tokenType;
    advance();
    left = led(kind, std::move(*left));
  }
  --depth_;
  if (left && left->height > kMaxNesting) {
    return std::unexpected(Syntax("Expression nests too deeply", current().position));
  }
  return left;
}

Parser::NodeResult Parser::nud(const token& tok) {
  switch (tok.tokenType) {
    case tStar: {
      if (current().tokenType == tRbracket) {
        return MakeNode(ASTValueProjection, {}, {MakeNode(ASTIdentity), MakeNode(ASTIdentity)});
      }
      NodeResult right = parseProjectionRHS(kBindingPower[tStar]);
      if (!right) {
        return right;
      }
      return MakeNode(ASTValueProjection, {}, {MakeNode(ASTIdentity), std::move(*right)});
    }
    case tFilter:
      return parseFilter(MakeNode(ASTIdentity));
    case tFlatten: {
      NodeResult right = parseProjectionRHS(kBindingPower[tFlatten]);
      if (!right) {
        return right;
      }
      return MakeNode(ASTProjection, {},
                      {MakeNode(ASTFlatten, {}, {MakeNode(ASTIdentity)}), std::move(*right)});
    }
    case tLparen: {
      NodeResult inner = parseExpression(0);
      if (!inner) {
        return inner;
      }
      if (auto m = match(tRparen); !m) {
        return std::unexpected(std::move(m.error()));
      }
      return inner;
    }
    case tLbracket: {
      const tokType kind = current().tokenType;
      if (kind == tNumber || kind == tColon) {
        NodeResult right = parseIndexExpression();
        if (!right) {
          return right;
        }
        return projectIfSlice(MakeNode(ASTIdentity), std::move(*right));
      }
      if (kind == tStar && lookahead(1).tokenType == tRbracket) {
        advance();
        advance();
        NodeResult right = parseProjectionRHS(kBindingPower[tStar]);
        if (!right) {
          return right;
        }
        return MakeNode(ASTProjection, {}, {MakeNode(ASTIdentity), std::move(*right)});
      }
      return parseMultiSelectList();
    }
    case tLbrace:
      return parseMultiSelectHash();
    case tUnquotedIdentifier:
      return MakeNode(ASTField, tok.value);
    case tQuotedIdentifier:
      if (current().tokenType == tLparen) {
        return std::unexpected(
            Syntax("Can't have quoted identifier as function Name.", tok.position));
      }
      return MakeNode(ASTField, tok.value);
    case tJSONLiteral: {
      Result<Value> literal = ParseJSON(tok.value);
      if (!literal) {
        return std::unexpected(ParseError::Plain(literal.error()));
      }
      return MakeNode(ASTLiteral, std::move(*literal));
    }
    case tStringLiteral:
      return MakeNode(ASTLiteral, Value(tok.value));
    case tCurrent:
      return MakeNode(ASTCurrentNode);
    case tExpref: {
      NodeResult child = parseExpression(kBindingPower[tExpref]);
      if (!child) {
        return child;
      }
      return MakeNode(ASTExpRef, {}, {std::move(*child)});
    }
    case tNot: {
      NodeResult child = parseExpression(kBindingPower[tNot]);
      if (!child) {
        return child;
      }
      return MakeNode(ASTNotExpression, {}, {std::move(*child)});
    }
    case tEOF:
      return std::unexpected(Syntax("Incomplete expression", tok.position));
    default:
      return std::unexpected(Syntax("Invalid token: " + String(tok.tokenType), tok.position));
  }
}

Parser::NodeResult Parser::led(tokType kind, ASTNode left) {
  switch (kind) {
    case tDot: {
      if (current().tokenType == tStar) {
        advance();
        NodeResult right = parseProjectionRHS(kBindingPower[tDot]);
        if (!right) {
          return right;
        }
        return MakeNode(ASTValueProjection, {}, {std::move(left), std::move(*right)});
      }
      NodeResult right = parseDotRHS(kBindingPower[tDot]);
      if (!right) {
        return right;
      }
      return MakeNode(ASTSubexpression, {}, {std::move(left), std::move(*right)});
    }
    case tFilter:
      return parseFilter(std::move(left));
    case tFlatten: {
      NodeResult right = parseProjectionRHS(kBindingPower[tFlatten]);
      if (!right) {
        return right;
      }
      return MakeNode(ASTProjection, {},
                      {MakeNode(ASTFlatten, {}, {std::move(left)}), std::move(*right)});
    }
    case tLparen:
      return parseFunctionCall(std::move(left));
    case tLbracket: {
      const tokType next = current().tokenType;
      if (next == tNumber || next == tColon) {
        NodeResult right = parseIndexExpression();
        if (!right) {
          return right;
        }
        return projectIfSlice(std::move(left), std::move(*right));
      }
      if (auto m = match(tStar); !m) {
        return std::unexpected(std::move(m.error()));
      }
      if (auto m = match(tRbracket); !m) {
        return std::unexpected(std::move(m.error()));
      }
      NodeResult right = parseProjectionRHS(kBindingPower[tStar]);
      if (!right) {
        return right;
      }
      return MakeNode(ASTProjection, {}, {std::move(left), std::move(*right)});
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
      NodeResult right = parseExpression(kBindingPower[kind]);
      if (!right) {
        return right;
      }
      if (kind == tOr) {
        return MakeNode(ASTOrExpression, {}, {std::move(left), std::move(*right)});
      }
      if (kind == tPipe) {
        return MakeNode(ASTPipe, {}, {std::move(left), std::move(*right)});
      }
      if (kind == tAnd) {
        return MakeNode(ASTAndExpression, {}, {std::move(left), std::move(*right)});
      }
      return MakeNode(ASTComparator, kind, {std::move(left), std::move(*right)});
    }
    default:
      return std::unexpected(Syntax("Unexpected token: " + String(kind), current().position));
  }
}

Parser::NodeResult Parser::parseFunctionCall(ASTNode left) {
  std::vector<ASTNode> args;
  while (current().tokenType != tRparen) {
    NodeResult arg = parseExpression(0);
    if (!arg) {
      return arg;
    }
    if (current().tokenType == tComma) {
      advance();
    }
    args.push_back(std::move(*arg));
  }
  if (auto m = match(tRparen); !m) {
    return std::unexpected(std::move(m.error()));
  }
  return MakeNode(ASTFunctionExpression, std::move(left.Value), std::move(args));
}

std::expected<void, ParseError> Parser::match(tokType kind) {
  if (current().tokenType == kind) {
    advance();
    return {};
  }
  return std::unexpected(
      Syntax("Expected " + String(kind) + ", received: " + String(current().tokenType),
             current().position));
}

Parser::NodeResult Parser::parseIndexExpression() {
  if (current().tokenType == tColon || lookahead(1).tokenType == tColon) {
    return parseSliceExpression();
  }
  auto index = ToInt(current());
  if (!index) {
    return std::unexpected(std::move(index.error()));
  }
  advance();
  if (auto m = match(tRbracket); !m) {
    return std::unexpected(std::move(m.error()));
  }
  return MakeNode(ASTIndex, *index);
}

Parser::NodeResult Parser::parseSliceExpression() {
  std::array<std::optional<int64_t>, 3> parts;
  size_t slot = 0;
  while (current().tokenType != tRbracket && slot < 3) {
    const token& tok = current();
    if (tok.tokenType == tColon) {
      ++slot;
    } else if (tok.tokenType == tNumber) {
      auto n = ToInt(tok);
      if (!n) {
        return std::unexpected(std::move(n.error()));
      }
      parts[slot] = *n;
    } else {
      return std::unexpected(
          Syntax("Expected tColon or tNumber, received: " + String(tok.tokenType), tok.position));
    }
    advance();
  }
  if (auto m = match(tRbracket); !m) {
    return std::unexpected(std::move(m.error()));
  }
  return MakeNode(ASTSlice, SliceParams{parts[0], parts[1], parts[2]});
}

Parser::NodeResult Parser::projectIfSlice(ASTNode left, ASTNode right) {
  const bool is_slice = right.NodeType == ASTSlice;
  ASTNode index = MakeNode(ASTIndexExpression, {}, {std::move(left), std::move(right)});
  if (!is_slice) {
    return index;
  }
  NodeResult rhs = parseProjectionRHS(kBindingPower[tStar]);
  if (!rhs) {
    return rhs;
  }
  return MakeNode(ASTProjection, {}, {std::move(index), std::move(*rhs)});
}

Parser::NodeResult Parser::parseFilter(ASTNode left) {
  NodeResult condition = parseExpression(0);
  if (!condition) {
    return condition;
  }
  if (auto m = match(tRbracket); !m) {
    return std::unexpected(std::move(m.error()));
  }
  ASTNode right;
  if (current().tokenType == tFlatten) {
    right = MakeNode(ASTIdentity);
  } else {
    NodeResult rhs = parseProjectionRHS(kBindingPower[tFilter]);
    if (!rhs) {
      return rhs;
    }
    right = std::move(*rhs);
  }
  return MakeNode(ASTFilterProjection, {},
                  {std::move(left), std::move(right), std::move(*condition)});
}

Parser::NodeResult Parser::parseDotRHS(int bindingPower) {
  switch (current().tokenType) {
    case tQuotedIdentifier:
    case tUnquotedIdentifier:
    case tStar:
      return parseExpression(bindingPower);
    case tLbracket:
      advance();
      return parseMultiSelectList();
    case tLbrace:
      advance();
      return parseMultiSelectHash();
    default:
      return std::unexpected(
          Syntax("Expected identifier, lbracket, or lbrace", current().position));
  }
}

Parser::NodeResult Parser::parseProjectionRHS(int bindingPower) {
  const tokType kind = current().tokenType;
  if (kBindingPower[kind] < kProjectionStop) {
    return MakeNode(ASTIdentity);
  }
  if (kind == tLbracket || kind == tFilter) {
    return parseExpression(bindingPower);
  }
  if (kind == tDot) {
    advance();
    return parseDotRHS(bindingPower);
  }
  return std::unexpected(Syntax("Error", current().position));
}

Parser::NodeResult Parser::parseMultiSelectList() {
  std::vector<ASTNode> items;
  for (;;) {
    NodeResult item = parseExpression(0);
    if (!item) {
      return item;
    }
    items.push_back(std::move(*item));
    if (current().tokenType == tRbracket) {
      advance();
      return MakeNode(ASTMultiSelectList, {}, std::move(items));
    }
    if (auto m = match(tComma); !m) {
      return std::unexpected(std::move(m.error()));
    }
  }
}

Parser::NodeResult Parser::parseMultiSelectHash() {
  std::vector<ASTNode> pairs;
  for (;;) {
    const token& key = current();
    if (key.tokenType != tUnquotedIdentifier && key.tokenType != tQuotedIdentifier) {
      return std::unexpected(
          Syntax("Expected tQuotedIdentifier or tUnquotedIdentifier", key.position));
    }
    std::string name = key.value;
    advance();
    if (auto m = match(tColon); !m) {
      return std::unexpected(std::move(m.error()));
    }
    NodeResult value = parseExpression(0);
    if (!value) {
      return value;
    }
    pairs.push_back(MakeNode(ASTKeyValPair, std::move(name), {std::move(*value)}));
    if (current().tokenType == tComma) {
      advance();
    } else if (current().tokenType == tRbrace) {
      advance();
      return MakeNode(ASTMultiSelectHash, {}, std::move(pairs));
    }
  }
}

}  // namespace velmora::jmespath
