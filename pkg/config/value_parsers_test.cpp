/*
 * Runs the configuration value readers over tables of texts, each paired with the value it must
 * give or with a refusal. In the number tables an empty optional stands for a refusal, and the
 * text is printed with a failed check so that its row can be found. Many rows sit at the borders:
 * range limits, near misses in spelling, stray blanks.
 */
#include "pkg/config/value_parsers.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>

namespace velmora::pkg::config {
namespace {

TEST(ParseBool, AcceptsExactlyTheTwelveWords) {
  for (const char* t : {"1", "t", "T", "TRUE", "true", "True"}) {
    EXPECT_EQ(ParseBool(t), true) << t;
  }
  for (const char* f : {"0", "f", "F", "FALSE", "false", "False"}) {
    EXPECT_EQ(ParseBool(f), false) << f;
  }
  // The near misses show that nothing is trimmed or case-folded: " true" fails for its blank and
  // "tRUE" for its mixed case.
  for (const char* bad : {"yes", "no", "", " true", "tRUE", "2", "on"}) {
    auto r = ParseBool(bad);
    ASSERT_FALSE(r.has_value()) << bad;
    EXPECT_EQ(r.error().message(),
              std::string("strconv.ParseBool: parsing \"") + bad + "\": invalid syntax");
  }
}

TEST(ParseInt64, SignsRangeAndSyntax) {
  struct Case {
    const char* text;
    std::optional<int64_t> want;
    // Null means that the row checks the refusal alone and not its message.
    const char* error = nullptr;
  };
  // The two limits differ in size by one: 9223372036854775808 is refused while the same digits
  // after a minus sign are accepted, so a reader that took the digits as a positive int64_t and
  // then negated them would fail here.
  const Case cases[] = {
      {"0", 0},
      {"-5", -5},
      {"+17", 17},
      {"1000", 1000},
      {"9223372036854775807", std::numeric_limits<int64_t>::max()},
      {"-9223372036854775808", std::numeric_limits<int64_t>::min()},
      {"9223372036854775808", std::nullopt,
       "strconv.ParseInt: parsing \"9223372036854775808\": value out of range"},
      {"-9223372036854775809", std::nullopt,
       "strconv.ParseInt: parsing \"-9223372036854775809\": value out of range"},
      {"abc", std::nullopt, "strconv.ParseInt: parsing \"abc\": invalid syntax"},
      {"", std::nullopt, "strconv.ParseInt: parsing \"\": invalid syntax"},
      {"-", std::nullopt},
      {" 1", std::nullopt},
      {"1_000", std::nullopt},
      {"0x10", std::nullopt},
      {"1.0", std::nullopt},
  };
  for (const Case& c : cases) {
    auto r = ParseInt64(c.text);
    if (c.want) {
      EXPECT_EQ(r, *c.want) << c.text;
      continue;
    }
    ASSERT_FALSE(r.has_value()) << c.text;
    if (c.error != nullptr) {
      EXPECT_EQ(r.error().message(), c.error);
    }
  }
}

TEST(ParseFloat64, DecimalExponentHexAndWords) {
  struct Case {
    const char* text;
    std::optional<double> want;
  };
  const double inf = std::numeric_limits<double>::infinity();
  // A "p" exponent counts powers of two: 0x1p-2 is 1 / 4 = 0.25 and -0X1.8P1 is -(1.5 * 2) = -3,
  // while 0x1 is refused for having no exponent. 1e400 lies beyond the largest double, about
  // 1.8e308.
  const Case cases[] = {
      {"0.005", 0.005}, {"1", 1},      {"-2.5", -2.5}, {"+3", 3},         {"1e3", 1000},
      {"1E-2", 0.01},   {".5", 0.5},   {"5.", 5},      {"0x1p-2", 0.25},  {"-0X1.8P1", -3},
      {"inf", inf},     {"+Inf", inf}, {"-INF", -inf}, {"infinity", inf}, {"abc", {}},
      {"", {}},         {"1,5", {}},   {"--1", {}},    {"+-1", {}},       {"0x1", {}},
      {"1e", {}},       {"1e400", {}}, {" 1", {}},     {"e5", {}},        {"in", {}},
  };
  for (const Case& c : cases) {
    auto r = ParseFloat64(c.text);
    if (c.want) {
      EXPECT_EQ(r, *c.want) << c.text;
    } else {
      EXPECT_FALSE(r.has_value()) << c.text << " gave " << r.value_or(0);
    }
  }
  EXPECT_FALSE(ParseFloat64("-nan").has_value());
  // NaN is unequal to itself, so the table's equality check could not hold these words.
  for (const char* nan : {"nan", "NaN", "NAN"}) {
    auto r = ParseFloat64(nan);
    ASSERT_TRUE(r.has_value()) << nan;
    EXPECT_TRUE(std::isnan(*r));
  }
  EXPECT_EQ(ParseFloat64("abc").error().message(),
            "strconv.ParseFloat: parsing \"abc\": invalid syntax");
}

TEST(ParseQuantityValue, WholeUnitsRoundedAwayFromZero) {
  struct Case {
    const char* text;
    std::optional<int64_t> want;
  };
  // Rounding goes away from zero: 0.0001Ki is 0.1024 and gives 1, 1001m is 1.001 and gives 2, -1.5
  // gives -2. The long row has 29 digits, more than 64 bits hold, yet e-20 brings it to
  // 123456789.01..., which gives 123456790; the range applies to the result and not to the digits.
  // Suffix case counts: 1k and 1Ki pass, 1ki does not.
  const Case cases[] = {
      {"1Ki", 1024},
      {"100Mi", 104857600},
      {"2Gi", 2147483648},
      {"1.5", 2},
      {"2097152", 2097152},
      {"1k", 1000},
      {"1M", 1000000},
      {"1.5Ki", 1536},
      {"0.5Ki", 512},
      {"0.0001Ki", 1},
      {"250m", 1},
      {"1000m", 1},
      {"1001m", 2},
      {"5n", 1},
      {"3u", 1},
      {"5e3", 5000},
      {"5E-1", 1},
      {"1e+2", 100},
      {"-1.5", -2},
      {"+7", 7},
      {"0", 0},
      {"000", 0},
      {"0Ki", 0},
      {"-0", 0},
      {"1.G", 1000000000},
      {"8Ei", std::nullopt},  // one past the 64-bit range
      {"7Ei", int64_t{7} << 60},
      {"9223372036854775807", std::numeric_limits<int64_t>::max()},
      {"9223372036854775808", std::nullopt},
      {"-9223372036854775808", std::numeric_limits<int64_t>::min()},
      {"1e19", std::nullopt},
      {"1e-999999999999999", 1},
      {"1e999999999999999", std::nullopt},
      {"12345678901234567890123456789e-20", 123456790},
      {"", std::nullopt},
      {"abc", std::nullopt},
      {"Mi", std::nullopt},
      {"-", std::nullopt},
      {".", std::nullopt},
      {"1 Mi", std::nullopt},
      {"1MB", std::nullopt},
      {"1ki", std::nullopt},
      {"1e", std::nullopt},
      {"1.5.5", std::nullopt},
      {" 1", std::nullopt},
  };
  for (const Case& c : cases) {
    auto r = ParseQuantityValue(c.text);
    if (c.want) {
      EXPECT_EQ(r, *c.want) << c.text;
    } else {
      EXPECT_FALSE(r.has_value()) << c.text << " gave " << r.value_or(0);
    }
  }
}

TEST(IsDNSHostname, LabelsDotsAndAddresses) {
  struct Case {
    std::string text;
    bool want;
  };
  // The long names sit on the length limit: four labels of 63 and one of 3 make 252 + 3 = 255 and
  // pass, and one letter more makes 256 and fails. A label of 63 letters may still be followed by
  // the final "_".
  const Case cases[] = {
      {"docker.io", true},
      {"reg.example.com", true},
      {"localhost", true},
      {"my_registry", true},
      {"a-b.c", true},
      {"example.com.", true},
      {std::string(63, 'a') + "_", true},
      {std::string(63, 'a'), true},
      {std::string(64, 'a'), false},
      {std::string(63, 'a') + "." + std::string(63, 'b') + "." + std::string(63, 'c') + "." +
           std::string(63, 'd') + "." + std::string(3, 'e'),
       true},  // 255 characters without the dots
      {std::string(63, 'a') + "." + std::string(63, 'b') + "." + std::string(63, 'c') + "." +
           std::string(63, 'd') + "." + std::string(4, 'e'),
       false},
      {"", false},
      {"1.2.3.4", false},
      {"::1", false},
      {"reg:5000", false},
      {"-reg.io", false},
      {"reg..io", false},
      {".reg.io", false},
      {"reg.io..", false},
      {"ré.io", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(IsDNSHostname(c.text), c.want) << c.text;
  }
}

TEST(SplitTrimmed, DropsEmptyPiecesAndKeepsOrder) {
  using V = std::vector<std::string>;
  EXPECT_EQ(SplitTrimmed(""), V{});
  EXPECT_EQ(SplitTrimmed(" , ,"), V{});
  // Duplicates stay, so "create" comes out twice; the empty piece between the two commas goes.
  EXPECT_EQ(SplitTrimmed("create,,update ,create"), (V{"create", "update", "create"}));
  EXPECT_EQ(SplitTrimmed("\ta b\n"), V{"a b"});
}

}  // namespace
}  // namespace velmora::pkg::config
