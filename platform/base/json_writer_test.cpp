/*
 * Compares the JSON writer's output with exact expected texts: bare numbers, then strings, then
 * whole documents that nlohmann parses and MarshalJSON writes back.
 */
#include "platform/base/json_writer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <nlohmann/json.hpp>

namespace velmora {
namespace {

// Folds both outcomes into one string, so a single table can hold expected texts and expected
// error messages.
std::string Number(double d) {
  std::string out;
  Error err = AppendJSONNumber(out, d);
  return err ? err.message() : out;
}

TEST(JSONWriterTest, Numbers) {
  // 1e20 and 1e21 sit on either side of the switch to exponent form, as do 1e-6 and 1.5e-7. The
  // literal -9007199254740993.0 is 2^53 + 1 in size, which no double holds, so it has already
  // become ...992 when the writer gets it.
  const std::vector<std::pair<double, std::string>> cases = {
      {0, "0"},
      {-0.0, "-0"},
      {42, "42"},
      {42.5, "42.5"},
      {0.1, "0.1"},
      {1e20, "100000000000000000000"},
      {1e21, "1e+21"},
      {1e-6, "0.000001"},
      {1.5e-7, "1.5e-7"},
      {1e-7, "1e-7"},
      {1.5e300, "1.5e+300"},
      {-2.5e-10, "-2.5e-10"},
      {123456789.125, "123456789.125"},
      // Large integral doubles: the shortest digits that read back, padded with zeros.
      {36028797018963968.0, "36028797018963970"},
      {123456789012345678901.0, "123456789012345680000"},
      {-9007199254740993.0, "-9007199254740992"},
      {1.2345e-5, "0.000012345"},
      {0.5, "0.5"},
      {5e-324, "5e-324"},
      {1.7976931348623157e308, "1.7976931348623157e+308"},
      {std::nan(""), "json: unsupported value: NaN"},
      {std::numeric_limits<double>::infinity(), "json: unsupported value: +Inf"},
      {-std::numeric_limits<double>::infinity(), "json: unsupported value: -Inf"},
  };
  for (const auto& [d, text] : cases) {
    EXPECT_EQ(Number(d), text);
  }
}

TEST(JSONWriterTest, Strings) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"plain", "\"plain\""},
      {"a\"b\\c", R"("a\"b\\c")"},
      {"<a&b>", R"("\u003ca\u0026b\u003e")"},
      {"\b\f\n\r\t", R"("\b\f\n\r\t")"},
      {std::string("\x01\x1f", 2), R"("\u0001\u001f")"},
      {std::string("nul\0!", 5), R"("nul\u0000!")"},
      {"\u2028\u2029", R"("\u2028\u2029")"},
      {"h\u00e9llo \U0001F600", "\"h\u00e9llo \U0001F600\""},
      {"bad\xff", R"("bad\ufffd")"},
      {"\xc3", R"("\ufffd")"},                      // truncated sequence
      {"\xc0\x80", R"("\ufffd\ufffd")"},            // overlong
      {"\xed\xa0\x80", R"("\ufffd\ufffd\ufffd")"},  // surrogate
  };
  for (const auto& [in, want] : cases) {
    std::string out;
    AppendJSONString(out, in);
    EXPECT_EQ(out, want);
  }
}

TEST(JSONWriterTest, Documents) {
  // The integers reach both ends of the 64-bit ranges, where a detour through double would change
  // digits.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {R"({"b":1,"a":"x<y","c":[1,2.5,true,null,{}]})",
       R"({"a":"x\u003cy","b":1,"c":[1,2.5,true,null,{}]})"},
      {R"([9223372036854775807,-9223372036854775808,18446744073709551615])",
       "[9223372036854775807,-9223372036854775808,18446744073709551615]"},
      {R"({"z":{"y":[],"x":1e21}})", R"({"z":{"x":1e+21,"y":[]}})"},
      {"42.0", "42"},
  };
  for (const auto& [in, want] : cases) {
    auto got = MarshalJSON(nlohmann::json::parse(in));
    // Ends the test on failure, since *got below needs a value.
    ASSERT_TRUE(got.has_value()) << in;
    EXPECT_EQ(*got, want);
  }
  nlohmann::ordered_json ordered = nlohmann::ordered_json::parse(R"({"b":1,"a":2})");
  EXPECT_EQ(*MarshalJSON(ordered), R"({"b":1,"a":2})");
  // A list of pairs that start with a string becomes an object, here {"x": NaN}, so the error must
  // come up from a nested value.
  nlohmann::json bad = {{"x", std::nan("")}};
  EXPECT_EQ(MarshalJSON(bad).error().message(), "json: unsupported value: NaN");
}

}  // namespace
}  // namespace velmora
