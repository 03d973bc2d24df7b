#include "platform/base/json_reader.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>

namespace velmora {
namespace {

std::string Nested(int depth, char open, char close) {
  return std::string(static_cast<size_t>(depth), open) +
         std::string(static_cast<size_t>(depth), close);
}

TEST(JSONReaderTest, NestingIsBounded) {
  struct Case {
    std::string text;
    std::string want_error;  // empty: parses
  };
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

TEST(JSONReaderTest, OrderedKeepsKeyOrder) {
  Result<nlohmann::ordered_json> doc = ParseOrderedJSON(R"({"b":1,"a":2})");
  ASSERT_TRUE(doc.has_value());
  EXPECT_EQ(doc->begin().key(), "b");
}

}  // namespace
}  // namespace velmora
