/*
 * Runs expressions through tokenize and compares the tokens, or the fault, with tables of expected
 * results. Positions and lengths are byte counts, so the rows with two-byte characters pin the
 * byte arithmetic as well as the token kinds. Rows that must succeed go through one helper, which
 * copies the tokens into a struct that can be compared and printed; faults are read from the
 * returned error itself. The last two tests need no lexer: they pin the texts made for token kinds
 * and for syntax errors.
 */
#include "jmespath/lexer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace velmora::jmespath {
namespace {

// Repeats the fields of token, which has no operator==, so that one EXPECT_EQ can compare a whole
// vector.
struct Tok {
  tokType type;
  std::string value;
  int64_t position;
  int64_t length;
  bool operator==(const Tok&) const = default;
};

// GoogleTest finds this by argument-dependent lookup and prints a mismatch as, for example,
// tNumber(-1)@1+2.
std::ostream& operator<<(std::ostream& os, const Tok& t) {
  return os << String(t.type) << "(" << t.value << ")@" << t.position << "+" << t.length;
}

std::vector<Tok> Lex(std::string_view text) {
  Lexer lexer;
  auto tokens = lexer.tokenize(text);
  // The streamed operands are evaluated only when the check fails, so error() is not called on a
  // result that holds tokens. A failed lex then yields an empty list, which matches no row, since
  // each row ends with tEOF.
  EXPECT_TRUE(tokens.has_value()) << text << ": " << tokens.error().message();
  std::vector<Tok> out;
  if (tokens) {
    for (const token& t : *tokens) {
      out.push_back({t.tokenType, t.value, t.position, t.length});
    }
  }
  return out;
}

// The row for "a\"b" shows the two measures: the source is six bytes, so tEOF sits at 6, while the
// token has position 0 and length 3, the decoded bytes. Raw strings and JSON literals start at 1
// instead, past their opening delimiter.
TEST(JmespathLexer, TokenKindsValuesAndPositions) {
  struct Case {
    std::string text;
    std::vector<Tok> want;
  } cases[] = {
      {"", {{tEOF, "", 0, 0}}},
      {"a1_b", {{tUnquotedIdentifier, "a1_b", 0, 4}, {tEOF, "", 4, 0}}},
      {"1a", {{tNumber, "1", 0, 1}, {tUnquotedIdentifier, "a", 1, 1}, {tEOF, "", 2, 0}}},
      {"-", {{tNumber, "-", 0, 1}, {tEOF, "", 1, 0}}},
      {"--1", {{tNumber, "-", 0, 1}, {tNumber, "-1", 1, 2}, {tEOF, "", 3, 0}}},
      {"5-3", {{tNumber, "5", 0, 1}, {tNumber, "-3", 1, 2}, {tEOF, "", 3, 0}}},
      {"007", {{tNumber, "007", 0, 3}, {tEOF, "", 3, 0}}},
      {".*,:{}]()@",
       {{tDot, ".", 0, 1},
        {tStar, "*", 1, 1},
        {tComma, ",", 2, 1},
        {tColon, ":", 3, 1},
        {tLbrace, "{", 4, 1},
        {tRbrace, "}", 5, 1},
        {tRbracket, "]", 6, 1},
        {tLparen, "(", 7, 1},
        {tRparen, ")", 8, 1},
        {tCurrent, "@", 9, 1},
        {tEOF, "", 10, 0}}},
      {"[?[][ ]",
       {{tFilter, "[?", 0, 2},
        {tFlatten, "[]", 2, 2},
        {tLbracket, "[", 4, 1},
        {tRbracket, "]", 6, 1},
        {tEOF, "", 7, 0}}},
      {"|| | <= < >= > != ! == = && &",
       {{tOr, "||", 0, 2},
        {tPipe, "|", 3, 1},
        {tLTE, "<=", 5, 2},
        {tLT, "<", 8, 1},
        {tGTE, ">=", 10, 2},
        {tGT, ">", 13, 1},
        {tNE, "!=", 15, 2},
        {tNot, "!", 18, 1},
        {tEQ, "==", 20, 2},
        {tUnknown, "=", 23, 1},
        {tAnd, "&&", 25, 2},
        {tExpref, "&", 28, 1},
        {tEOF, "", 29, 0}}},
      {"a\tb\nc\rd",
       {{tUnquotedIdentifier, "a", 0, 1},
        {tUnquotedIdentifier, "b", 2, 1},
        {tUnquotedIdentifier, "c", 4, 1},
        {tUnquotedIdentifier, "d", 6, 1},
        {tEOF, "", 7, 0}}},
      {"true false null",
       {{tUnquotedIdentifier, "true", 0, 4},
        {tUnquotedIdentifier, "false", 5, 5},
        {tUnquotedIdentifier, "null", 11, 4},
        {tEOF, "", 15, 0}}},
      // Quoted identifiers hold the decoded text and its decoded length.
      {R"("a\"b")", {{tQuotedIdentifier, "a\"b", 0, 3}, {tEOF, "", 6, 0}}},
      {R"(x."\u00e9")",
       {{tUnquotedIdentifier, "x", 0, 1},
        {tDot, ".", 1, 1},
        {tQuotedIdentifier, "\xC3\xA9", 2, 2},
        {tEOF, "", 10, 0}}},
      // Raw strings: only \' is an escape.
      {R"('it\'s')", {{tStringLiteral, "it's", 1, 4}, {tEOF, "", 7, 0}}},
      {R"('a\b')", {{tStringLiteral, "a\\b", 1, 3}, {tEOF, "", 5, 0}}},
      {"''", {{tStringLiteral, "", 1, 0}, {tEOF, "", 2, 0}}},
      {R"('a\'b\'c')", {{tStringLiteral, "a'b'c", 1, 5}, {tEOF, "", 9, 0}}},
      {"'\xC3\xA9\\''", {{tStringLiteral, "\xC3\xA9'", 1, 3}, {tEOF, "", 6, 0}}},
      // JSON literals keep backslashes except before a backtick.
      {R"(`"a\`b\n"`)", {{tJSONLiteral, R"("a`b\n")", 1, 7}, {tEOF, "", 10, 0}}},
      {"`[1, 2]`", {{tJSONLiteral, "[1, 2]", 1, 6}, {tEOF, "", 8, 0}}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Lex(c.text), c.want) << c.text;
  }
}

// For an unclosed delimiter the offset is the byte length of the text, 4 for 'abc. In '\\' the
// second backslash escapes the last quote, so that string has no end either.
TEST(JmespathLexer, Errors) {
  struct Case {
    std::string text;
    std::string msg;
    int64_t offset;
  } cases[] = {
      {"#", "Unknown char: '#'", 0},
      {"a\xC3\xA9", "Unknown char: '\\u00e9'", 2},  // offset of the last byte
      {"\xC3\xA9", "Unknown char: '\\u00e9'", 1},
      {"\f", "Unknown char: '\\f'", 0},
      {"a\xC2\xA0", "Unknown char: '\\u00a0'", 2},
      {"\xFF", "Unknown char: '\\ufffd'", 0},
      {"[ ?", "Unknown char: '?'", 2},
      {"\"abc", "Unclosed delimiter: \"", 4},
      {"foo.\"a\\\"", "Unclosed delimiter: \"", 8},
      {"`[1]", "Unclosed delimiter: `", 4},
      {"'abc", "Unclosed delimiter: '", 4},
      {"'abc\\'", "Unclosed delimiter: '", 6},
      {"'\\\\'", "Unclosed delimiter: '", 4},
      {"'", "Unclosed delimiter: '", 1},
  };
  for (const Case& c : cases) {
    Lexer lexer;
    auto tokens = lexer.tokenize(c.text);
    // ASSERT leaves the test here, because the lines below may read error() and syntax only when
    // both exist.
    ASSERT_FALSE(tokens.has_value()) << c.text;
    ASSERT_TRUE(tokens.error().syntax.has_value()) << c.text;
    EXPECT_EQ(tokens.error().syntax->msg, c.msg) << c.text;
    EXPECT_EQ(tokens.error().syntax->Offset, c.offset) << c.text;
    EXPECT_EQ(tokens.error().message(), "SyntaxError: " + c.msg);
  }
}

// The closing quote is found, but \q is no JSON escape, so the decoding fails and not the scan.
// Only the start of the message is pinned.
TEST(JmespathLexer, BadQuotedIdentifierIsAJSONError) {
  Lexer lexer;
  auto tokens = lexer.tokenize(R"("\q")");
  ASSERT_FALSE(tokens.has_value());
  EXPECT_FALSE(tokens.error().syntax.has_value());
  EXPECT_EQ(tokens.error().message().rfind("invalid JSON: ", 0), 0u);
}

// 31 equals kTokTypeCount, the first number past tEOF.
TEST(JmespathLexer, TokTypeNames) {
  EXPECT_EQ(String(tUnknown), "tUnknown");
  EXPECT_EQ(String(tLbracket), "tLbracket");
  EXPECT_EQ(String(tEOF), "tEOF");
  EXPECT_EQ(String(static_cast<tokType>(31)), "tokType(31)");
}

// Offset 4 puts the caret under the fifth byte, and 0 puts it at the start of its line.
TEST(JmespathSyntaxError, TextAndHighlight) {
  SyntaxError err{"Unknown char: '&'", "foo.&", 4};
  EXPECT_EQ(err.Error(), "SyntaxError: Unknown char: '&'");
  EXPECT_EQ(err.HighlightLocation(), "foo.&\n    ^");
  err.Offset = 0;
  EXPECT_EQ(err.HighlightLocation(), "foo.&\n^");
}

}  // namespace
}  // namespace velmora::jmespath
