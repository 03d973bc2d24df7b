/*
 * Checks formatting and parsing against tables of literal cases, then runs both together in a
 * round trip. The tables dwell on the two ends of the signed 64-bit range, whose magnitudes differ
 * by one, and on fractions that are cut rather than rounded. Failing input is compared by its full
 * message, so the wording of the errors is tested too.
 */
#include "platform/base/duration.h"

#include <gtest/gtest.h>

namespace velmora {
namespace {

using namespace std::chrono_literals;

TEST(DurationTest, Format) {
  // The last row has the magnitude 2^63, which int64_t cannot hold as a positive number, so it
  // covers the unsigned path in FormatDuration.
  const std::vector<std::pair<Duration, std::string>> cases = {
      {0ns, "0s"},
      {1ns, "1ns"},
      {1100ns, "1.1\u00b5s"},
      {1500us, "1.5ms"},
      {2s, "2s"},
      {15min, "15m0s"},
      {1h, "1h0m0s"},
      {360h, "360h0m0s"},
      {-1500ms, "-1.5s"},
      {3723s + 500ms, "1h2m3.5s"},
      {Duration(std::numeric_limits<int64_t>::min()), "-2562047h47m16.854775808s"},
  };
  for (const auto& [d, text] : cases) {
    EXPECT_EQ(FormatDuration(d), text);
  }
}

TEST(DurationTest, ParseValid) {
  const std::vector<std::pair<std::string, Duration>> cases = {
      {"0", 0ns},
      {"2s", 2s},
      {"15m0s", 15min},
      {"1h0m0s", 1h},
      {"1.5ms", 1500us},
      {"-1.5h", -90min},
      {"+3ns", 3ns},
      {"300us", 300us},
      {"1\u00b5s", 1us},
      {".5s", 500ms},
      {"1h30m", 90min},
      {"0.000000001s", 1ns},
      {"2562047h47m16.854775807s", Duration(std::numeric_limits<int64_t>::max())},
      // The ends of the range, read to the last digit.
      {"9223372036854775807ns", Duration(std::numeric_limits<int64_t>::max())},
      {"-9223372036854775808ns", Duration(std::numeric_limits<int64_t>::min())},
      {"-2562047h47m16.854775808s", Duration(std::numeric_limits<int64_t>::min())},
      {"9223372036854775.807us", Duration(std::numeric_limits<int64_t>::max())},
      // Fractions are scaled exactly, then truncated to whole nanoseconds.
      {"0.579976434600h", Duration(2087915164560)},
      {"8.58942038733h", Duration(30921913394388)},
      {"0.1h", 6min},
      {"1.0000000009s", Duration(1000000000)},
      {"0.99999999999999999999999999s", Duration(999999999)},
      {"00000000000000000000001ns", 1ns},
  };
  for (const auto& [text, d] : cases) {
    auto got = ParseDuration(text);
    // ASSERT ends the test here on a failed parse, before *got would read a value that does not
    // exist.
    ASSERT_TRUE(got.has_value()) << text << ": " << got.error().message();
    EXPECT_EQ(*got, d) << text;
  }
}

TEST(DurationTest, ParseErrors) {
  // In "2562047.79h" the whole hours fit but the fraction passes the remaining 47m16.85s. In
  // "9223372036854775807ns1ns" each piece fits and the sum is one too large for a positive value.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"", "time: invalid duration \"\""},
      {"abc", "time: invalid duration \"abc\""},
      {"1", "time: missing unit in duration \"1\""},
      {"1x", "time: unknown unit \"x\" in duration \"1x\""},
      {".s", "time: invalid duration \".s\""},
      {"9999999999h", "time: invalid duration \"9999999999h\""},
      {"2562047h47m16.854775808s", "time: invalid duration \"2562047h47m16.854775808s\""},
      {"9223372036854775808ns", "time: invalid duration \"9223372036854775808ns\""},
      {"-9223372036854775809ns", "time: invalid duration \"-9223372036854775809ns\""},
      {"2562047.79h", "time: invalid duration \"2562047.79h\""},
      {"9223372036854775807ns1ns", "time: invalid duration \"9223372036854775807ns1ns\""},
  };
  for (const auto& [text, message] : cases) {
    auto got = ParseDuration(text);
    ASSERT_FALSE(got.has_value()) << text;
    EXPECT_EQ(got.error().message(), message);
  }
}

TEST(DurationTest, RoundTrip) {
  // 123456789 goes out as "123.456789ms" and 86400000000000 as "24h0m0s", so reading them back
  // covers a long fraction and a text of several pieces.
  for (Duration d : {Duration(1), Duration(999), Duration(123456789), Duration(86400000000000)}) {
    EXPECT_EQ(*ParseDuration(FormatDuration(d)), d);
  }
}

}  // namespace
}  // namespace velmora
