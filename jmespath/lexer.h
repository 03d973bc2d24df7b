#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/error.h"

namespace velmora::jmespath {

// Token kinds, numbered as the language defines them.
enum tokType : uint8_t {
  tUnknown = 0,
  tStar,
  tDot,
  tFilter,
  tFlatten,
  tLparen,
  tRparen,
  tLbracket,
  tRbracket,
  tLbrace,
  tRbrace,
  tOr,
  tPipe,
  tNumber,
  tUnquotedIdentifier,
  tQuotedIdentifier,
  tComma,
  tColon,
  tLT,
  tLTE,
  tGT,
  tGTE,
  tEQ,
  tNE,
  tJSONLiteral,
  tStringLiteral,
  tCurrent,
  tExpref,
  tAnd,
  tNot,
  tEOF,
};
inline constexpr int kTokTypeCount = 31;

// The bytes of an unquoted identifier after its first: ASCII letters, digits and "_".
inline constexpr std::array<bool, 256> kIdentifierChar = [] {
  std::array<bool, 256> t{};
  for (int c = 0; c < 128; ++c) {
    t[c] = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
  }
  return t;
}();

// The kind's name ("tLbracket"); "tokType(31)" for a number outside the enumeration.
std::string String(tokType t);

struct token {
  tokType tokenType = tUnknown;
  std::string value;
  int64_t position = 0;  // byte offset into the expression
  int64_t length = 0;    // byte count
};

// The error of lexing and parsing: a message, the whole expression and the byte offset of the
// fault.
struct SyntaxError {
  std::string msg;
  std::string Expression;
  int64_t Offset = 0;

  // "SyntaxError: " followed by the message.
  std::string Error() const;
  // The expression, a line feed, Offset spaces and "^".
  std::string HighlightLocation() const;
};

// A failed lex, parse or compile: an error whose text is what users see, plus the syntax facts
// when the fault is a syntax error. Errors of the JSON reader (literals, quoted identifiers) and of
// the integer conversion (indexes, slices) carry none, so callers can tell them apart.
struct ParseError : velmora::Error {
  std::optional<SyntaxError> syntax;

  static ParseError Syntax(std::string msg, std::string_view expression, int64_t offset);
  static ParseError Plain(velmora::Error err);
};

// A token as the parser reads it: 24 bytes, no text of its own. The kinds whose value is not their
// source text (quoted identifiers, raw strings, JSON literals) name their decoded value by its
// place in the list the lexer fills beside the tokens; the others have kNoText.
struct lexeme {
  static constexpr uint32_t kNoText = UINT32_MAX;
  int64_t position = 0;  // byte offset into the expression
  int64_t length = 0;    // byte count: of the source text, or of the decoded value
  uint32_t text = kNoText;
  tokType tokenType = tUnknown;
};

class Lexer {
 public:
  // The tokens of the expression in text order, ending with exactly one tEOF, or the first fault.
  std::expected<std::vector<token>, ParseError> tokenize(std::string_view expression);
  // The same as lexemes, into lists the caller keeps (both are cleared first) so that their
  // storage is reused: `texts` receives the decoded values.
  std::optional<ParseError> tokenizeInto(std::string_view expression, std::vector<lexeme>& tokens,
                                         std::vector<std::string>& texts);

 private:
  static constexpr char32_t kEnd = 0xFFFFFFFF;

  char32_t next();
  void back() { current_ -= last_width_; }
  char32_t peek() {
    char32_t r = next();
    back();
    return r;
  }
  ParseError Syntax(std::string msg, int64_t offset) const;

  std::expected<std::string_view, ParseError> consumeUntil(char32_t end);
  // Each returns the decoded value and sets `start` to the token's position.
  std::expected<std::string, ParseError> consumeLiteral(size_t& start);
  std::expected<std::string, ParseError> consumeRawStringLiteral(size_t& start);
  std::expected<std::string, ParseError> consumeQuotedIdentifier(size_t& start);
  void matchOrElse(std::vector<lexeme>& tokens, char32_t second, tokType matched, tokType single);
  void consumeLBracket(std::vector<lexeme>& tokens);
  void consumeUnquotedIdentifier(std::vector<lexeme>& tokens);
  void consumeNumber(std::vector<lexeme>& tokens);
  static void Emit(std::vector<lexeme>& tokens, tokType kind, size_t start, size_t length) {
    tokens.push_back(
        lexeme{static_cast<int64_t>(start), static_cast<int64_t>(length), lexeme::kNoText, kind});
  }

  std::string_view expression_;
  size_t current_ = 0;
  size_t last_width_ = 0;
  std::string buf_;  // raw strings are assembled here
};

// Decodes the content of a quoted identifier as a JSON string.
std::expected<std::string, velmora::Error> DecodeJSONString(std::string_view raw);

}  // namespace velmora::jmespath
