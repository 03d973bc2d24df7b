/*
 * Checks the JSON readers against fixed expectations and against one another. Most tests are
 * tables of texts: each text goes through ParseJSON and a second entry point, and the two must
 * agree on acceptance and, where both give errors, on the message. The source-text test instead
 * follows single values back to the characters they were read from, then covers the two compacting
 * functions. The tests share no state, only the helper that builds deeply nested input.
 */
#include "platform/base/json_reader.h"

#include <gtest/gtest.h>

#include <cmath>
#include <nlohmann/json.hpp>
#include <string>
#include <utility>

namespace velmora {
namespace {

// The innermost pair is empty, so depth counts the containers exactly: Nested(2, '[', ']') is
// "[[]]".
std::string Nested(int depth, char open, char close) {
  return std::string(static_cast<size_t>(depth), open) +
         std::string(static_cast<size_t>(depth), close);
}

TEST(JSONReaderTest, NestingIsBounded) {
  struct Case {
    std::string text;
    std::string want_error;  // empty: parses
  };
  // The bound is inclusive: 1000 levels parse, 1001 do not. An object counts as a level too, so
  // 1000 arrays under "a" are one too many. The 100000 unclosed brackets must report the depth,
  // not the missing end, which shows that the reader stops on the way down.
  const Case cases[] = {
      {Nested(kMaxJSONNesting, '[', ']'), ""},
      {Nested(kMaxJSONNesting + 1, '[', ']'), "json: exceeded max depth of 1000"},
      {std::string(100000, '['), "json: exceeded max depth of 1000"},
      {R"({"a":)" + Nested(kMaxJSONNesting, '[', ']') + "}", "json: exceeded max depth of 1000"},
      {"{\"a\":",
       "json: parse error at line 1, column 6: syntax error while parsing value - unexpected end "
       "of input; expected "
       "'[', '{', or a literal"},
  };
  for (const Case& c : cases) {
    // Cut short because one case is 100000 characters long.
    SCOPED_TRACE(c.text.substr(0, 20));
    Result<nlohmann::json> plain = ParseJSON(c.text);
    Result<nlohmann::ordered_json> ordered = ParseOrderedJSON(c.text);
    if (c.want_error.empty()) {
      EXPECT_TRUE(plain.has_value());
      EXPECT_TRUE(ordered.has_value());
      continue;
    }
    ASSERT_FALSE(plain.has_value());
    ASSERT_FALSE(ordered.has_value());
    EXPECT_EQ(plain.error().message(), c.want_error);
    EXPECT_EQ(ordered.error().message(), c.want_error);
  }
}

// The check without a document answers as ParseJSON does: the text reads, and as an object.
TEST(JSONReaderTest, ObjectCheckAgreesWithTheReader) {
  // One object plus 999 arrays is exactly 1000 levels, the deepest text that still reads.
  const std::string nested_object = "{\"a\":" + Nested(kMaxJSONNesting - 1, '[', ']') + "}";
  const std::string too_deep_object = "{\"a\":" + Nested(kMaxJSONNesting, '[', ']') + "}";
  // The two texts with a NUL pass their length explicitly. Without it the string would end at the
  // NUL, and the last case would become "{}", which is an object.
  const std::pair<std::string, bool> cases[] = {
      {"{}", true},
      {" \n{\"a\": [1, 2.5, -3, true, null, \"x\"], \"b\": {\"c\": {}}}\t", true},
      {R"({"a":1,"a":2})", true},
      {nested_object, true},
      {too_deep_object, false},
      {"[]", false},
      {"[{}]", false},
      {"null", false},
      {"\"{}\"", false},
      {"1", false},
      {"", false},
      {"   ", false},
      {"{", false},
      {"{}}", false},
      {"{} {}", false},
      {"{\"a\":1,}", false},
      {"{/* note */}", false},
      {R"({"a":1e999})", false},
      {R"({"a":"\ud800"})", false},
      {std::string("{\"a\":\"\0\"}", 9), false},
      {std::string("{}\0", 3), false},
  };
  for (const auto& [text, want] : cases) {
    SCOPED_TRACE(text.substr(0, 40));
    Result<nlohmann::json> read = ParseJSON(text);
    // Holds the table itself to ParseJSON first, so a wrong expectation stops the test before
    // IsJSONObject is compared with it.
    ASSERT_EQ(read.has_value() && read->is_object(), want);
    EXPECT_EQ(IsJSONObject(text), want);
  }
}

TEST(JSONReaderTest, OrderedKeepsKeyOrder) {
  Result<nlohmann::ordered_json> doc = ParseOrderedJSON(R"({"b":1,"a":2})");
  ASSERT_TRUE(doc.has_value());
  EXPECT_EQ(doc->begin().key(), "b");
}

// The order-keeping reader accepts and refuses what the library's reader does (with its error
// texts), but for numbers beyond the double range, which it reads.
TEST(JSONReaderTest, OrderedReaderAgreesWithTheLibrary) {
  // The raw byte cases cover malformed UTF-8: an overlong form (C0 AF), an encoded surrogate (ED
  // A0 80), a value above U+10FFFF (F4 90 80 80) and a sequence cut short (E2 82).
  const std::string cases[] = {
      "",
      " ",
      "{}",
      "[]",
      "\xEF\xBB\xBF{\"a\":1}",
      "\xEF\xBB\xBF",
      "{\"a\":1,}",
      "[1,]",
      "[01]",
      "[-]",
      "[1.]",
      "[.5]",
      "[1e]",
      "[-0]",
      "[1E+2]",
      "[\"\\u00e9\\ud83d\\ude00\"]",
      "[\"\\ud83d\"]",
      "[\"\\ude00\"]",
      "[\"\\x\"]",
      "[\"a\tb\"]",
      "[\"\xC3\xA9\"]",
      "[\"\xC0\xAF\"]",
      "[\"\xED\xA0\x80\"]",
      "[\"\xF4\x90\x80\x80\"]",
      "[\"\xE2\x82\"]",
      "[tru]",
      "[true] x",
      "{\"a\" 1}",
      "{1:2}",
      "[null,false,true]",
      "18446744073709551616",
      "-9223372036854775809",
      "{\"a\":[{\"b\":\"c\"}]}\n",
      "[1 2]",
      "\"\\/\"",
      "[\"\\u00E9\"]",
      "[1e-400]",
  };
  for (const std::string& text : cases) {
    SCOPED_TRACE(text);
    Result<nlohmann::json> library = ParseJSON(text);
    Result<nlohmann::ordered_json> ordered = ParseOrderedJSON(text);
    ASSERT_EQ(ordered.has_value(), library.has_value());
    if (library) {
      // Plain json sorts its keys, so the dumps can be compared only because no object in the
      // table has more than one key. A case with keys out of alphabetical order would differ here.
      EXPECT_EQ(ordered->dump(), nlohmann::ordered_json(*library).dump());
    } else {
      EXPECT_EQ(ordered.error().message(), library.error().message());
    }
  }
  for (const char* big : {"1E400", "[-1e999]", "{\"a\":1e400}"}) {
    EXPECT_FALSE(ParseJSON(big)) << big;
    EXPECT_TRUE(ParseOrderedJSON(big)) << big;
  }
  EXPECT_TRUE(std::isinf(ParseOrderedJSON("1E400")->get<double>()));
}

// A NUL byte is no end of the text: what follows it is not dropped, and both readers refuse it.
TEST(JSONReaderTest, NulBytesAreRefused) {
  // Lengths are given so that the NUL and what follows it reach the readers.
  const std::string cases[] = {
      std::string("666666666666666\0\"nu", 19),
      std::string("{\"a\":1}\0", 8),
      std::string("[\"a\0b\"]", 7),
      std::string("\0", 1),
  };
  for (const std::string& text : cases) {
    SCOPED_TRACE(::testing::PrintToString(text));
    Result<nlohmann::json> library = ParseJSON(text);
    Result<nlohmann::ordered_json> ordered = ParseOrderedJSON(text);
    ASSERT_FALSE(library.has_value());
    ASSERT_FALSE(ordered.has_value());
    // rfind with position 0 matches only at the start, leaving the byte number open; the next
    // check still requires both readers to name the same one.
    EXPECT_EQ(library.error().message().rfind("json: invalid character NUL at byte ", 0), 0u);
    EXPECT_EQ(ordered.error().message(), library.error().message());
  }
}

// A repeated key keeps its first place and takes its last value, in small objects and in large
// ones alike.
TEST(JSONReaderTest, RepeatedKeys) {
  for (int n : {3, 50}) {
    // For n = 3 the text is {"k0":0,"k1":1,"k2":2,"k1":"last","k0":"zero"}. The repeats come in
    // reverse order, so a reader that moved a repeated key to its latest place would fail the
    // order checks below.
    std::string text = "{";
    for (int i = 0; i < n; ++i) {
      text += "\"k" + std::to_string(i) + "\":" + std::to_string(i) + ",";
    }
    text += "\"k1\":\"last\",\"k0\":\"zero\"}";
    Result<nlohmann::ordered_json> doc = ParseOrderedJSON(text);
    ASSERT_TRUE(doc) << doc.error().message();
    ASSERT_EQ(doc->size(), static_cast<size_t>(n));
    auto it = doc->begin();
    EXPECT_EQ(it.key(), "k0");
    EXPECT_EQ(it.value(), "zero");
    ++it;
    EXPECT_EQ(it.key(), "k1");
    EXPECT_EQ(it.value(), "last");
    ++it;
    EXPECT_EQ(it.key(), "k2");
    // The last slot still belongs to the highest key, so the repeats were not appended: for n = 3
    // it holds 2.
    EXPECT_EQ(doc->back(), n - 1);
    // Lookups by key still work on the directly filled object.
    EXPECT_EQ((*doc)["k1"], "last");
    EXPECT_EQ(doc->count("k2"), 1u);
  }
}

TEST(JSONReaderTest, SourceTextOfEveryValue) {
  Result<SourcedJSON> doc = ParseSourcedJSON(
      " { \"a\" : [ 1.10 , \"\\u00e9\" ] , \"b\" : { \"c\" : -0 } , \"a\" : 1e3 } ");
  ASSERT_TRUE(doc) << doc.error().message();
  // Every lookup below runs on the moved document, so the recorded addresses must survive the
  // move.
  SourcedJSON moved = std::move(*doc);
  // A const root makes operator[] a pure lookup; the non-const form can insert a key and so change
  // the root.
  const nlohmann::ordered_json& root = moved.Root();
  EXPECT_EQ(moved.SourceOf(root).value_or("?").substr(0, 6), "{ \"a\" ");
  // The repeated key answers with the text of its last value, not with that of the array it
  // replaced.
  EXPECT_EQ(moved.SourceOf(root["a"]), "1e3");
  EXPECT_EQ(moved.SourceOf(root["b"]), "{ \"c\" : -0 }");
  EXPECT_EQ(moved.SourceOf(root["b"]["c"]), "-0");
  const nlohmann::ordered_json other = 5;
  EXPECT_FALSE(moved.SourceOf(other));

  // Array elements need a document of their own, since the array above was replaced by the later
  // "a".
  Result<SourcedJSON> list = ParseSourcedJSON("[ 1.10 , \"\\u00e9\" ]");
  ASSERT_TRUE(list);
  EXPECT_EQ(list->SourceOf(list->Root()[0]), "1.10");
  EXPECT_EQ(list->SourceOf(list->Root()[1]), "\"\\u00e9\"");

  std::string out;
  AppendCompactJSON(out, " { \"a <b>\" : [ 1.10 ,\t\"x & y\\\"\" ] }");
  EXPECT_EQ(out, R"({"a \u003cb\u003e":[1.10,"x \u0026 y\""]})");
  out.clear();
  // An Error tests true when it holds a failure, so EXPECT_FALSE here means success.
  EXPECT_FALSE(AppendCheckedCompactJSON(out, " [1, 2.50] "));
  EXPECT_EQ(out, "[1,2.50]");
  out.clear();
  // The text breaks off after a readable start, and even that start must not reach the output.
  EXPECT_TRUE(AppendCheckedCompactJSON(out, "[1,"));
  EXPECT_EQ(out, "");
}

}  // namespace
}  // namespace velmora
