/*
 * Cuts an expression into tokens in one pass from left to right. A loop picks a reader by the next
 * character; the reader starts with that character already consumed, moves the shared cursor past
 * its token and records it. Plain tokens are just a kind, a position and a length within the
 * expression, while quoted names and literals also have a decoded text, kept in a second list. The
 * first error ends the pass, and a successful pass ends with tEOF.
 */
#include "jmespath/lexer.h"

#include <array>
#include <cstring>

#include "jmespath/format.h"
#include "jmespath/json.h"
#include "jmespath/utf8.h"

namespace velmora::jmespath {
namespace {

// Indexed by the numeric value of the token kind, so the order must follow the enum. An entry left
// out shifts the names after it without a compile error, since the array is filled up with empty
// views.
constexpr std::array<std::string_view, kTokTypeCount> kTokNames = {
    "tUnknown",
    "tStar",
    "tDot",
    "tFilter",
    "tFlatten",
    "tLparen",
    "tRparen",
    "tLbracket",
    "tRbracket",
    "tLbrace",
    "tRbrace",
    "tOr",
    "tPipe",
    "tNumber",
    "tUnquotedIdentifier",
    "tQuotedIdentifier",
    "tComma",
    "tColon",
    "tLT",
    "tLTE",
    "tGT",
    "tGTE",
    "tEQ",
    "tNE",
    "tJSONLiteral",
    "tStringLiteral",
    "tCurrent",
    "tExpref",
    "tAnd",
    "tNot",
    "tEOF",
};

// The single-character tokens; tUnknown marks "no entry" (that kind never comes from this table).
constexpr std::array<tokType, 128> kSingleChar = [] {
  // The zero fill gives tUnknown, the first kind. '[' and operators such as '<' have no entry,
  // because the character after them decides their token.
  std::array<tokType, 128> t{};
  t['.'] = tDot;
  t['*'] = tStar;
  t[','] = tComma;
  t[':'] = tColon;
  t['{'] = tLbrace;
  t['}'] = tRbrace;
  t[']'] = tRbracket;
  t['('] = tLparen;
  t[')'] = tRparen;
  t['@'] = tCurrent;
  return t;
}();

bool IsIdentStart(char32_t c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_';
}
bool IsDigit(char32_t c) { return c >= '0' && c <= '9'; }
bool IsSpace(char32_t c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

}  // namespace

std::string String(tokType t) {
  if (static_cast<int>(t) < kTokTypeCount) {
    return std::string(kTokNames[t]);
  }
  return "tokType(" + std::to_string(static_cast<int>(t)) + ")";
}

std::string SyntaxError::Error() const { return "SyntaxError: " + msg; }

// Offset counts bytes and must not be negative, as it becomes a repeat count. Offset 2 in "foo"
// puts the caret under the last letter.
std::string SyntaxError::HighlightLocation() const {
  return Expression + "\n" + std::string(static_cast<size_t>(Offset), ' ') + "^";
}

ParseError ParseError::Syntax(std::string msg, std::string_view expression, int64_t offset) {
  SyntaxError syntax{std::move(msg), std::string(expression), offset};
  // Initialisers in braces run left to right, so Error() reads `syntax` before it is moved from.
  ParseError err{velmora::Error(syntax.Error()), std::move(syntax)};
  return err;
}

ParseError ParseError::Plain(velmora::Error err) {
  return ParseError{std::move(err), std::nullopt};
}

std::expected<std::string, velmora::Error> DecodeJSONString(std::string_view raw) {
  // Putting the quotes back lets ParseJSON do the decoding. An unescaped quote inside `raw` ends
  // the string early, and what follows it fails as trailing text.
  std::string quoted;
  quoted.reserve(raw.size() + 2);
  quoted.push_back('"');
  quoted.append(raw);
  quoted.push_back('"');
  Result<Value> v = ParseJSON(quoted);
  if (!v) {
    return std::unexpected(v.error());
  }
  if (!v->is_string()) {
    return std::unexpected(velmora::Error("invalid JSON: not a single string"));
  }
  return v->as_string();
}

ParseError Lexer::Syntax(std::string msg, int64_t offset) const {
  return ParseError::Syntax(std::move(msg), expression_, offset);
}

// last_width_ is the number of bytes this call consumed: 1 for ASCII, the sequence length
// otherwise, and 0 at the end, where the cursor stays.
char32_t Lexer::next() {
  if (current_ >= expression_.size()) {
    last_width_ = 0;
    return kEnd;
  }
  const unsigned char b = static_cast<unsigned char>(expression_[current_]);
  if (b < 0x80) {
    last_width_ = 1;
    ++current_;
    return b;
  }
  char32_t r;
  last_width_ = DecodeRune(expression_, current_, r);
  current_ += last_width_;
  return r;
}

std::expected<std::vector<token>, ParseError> Lexer::tokenize(std::string_view expression) {
  std::vector<lexeme> lexemes;
  std::vector<std::string> texts;
  if (std::optional<ParseError> err = tokenizeInto(expression, lexemes, texts)) {
    return std::unexpected(std::move(*err));
  }
  std::vector<token> tokens;
  tokens.reserve(lexemes.size());
  for (const lexeme& l : lexemes) {
    std::string value = l.text != lexeme::kNoText
                            ? std::move(texts[l.text])
                            : std::string(expression.substr(static_cast<size_t>(l.position),
                                                            static_cast<size_t>(l.length)));
    tokens.push_back(token{l.tokenType, std::move(value), l.position, l.length});
  }
  return tokens;
}

std::optional<ParseError> Lexer::tokenizeInto(std::string_view expression,
                                              std::vector<lexeme>& tokens,
                                              std::vector<std::string>& texts) {
  // The state is reset here, so a lexer and both vectors can be used again. Lexemes without a text
  // refer to positions in `expression`, so it must outlive their use.
  expression_ = expression;
  current_ = 0;
  last_width_ = 0;
  tokens.clear();
  texts.clear();
  // Each token but tEOF takes at least one byte, so the vector never regrows: "a.b" gives three
  // tokens and tEOF.
  tokens.reserve(expression.size() + 1);
  // Tokens whose value is decoded: the value goes to `texts`, the token names it.
  const auto decoded = [&](tokType kind, size_t start, std::string value) {
    // The length recorded is that of the decoded value, not of the source: "a\nb" with its quotes
    // spans six bytes but has length 3.
    tokens.push_back(lexeme{static_cast<int64_t>(start), static_cast<int64_t>(value.size()),
                            static_cast<uint32_t>(texts.size()), kind});
    texts.push_back(std::move(value));
  };
  const char* const text = expression.data();
  const size_t size = expression.size();
  for (;;) {
    // The commonest bytes are read without decoding: identifiers, one-byte tokens and blanks.
    if (current_ < size) {
      const auto b = static_cast<unsigned char>(text[current_]);
      if (IsIdentStart(b)) {
        ++current_;
        consumeUnquotedIdentifier(tokens);
        continue;
      }
      if (b < 128 && kSingleChar[b] != tUnknown) {
        Emit(tokens, kSingleChar[b], current_, 1);
        ++current_;
        continue;
      }
      if (b == ' ') {
        ++current_;
        continue;
      }
    }
    const char32_t c = next();
    if (IsIdentStart(c)) {
      consumeUnquotedIdentifier(tokens);
    } else if (c < 128 && kSingleChar[c] != tUnknown) {
      Emit(tokens, kSingleChar[c], current_ - 1, 1);
    } else if (c == '-' || IsDigit(c)) {
      consumeNumber(tokens);
    } else if (c == '[') {
      consumeLBracket(tokens);
    } else if (c == '"' || c == '\'' || c == '`') {
      size_t start = 0;
      auto value = c == '"'    ? consumeQuotedIdentifier(start)
                   : c == '\'' ? consumeRawStringLiteral(start)
                               : consumeLiteral(start);
      if (!value) {
        return std::move(value.error());
      }
      decoded(c == '"'    ? tQuotedIdentifier
              : c == '\'' ? tStringLiteral
                          : tJSONLiteral,
              start, std::move(*value));
    } else if (c == '|') {
      matchOrElse(tokens, '|', tOr, tPipe);
    } else if (c == '<') {
      matchOrElse(tokens, '=', tLTE, tLT);
    } else if (c == '>') {
      matchOrElse(tokens, '=', tGTE, tGT);
    } else if (c == '!') {
      matchOrElse(tokens, '=', tNE, tNot);
    } else if (c == '=') {
      // A lone '=' is no error here; it goes on as a tUnknown token.
      matchOrElse(tokens, '=', tEQ, tUnknown);
    } else if (c == '&') {
      matchOrElse(tokens, '&', tAnd, tExpref);
    } else if (c == kEnd) {
      Emit(tokens, tEOF, expression_.size(), 0);
      return std::nullopt;
    } else if (IsSpace(c)) {
      continue;
    } else {
      return Syntax("Unknown char: " + QuoteRuneASCII(c), static_cast<int64_t>(current_) - 1);
    }
  }
}

// Entered after the first character; the second is put back when it does not match. "<=" gives one
// tLTE of length 2, while "<5" gives tLT and leaves the 5 to be read as a number.
void Lexer::matchOrElse(std::vector<lexeme>& tokens, char32_t second, tokType matched,
                        tokType single) {
  const size_t start = current_ - 1;
  if (next() == second) {
    Emit(tokens, matched, start, 2);
    return;
  }
  back();
  Emit(tokens, single, start, 1);
}

// "[?" and "[]" are single tokens only when written without a gap: "[ ]" gives tLbracket and then
// tRbracket.
void Lexer::consumeLBracket(std::vector<lexeme>& tokens) {
  const size_t start = current_ - 1;
  const char32_t c = next();
  if (c == '?') {
    Emit(tokens, tFilter, start, 2);
  } else if (c == ']') {
    Emit(tokens, tFlatten, start, 2);
  } else {
    back();
    Emit(tokens, tLbracket, start, 1);
  }
}

// Identifiers and numbers are ASCII, so they are scanned byte by byte; the first other byte (a
// character at or above U+0080 included) is left for the next token.
void Lexer::consumeUnquotedIdentifier(std::vector<lexeme>& tokens) {
  const size_t start = current_ - 1;
  // Local pointers: the bytes read could alias the lexer's own fields for all the compiler knows.
  const char* const begin = expression_.data();
  const char* const end = begin + expression_.size();
  const char* p = begin + current_;
  while (p != end && kIdentifierChar[static_cast<unsigned char>(*p)]) {
    ++p;
  }
  current_ = static_cast<size_t>(p - begin);
  last_width_ = 0;
  Emit(tokens, tUnquotedIdentifier, start, current_ - start);
}

// Takes digits only, after the digit or minus sign the caller consumed: "1.5" becomes tNumber,
// tDot, tNumber. Nothing is converted, so no range is checked here.
void Lexer::consumeNumber(std::vector<lexeme>& tokens) {
  const size_t start = current_ - 1;
  while (current_ < expression_.size() &&
         IsDigit(static_cast<unsigned char>(expression_[current_]))) {
    ++current_;
  }
  last_width_ = 0;
  Emit(tokens, tNumber, start, current_ - start);
}

// Returns the text before the closing delimiter and leaves the cursor after it. Escapes are only
// stepped over, so that an escaped delimiter does not close the text; their backslashes stay in
// the result for the caller to resolve.
std::expected<std::string_view, ParseError> Lexer::consumeUntil(char32_t end) {
  const size_t start = current_;
  for (;;) {
    const char32_t c = next();
    if (c == end) {
      return expression_.substr(start, current_ - 1 - start);
    }
    if (c == kEnd) {
      std::string msg = "Unclosed delimiter: ";
      AppendRune(msg, end);
      return std::unexpected(Syntax(std::move(msg), static_cast<int64_t>(expression_.size())));
    }
    // A backslash as the last byte escapes nothing; the next turn then reports the missing
    // delimiter.
    if (c == '\\' && peek() != kEnd) {
      next();
    }
  }
}

std::expected<std::string, ParseError> Lexer::consumeLiteral(size_t& start) {
  start = current_;
  auto raw = consumeUntil('`');
  if (!raw) {
    return std::unexpected(std::move(raw.error()));
  }
  std::string value;
  value.reserve(raw->size());
  for (size_t i = 0; i < raw->size(); ++i) {
    // Only an escaped backquote is resolved; other backslashes stay as written.
    if ((*raw)[i] == '\\' && i + 1 < raw->size() && (*raw)[i + 1] == '`') {
      value.push_back('`');
      ++i;
    } else {
      value.push_back((*raw)[i]);
    }
  }
  return value;
}

std::expected<std::string, ParseError> Lexer::consumeQuotedIdentifier(size_t& start) {
  // The position is that of the opening quote, while the two literal readers report the first byte
  // after theirs.
  start = current_ - 1;
  auto raw = consumeUntil('"');
  if (!raw) {
    return std::unexpected(std::move(raw.error()));
  }
  auto decoded = DecodeJSONString(*raw);
  if (!decoded) {
    // A bad escape is passed on as the JSON error, without a SyntaxError; the offset in its
    // message counts from the opening quote, not from the start of the expression.
    return std::unexpected(ParseError::Plain(decoded.error()));
  }
  return std::move(*decoded);
}

std::expected<std::string, ParseError> Lexer::consumeRawStringLiteral(size_t& start) {
  start = current_;
  const size_t size = expression_.size();
  const char* text = expression_.data();
  size_t chunk = start;
  size_t i = start;
  // Most raw strings hold no backslash: then the first quote closes them.
  const auto* quote = static_cast<const char*>(std::memchr(text + start, '\'', size - start));
  if (quote != nullptr &&
      std::memchr(text + start, '\\', static_cast<size_t>(quote - text) - start) == nullptr) {
    i = static_cast<size_t>(quote - text) + 1;
  } else {
    // Scanned byte by byte: the quote and the backslash are ASCII, and no byte of a longer UTF-8
    // sequence is one.
    for (;;) {
      if (i >= size) {
        // buf_ must be empty between calls, or the next raw string would begin with leftovers.
        buf_.clear();
        return std::unexpected(Syntax("Unclosed delimiter: '", static_cast<int64_t>(size)));
      }
      const char c = text[i++];
      if (c == '\'') {
        break;
      }
      // Only \' is an escape here; a backslash before anything else is kept. For 'a\'b' the "a"
      // and a quote go to buf_, `chunk` moves to the b, and the tail "b" completes a'b.
      if (i < size && c == '\\' && text[i] == '\'') {
        buf_.append(expression_.substr(chunk, i - 1 - chunk));
        buf_.push_back('\'');
        chunk = ++i;
      }
    }
  }
  current_ = i;
  last_width_ = 1;
  const std::string_view tail = expression_.substr(chunk, i - 1 - chunk);
  std::string value;
  // An escape puts at least a quote into buf_, so an empty one means the text can be taken
  // straight from the expression.
  if (buf_.empty()) {
    value.assign(tail);
  } else {
    buf_.append(tail);
    value = buf_;
    buf_.clear();
  }
  return value;
}

}  // namespace velmora::jmespath
