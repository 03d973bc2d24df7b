/*
 * Evaluates library functions as JMESPath expressions through the query service and compares each
 * outcome with an expected text. A case holds the expression, the input document as JSON, and
 * either the JSON result or "error: " followed by the message, so message wording and byte offsets
 * are pinned too. Two places leave this path: the malformed JSON inputs are only required to fail,
 * and the argument checks call the handlers directly to reach branches that the registry's own
 * type test would block.
 */
#include <gtest/gtest.h>

#include "pkg/engine/jmespath/handlers.h"
#include "pkg/engine/jmespath/test_util.h"

namespace velmora::pkg::engine::jmespath {
namespace {

namespace jp = velmora::jmespath;
using jp::EvalCase;

// Offsets count input bytes from zero. The seven characters of 'aGVsbG8' leave an unfinished group
// that starts at 4, so 4 is reported; 'YQ=' ends where a second "=" is due, at 3; 'YQ=x' points
// back at the "=" at 2. Line breaks are skipped, inside the text or after it. '/w==' decodes to
// the single byte 0xFF, which is no valid UTF-8 and comes out as U+FFFD.
TEST(Base64Functions, PaddingLineBreaksAndOffsets) {
  const EvalCase cases[] = {
      {"base64_decode('aGVsbG8=')", "{}", R"("hello")"},
      {"base64_decode('aGVsbG8')", "{}", "error: illegal base64 data at input byte 4"},
      {"base64_decode(@)", R"("aGVs\nbG8=")", R"("hello")"},
      {"base64_decode(@)", R"("aGVsbG8=\r\n")", R"("hello")"},
      {"base64_decode('')", "{}", R"("")"},
      {"base64_decode('YQ==')", "{}", R"("a")"},
      {"base64_decode('YQ=')", "{}", "error: illegal base64 data at input byte 3"},
      {"base64_decode('YQ=x')", "{}", "error: illegal base64 data at input byte 2"},
      {"base64_decode('Y===')", "{}", "error: illegal base64 data at input byte 1"},
      {"base64_decode('YQ==YQ==')", "{}", "error: illegal base64 data at input byte 4"},
      {"base64_decode('a!bc')", "{}", "error: illegal base64 data at input byte 1"},
      {"base64_decode('/w==')", "{}", "\"\\ufffd\""},
      {"base64_encode('a')", "{}", R"("YQ==")"},
      {"base64_encode('')", "{}", R"("")"},
      {"base64_encode('hello')", "{}", R"("aGVsbG8=")"},
  };
  RunServiceCases(*TestService(), cases);
}

// An empty path stays empty, while 'a/..' cancels out to ".". Leading ".." steps survive in a
// relative path but vanish at the root. Truncation at 2 keeps the two-byte é whole, which a cut by
// bytes would split.
TEST(PathAndTruncate, LexicalCleanAndCharacters) {
  const EvalCase cases[] = {
      {"path_canonicalize('//a//b/./c/..')", "{}", R"("/a/b")"},
      {"path_canonicalize('')", "{}", R"("")"},
      {"path_canonicalize('a/..')", "{}", R"(".")"},
      {"path_canonicalize('/../x')", "{}", R"("/x")"},
      {"path_canonicalize('../a/../b')", "{}", R"("../b")"},
      {"path_canonicalize('a/b/')", "{}", R"("a/b")"},
      {"path_canonicalize('/')", "{}", R"("/")"},
      {"path_canonicalize('../../a')", "{}", R"("../../a")"},
      {"path_canonicalize('/a/../..')", "{}", R"("/")"},
      {"truncate('h\u00e9llo', `2`)", "{}", "\"h\u00e9\""},
      {"truncate('abc', `5`)", "{}", R"("abc")"},
      {"truncate('abc', `1.9`)", "{}", R"("a")"},
      {"truncate('abc', `-1`)", "{}", R"("")"},
      {"truncate('abc', `0`)", "{}", R"("")"},
      {"truncate('abc', `1e19`)", "{}", R"("")"},
      {"truncate('abc', `3`)", "{}", R"("abc")"},
  };
  RunServiceCases(*TestService(), cases);
}

TEST(ParseJson, LastMemberWinsAndErrorsEnd) {
  const EvalCase cases[] = {
      {R"(parse_json('{"a": 1, "a": 2}'))", "{}", R"({"a":2})"},
      {"parse_json(' 3 ')", "{}", "3"},
      {R"(parse_json('[1, "x", null, true]'))", "{}", R"([1,"x",null,true])"},
  };
  RunServiceCases(*TestService(), cases);
  // Only the failure is checked here, not its text: empty input, a second value after the first,
  // and an unclosed object.
  for (const char* bad : {"parse_json('')", "parse_json('1 2')", "parse_json('{')"}) {
    EXPECT_FALSE(TestService()->Search(bad, jp::Value()).has_value()) << bad;
  }
}

// Absent keys and indexes outside the array give null, but an index of 0.5 is an error. Object
// members come out sorted by key, so b, a is listed as a, b. When both field names are 'k', the
// value overwrites the key and {"a": 1} becomes {"k": 1}. Short value lists are filled with null
// and surplus values dropped.
TEST(StructureFunctions, LookupItemsAndObjectFromLists) {
  const EvalCase cases[] = {
      {"lookup(`{\"a\": 1}`, 'b')", "{}", "null"},
      {"lookup(`{\"a\": 1}`, 'a')", "{}", "1"},
      {"lookup(`[1, 2]`, `1`)", "{}", "2"},
      {"lookup(`[1, 2]`, `2`)", "{}", "null"},
      {"lookup(`[1, 2]`, `-1`)", "{}", "null"},
      {"lookup(`[1, 2]`, `0.5`)", "{}",
       "error: JMESPath function 'lookup': argument #2: expected an integer number but got: 0.5"},
      {"lookup(`{\"a\": 1}`, `0`)", "{}",
       "error: JMESPath function 'lookup': argument #2 is not of type String"},
      {"lookup(`[1]`, 'a')", "{}",
       "error: JMESPath function 'lookup': argument #2 is not of type Number"},
      {"items(`{\"b\": 2, \"a\": 1}`, 'k', 'v')", "{}", R"([{"k":"a","v":1},{"k":"b","v":2}])"},
      {"items(`[\"x\", \"y\"]`, 'i', 'v')", "{}", R"([{"i":0,"v":"x"},{"i":1,"v":"y"}])"},
      {"items(`{}`, 'k', 'v')", "{}", "[]"},
      {"items(`{\"a\": 1}`, 'k', 'k')", "{}", R"([{"k":1}])"},
      {"object_from_lists(`[\"a\", \"b\"]`, `[1]`)", "{}", R"({"a":1,"b":null})"},
      {"object_from_lists(`[\"a\"]`, `[1, 2]`)", "{}", R"({"a":1})"},
      {"object_from_lists(`[1, true]`, `[\"x\", \"y\"]`)", "{}", R"({"1":"x","true":"y"})"},
      {"object_from_lists(`[\"a\", \"a\"]`, `[1, 2]`)", "{}", R"({"a":2})"},
      {"object_from_lists(`[null]`, `[1]`)", "{}",
       "error: JMESPath function 'object_from_lists': argument #1 is not of type StringArray"},
  };
  RunServiceCases(*TestService(), cases);
}

// Called directly, the structure handlers check what the table lets through loosely.
TEST(StructureFunctions, OwnArgumentChecks) {
  const jp::Value text("x");
  const jp::Value list(jp::Array{});
  const jp::Value lookup_args[] = {text, text};
  // Arguments 1 and 3 are both wrong here, and the expected error names 3: the field names are
  // checked before the collection.
  const jp::Value items_args[] = {text, text, jp::Value(1.0)};
  const jp::Value items_args2[] = {text, text, text};
  // The empty array is acceptable as the key list, so the error can only come from the second
  // argument.
  const jp::Value lists_args[] = {list, text};
  EXPECT_EQ(jpLookup(lookup_args, nullptr).error().message(),
            "JMESPath function 'lookup': argument #1 is not of type Object or Array");
  EXPECT_EQ(jpItems(items_args, nullptr).error().message(),
            "JMESPath function 'items': argument #3 is not of type String");
  EXPECT_EQ(jpItems(items_args2, nullptr).error().message(),
            "JMESPath function 'items': argument #1 is not of type Object or Array");
  EXPECT_EQ(jpObjectFromLists(lists_args, nullptr).error().message(),
            "JMESPath function 'object_from_lists': argument #2 is not of type Array");
}

// The digests cover the empty string and 'abc', giving 64, 40 and 32 hex digits for SHA-256, SHA-1
// and MD5.
TEST(Digests, LowerCaseHex) {
  const EvalCase cases[] = {
      {"sha256('')", "{}", R"("e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855")"},
      {"sha1('')", "{}", R"("da39a3ee5e6b4b0d3255bfef95601890afd80709")"},
      {"md5('')", "{}", R"("d41d8cd98f00b204e9800998ecf8427e")"},
      {"sha256('abc')", "{}",
       R"("ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad")"},
      {"sha1('abc')", "{}", R"("a9993e364706816aba3e25717850c26c9cd0d89d")"},
      {"md5('abc')", "{}", R"("900150983cd24fb0d6963f7d28e17f72")"},
  };
  RunServiceCases(*TestService(), cases);
}

}  // namespace
}  // namespace velmora::pkg::engine::jmespath
