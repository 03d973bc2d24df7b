/*
 * Checks the public behaviour of query values and the helpers around them: the text formatters,
 * the UTF-8 decoder, the JSON reader and writer, and the evaluator's array building. Most tests
 * run a local table of inputs and expected texts through one function, and many build their inputs
 * from JSON with the helper J, so a parser fault can show up in unrelated tests. The value tests
 * look at sharing, key order, lookup, depth and equality through the accessors, which don't check
 * the kind themselves. No state passes from one test to another here except what the library
 * itself keeps per thread.
 */
#include "jmespath/value.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "jmespath/format.h"
#include "jmespath/jmespath.h"
#include "jmespath/json.h"
#include "jmespath/utf8.h"

namespace velmora::jmespath {
namespace {

// A parse failure is recorded without stopping the test, and a null value comes back. Callers that
// go straight to as_array() or as_object() therefore need valid text, because those accessors
// would read a null's bits as a pointer.
Value J(std::string_view text) {
  Result<Value> v = ParseJSON(text);
  // The streamed operands are evaluated only when the expectation fails, so error() is not called
  // on a result that holds a value.
  EXPECT_TRUE(v.has_value()) << text << ": " << v.error().message();
  return v ? *v : Value();
}

// Both switches to an exponent are pinned from each side: 100000 stays plain while 1e6 becomes
// 1e+06, and 0.0001 stays plain while 0.00001 becomes 1e-05. Exponents have at least two digits,
// unlike in ToJSON.
TEST(JmespathFormatG, ShortestWithExponentOutsideMinus4To6) {
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    double in;
    const char* want;
  } cases[] = {
      {0, "0"},
      {-0.0, "-0"},
      {1, "1"},
      {2.5, "2.5"},
      {100000, "100000"},
      {1e6, "1e+06"},
      {123456789, "1.23456789e+08"},
      {0.0001, "0.0001"},
      {0.00001, "1e-05"},
      {1.5e-5, "1.5e-05"},
      {2.5e-7, "2.5e-07"},
      {1e19, "1e+19"},
      {9223372036854775808.0, "9.223372036854776e+18"},
      {1e100, "1e+100"},
      {0.1, "0.1"},
      {std::nan(""), "NaN"},
      {inf, "+Inf"},
      {-inf, "-Inf"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(FormatG(c.in), c.want) << c.want;
  }
}

// Strings appear without quotes, even inside arrays. The object case is written with b before a
// but expects a first, so the output is sorted by key although the object keeps insertion order.
TEST(JmespathFormatV, PlainTextForms) {
  struct Case {
    Value in;
    const char* want;
  } cases[] = {
      {Value(), "<nil>"},
      {Value(true), "true"},
      {Value("x"), "x"},
      {Value(1e6), "1e+06"},
      {Value::Int(-3), "-3"},
      {J(R"([1, "a"])"), "[1 a]"},
      {J(R"({"b": 2, "a": [null]})"), "map[a:[<nil>] b:2]"},
      {J("[]"), "[]"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(FormatV(c.in), c.want);
  }
}

TEST(JmespathFormatTypeList, SourceLiteralForm) {
  std::vector<std::string> types = {"number", "string"};
  EXPECT_EQ(FormatTypeList(types), R"([]jmespath.JpType{"number", "string"})");
  std::vector<std::string> one = {"array[string]"};
  EXPECT_EQ(FormatTypeList(one), R"([]jmespath.JpType{"array[string]"})");
}

TEST(JmespathQuoteRuneASCII, EscapesEverythingButPrintableASCII) {
  struct Case {
    char32_t in;
    const char* want;
  } cases[] = {
      {'#', "'#'"},          {'\'', "'\\''"},
      {'\\', "'\\\\'"},      {'\a', "'\\a'"},
      {'\b', "'\\b'"},       {'\f', "'\\f'"},
      {'\v', "'\\v'"},       {'\n', "'\\n'"},
      {0, "'\\x00'"},        {0x7F, "'\\x7f'"},
      {0xE9, "'\\u00e9'"},   {0xA0, "'\\u00a0'"},
      {0xFFFD, "'\\ufffd'"}, {0x1F600, "'\\U0001f600'"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(QuoteRuneASCII(c.in), c.want);
  }
}

TEST(JmespathQuoteString, KeepsPrintableUnicode) {
  struct Case {
    std::string in;
    const char* want;
  } cases[] = {
      {"a", R"("a")"},
      {"say \"hi\"\\", R"("say \"hi\"\\")"},
      {"\n\t\x01", R"("\n\t\x01")"},
      {"h\xC3\xA9llo", "\"h\xC3\xA9llo\""},
      {"\xFF", R"("\xff")"},
      {"\xC2\xA0", R"("\u00a0")"},
      {"\xE2\x80\xA8", R"("\u2028")"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(QuoteString(c.in), c.want);
  }
}

// Printable follows the Unicode general categories: letters, marks, numbers, punctuation and
// symbols stay as they are, everything else (unassigned, format, private use, other spaces) is
// escaped, in every plane.
TEST(JmespathQuoteString, PrintableIsTheGraphicCategories) {
  const struct {
    char32_t rune;
    const char* want;
  } cases[] = {
      {0x50000, R"("\U00050000")"},  // unassigned, plane 5
      {0x0378, R"("\u0378")"},       // unassigned among Greek
      {0x0E00, R"("\u0e00")"},       // unassigned among Thai
      {0x1D173, R"("\U0001d173")"},  // format: musical beam
      {0x110BD, R"("\U000110bd")"},  // format: Kaithi number sign
      {0x1BCA0, R"("\U0001bca0")"},  // format: shorthand overlap
      {0x200B, R"("\u200b")"},       // format: zero width space
      {0x3000, R"("\u3000")"},       // space separator
      {0xE000, R"("\ue000")"},       // private use
      {0x10FFFD, R"("\U0010fffd")"}, // private use, plane 16
      {0x00E9, "\"\u00e9\""},      // letter
      {0x0301, "\"\u0301\""},      // mark
      {0x0660, "\"\u0660\""},      // number
      {0x1F600, "\"\U0001F600\""}, // symbol
      {0x3001, "\"\u3001\""},      // punctuation
  };
  for (const auto& c : cases) {
    std::string text;
    AppendRune(text, c.rune);
    // The message shows the code point in hex, since many of these runes are invisible when
    // printed.
    EXPECT_EQ(QuoteString(text), c.want) << std::hex << static_cast<uint32_t>(c.rune);
  }
}

// An invalid sequence advances by one byte, not by its apparent length, so each of its bytes is
// counted as a rune of its own.
TEST(JmespathUTF8, InvalidBytesCountOnceEach) {
  EXPECT_EQ(RuneCount("h\xC3\xA9llo"), 5u);
  EXPECT_EQ(RuneCount("\xFF\xFE"), 2u);
  EXPECT_EQ(RuneCount("\xE2\x82"), 2u);      // truncated sequence
  EXPECT_EQ(RuneCount("\xED\xA0\x80"), 3u);  // a surrogate is not valid UTF-8
  char32_t r;
  // The return value is the number of bytes consumed, and the rune comes back through r.
  EXPECT_EQ(DecodeRune("\xF0\x9F\x98\x80", 0, r), 4u);
  EXPECT_EQ(r, 0x1F600u);
  EXPECT_EQ(DecodeRune("\xC0\x80", 0, r), 1u);  // overlong
  EXPECT_EQ(r, kReplacementChar);
}

TEST(JmespathValue, CopiesShareContainers) {
  Value a = J(R"({"k": [1, 2, 3]})");
  Value b = a;
  // Equal addresses prove that the copy only took another reference; a deep copy would compare
  // equal in content but live elsewhere.
  EXPECT_EQ(&a.as_object(), &b.as_object());
  Value moved = std::move(b);
  // Reading b after the move is well defined, because Value's move constructor sets the source to
  // null.
  EXPECT_TRUE(b.is_null());
  EXPECT_TRUE(ObjsEqual(a, moved));
}

TEST(JmespathValue, ObjectsKeepInsertionOrderAndLastDuplicateWins) {
  Value v = J(R"({"z": 1, "a": 2, "m": 3, "a": 4})");
  std::vector<std::string> keys;
  for (const auto& [k, _] : v.as_object()) {
    keys.push_back(k);
  }
  EXPECT_EQ(keys, (std::vector<std::string>{"z", "a", "m"}));
  EXPECT_EQ(v.as_object().Find("a")->as_number(), 4);
}

// Keys of up to 16 bytes and longer ones are looked up in different ways.
TEST(JmespathValue, LargeObjectsLookUpEveryKey) {
  // With the numbers appended, the keys are 2 to 3, 5 to 6 and 28 to 29 bytes long. A hundred
  // members is far beyond the 8 that Object scans, so these lookups go through the hash index.
  for (const std::string prefix : {"k", "key_", "a_key_longer_than_16_bytes_"}) {
    ObjectBuilder b;
    for (int i = 0; i < 100; ++i) {
      b.Set(prefix + std::to_string(i), Value(double(i)));
    }
    // Setting key 7 again must replace its value in place: the size stays 100, position 7 still
    // holds the key, and only the value becomes 700.
    b.Set(prefix + "7", Value(700.0));
    Value v = std::move(b).Build();
    ASSERT_EQ(v.as_object().size(), 100u) << prefix;
    EXPECT_EQ(v.as_object().members()[7].first, prefix + "7");
    for (int i = 0; i < 100; ++i) {
      const Value* found = v.as_object().Find(prefix + std::to_string(i));
      ASSERT_NE(found, nullptr) << prefix << i;
      EXPECT_EQ(found->as_number(), i == 7 ? 700 : i);
    }
    EXPECT_EQ(v.as_object().Find(prefix + "100"), nullptr) << prefix;
    EXPECT_EQ(v.as_object().Find("missing"), nullptr) << prefix;
    EXPECT_EQ(v.as_object().Find("a_missing_key_longer_than_16_bytes"), nullptr) << prefix;
  }
}

// Arrays released on a thread are kept for the next arrays built on it: a kept array serves only
// a new array, whatever the sizes, nesting and threads, and the new one knows its own depth.
TEST(JmespathValue, ReleasedArraysServeOnlyNewArrays) {
  const auto text = [](const Value& v) { return *ToJSON(v); };
  const auto list = [](int n, const Value& item) {
    return Value(Array(static_cast<size_t>(n), item));
  };
  // Each value is stored with the text it had when built. If a later array took over storage still
  // in use, the value would no longer match its text.
  std::vector<std::pair<Value, std::string>> alive;
  for (int round = 0; round < 40; ++round) {
    // Sizes below, at and above what a thread keeps, flat and nested, most dropped at once.
    const int n = round % 5 == 4 ? 200 : round % 7 + 1;
    // n is 200 in rounds 4, 9, 14 and so on, and otherwise runs from 1 to 7.
    Value flat = list(n, Value(static_cast<double>(round)));
    Value nested = list(2, list(3, list(n, Value("x"))));
    EXPECT_EQ(flat.depth(), 1u);
    EXPECT_EQ(nested.depth(), 3u);
    if (round % 3 == 0) {
      alive.emplace_back(flat, text(flat));
      alive.emplace_back(nested, text(nested));
    }
  }
  // The evaluator builds its arrays the same way.
  for (int round = 0; round < 40; ++round) {
    // For round 5 the left side gives [1,[1,[5]]]. From that, [0] gives 1, @[1][1] gives [5], and
    // [*][0] gives [1], because indexing the number 1 yields null and the projection drops it.
    Result<Value> r = Search("[a, [a, [b]]] | [[0], @[1][1], [*][0]]",
                             J(R"({"a": 1, "b": )" + std::to_string(round) + "}"));
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(text(*r), "[1,[" + std::to_string(round) + "],[1]]");
    EXPECT_EQ(r->depth(), 2u);
    alive.emplace_back(*r, text(*r));
  }
  for (const auto& [value, was] : alive) {
    EXPECT_EQ(text(value), was);
  }
  // Released on another thread, which keeps them until it ends, and built there.
  std::vector<Value> handed;
  for (const auto& [value, was] : alive) {
    // Each copy adds a reference, so the values stay alive here while the other thread gives up
    // its own.
    handed.push_back(value);
  }
  // The lambda is mutable so that it can clear the vector it owns. Joining at once keeps the
  // captured reference to `list` valid and orders the thread's work before the final comparison.
  std::thread([moved = std::move(handed), &list]() mutable {
    moved.clear();
    Value built = list(4, Value(true));
    EXPECT_EQ(built.as_array().size(), 4u);
  }).join();
  for (const auto& [value, was] : alive) {
    EXPECT_EQ(text(value), was);
  }
}

TEST(JmespathValue, DeepEqualityAndTruthiness) {
  EXPECT_TRUE(ObjsEqual(Value(0.0), Value(-0.0)));
  EXPECT_FALSE(ObjsEqual(Value(std::nan("")), Value(std::nan(""))));
  EXPECT_FALSE(ObjsEqual(Value::Int(0), Value(0.0)));
  EXPECT_TRUE(ObjsEqual(Value::Int(5), Value::Int(5)));
  EXPECT_TRUE(ObjsEqual(J(R"({"a": [1, {"b": null}]})"), J(R"({"a": [1, {"b": null}]})")));
  EXPECT_FALSE(ObjsEqual(J(R"({"a": 1})"), J(R"({"b": 1})")));
  EXPECT_FALSE(ObjsEqual(J("[1, 2]"), J("[2, 1]")));
  // Texts of every length up to beyond two words: equal to a copy, unequal to one differing in
  // any single byte, and to the same text one byte shorter.
  for (size_t n = 0; n <= 40; ++n) {
    std::string text;
    for (size_t i = 0; i < n; ++i) {
      text += static_cast<char>('a' + i % 26);
    }
    EXPECT_TRUE(ObjsEqual(Value(text), Value(std::string(text)))) << n;
    for (size_t i = 0; i < n; ++i) {
      std::string other = text;
      // The text holds only the letters a to z, so '#' differs from whatever byte it replaces.
      other[i] = '#';
      EXPECT_FALSE(ObjsEqual(Value(text), Value(other))) << n << " at " << i;
    }
    // Length 0 has no shorter text: n - 1 would wrap around, substr would return the whole string,
    // and the two would compare equal.
    if (n > 0) {
      EXPECT_FALSE(ObjsEqual(Value(text), Value(text.substr(0, n - 1)))) << n;
    }
  }

  for (const char* falsy : {"null", "false", "\"\"", "[]", "{}"}) {
    EXPECT_TRUE(IsFalse(J(falsy))) << falsy;
  }
  // Zero counts as true, and a container is judged by being empty, not by what it holds, so [null]
  // is true as well.
  for (const char* truthy : {"0", "true", "\" \"", "[null]", "{\"a\": null}"}) {
    EXPECT_FALSE(IsFalse(J(truthy))) << truthy;
  }
  EXPECT_FALSE(IsFalse(Value(std::nan(""))));
}

TEST(JmespathJSON, ReadsIntoValues) {
  Value v = J(R"([null, true, -1.5e3, 9007199254740993, "\u00e9", {}])");
  const Array& a = v.as_array();
  // A fatal assertion, because the indexing below would run past the end of a shorter array.
  ASSERT_EQ(a.size(), 6u);
  EXPECT_TRUE(a[0].is_null());
  EXPECT_TRUE(a[1].as_bool());
  EXPECT_EQ(a[2].as_number(), -1500);
  // The input is 2^53 + 1, which lies halfway between two doubles and goes to the even one, 2^53.
  EXPECT_EQ(a[3].as_number(), 9007199254740992.0);  // correctly rounded to a double
  EXPECT_EQ(a[4].as_string(), "\xC3\xA9");
  EXPECT_TRUE(a[5].is_object());
}

TEST(JmespathJSON, KeepsNegativeZeroAndRangeOfNumbers) {
  const Value zero = J("-0");
  // -0.0 == 0.0 holds, so only the sign bit can tell them apart.
  EXPECT_TRUE(std::signbit(zero.as_number()));
  EXPECT_EQ(ToJSON(zero).value(), "-0");
  EXPECT_EQ(ToJSON(J("[-0.0, 0, -0e5]")).value(), "[-0,0,-0]");
  // A number too small for a double reads as zero, whereas one too large, like 1e400 below, is an
  // error.
  EXPECT_EQ(J("1e-400").as_number(), 0.0);
  EXPECT_EQ(J("123456789012345678901").as_number(), 123456789012345678901.0);
  Result<Value> huge = ParseJSON("1e400");
  ASSERT_FALSE(huge.has_value());
  EXPECT_NE(huge.error().message().find("out of range"), std::string::npos);
}

// Bytes that are not UTF-8 and escapes of unpaired surrogates read as U+FFFD, so such data can
// still be queried; well-formed text and escaped pairs are kept.
TEST(JmespathJSON, DecodesInvalidTextWithReplacementCharacters) {
  struct Case {
    std::string json;
    std::string want;
  } cases[] = {
      {"\"a\xFF"
       "b\"",
       "a\xEF\xBF\xBD"
       "b"},
      {"\"\xC3\"", "\xEF\xBF\xBD"},
      {"\"\xED\xA0\x80\"", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"\"\xC3\xA9\"", "\xC3\xA9"},
      {R"("\ud800")", "\xEF\xBF\xBD"},
      {R"("\udc00x")", "\xEF\xBF\xBDx"},
      {R"("\ud800\u0041")",
       "\xEF\xBF\xBD"
       "A"},
      {R"("\ud800\ud800\udc00")", "\xEF\xBF\xBD\xF0\x90\x80\x80"},
      {R"("\ud83d\ude00")", "\xF0\x9F\x98\x80"},
  };
  for (const Case& c : cases) {
    Result<Value> v = ParseJSON(c.json);
    ASSERT_TRUE(v.has_value()) << c.json << ": " << v.error().message();
    EXPECT_EQ(v->as_string(), c.want) << c.json;
  }
  Result<Value> key = ParseJSON("{\"k\xFF\": 1}");
  ASSERT_TRUE(key.has_value());
  EXPECT_NE(key->as_object().Find("k\xEF\xBF\xBD"), nullptr);
}

TEST(JmespathJSON, RejectsBadInputAndDeepNesting) {
  for (const char* bad :
       {"", "[1,", "{\"a\" 1}", "tru", "1 2", "[1]x", "[1,]", "{\"a\":1,}", "01", "1.", "-", "1e",
        "\"a", "\"\\x\"", "\"\\u12\"", "\"\x01\"", "{1:2}", "[1 2]"}) {
    Result<Value> v = ParseJSON(bad);
    ASSERT_FALSE(v.has_value()) << bad;
    // rfind with position 0 can match only at the start, so this tests for a prefix.
    EXPECT_EQ(v.error().message().rfind("invalid JSON: ", 0), 0u) << v.error().message();
  }
  // The limit is inclusive: exactly kMaxJSONDepth levels must parse, compare and write back
  // unchanged, and one more level must fail.
  std::string deep(kMaxJSONDepth, '[');
  deep += std::string(kMaxJSONDepth, ']');
  Result<Value> deepest = ParseJSON(deep);
  ASSERT_TRUE(deepest.has_value());
  EXPECT_TRUE(ObjsEqual(*deepest, *ParseJSON(deep)));
  EXPECT_EQ(ToJSON(*deepest).value(), deep);
  std::string too_deep(kMaxJSONDepth + 1, '[');
  too_deep += std::string(kMaxJSONDepth + 1, ']');
  Result<Value> v = ParseJSON(too_deep);
  ASSERT_FALSE(v.has_value());
  EXPECT_NE(v.error().message().find("nesting deeper than"), std::string::npos);
  std::string hostile(200000, '[');
  EXPECT_FALSE(ParseJSON(hostile).has_value());
}

TEST(JmespathJSON, WritesCanonicalText) {
  // Keys are written in sorted order and < is escaped. Large numbers stay plain at 1e20 and take
  // an exponent at 1e21.
  struct Case {
    Value in;
    const char* want;
  } cases[] = {
      {J(R"({"b": 1, "a": "<"})"), R"({"a":"\u003c","b":1})"},
      {J("1e21"), "1e+21"},
      {J("0.0000001"), "1e-7"},
      {J("1e20"), "100000000000000000000"},
      {J("[1.5, null, true, \"\\n\"]"), R"([1.5,null,true,"\n"])"},
      {Value::Int(-42), "-42"},
      {Value(-0.0), "-0"},
  };
  for (const Case& c : cases) {
    Result<std::string> out = ToJSON(c.in);
    ASSERT_TRUE(out.has_value());
    EXPECT_EQ(*out, c.want);
  }
  // One NaN fails the whole array, even though the element before it can be written.
  Result<std::string> nan = ToJSON(Value(Array{Value(1.0), Value(std::nan(""))}));
  ASSERT_FALSE(nan.has_value());
  EXPECT_EQ(nan.error().message(), "json: unsupported value: NaN");
  EXPECT_EQ(ToJSON(Value(-std::numeric_limits<double>::infinity())).error().message(),
            "json: unsupported value: -Inf");
}

}  // namespace
}  // namespace velmora::jmespath
