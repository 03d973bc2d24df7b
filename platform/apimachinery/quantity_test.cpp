/*
 * Checks the text form, arithmetic, comparison and double conversion of quantities. Most cases
 * parse a short text, apply an operation and compare the canonical text, so a failure may come
 * from parsing, arithmetic or printing. The tables pair an input with its expected output, and
 * error cases expect the exact message.
 */
#include "platform/apimachinery/quantity.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <string>

namespace velmora::platform::apimachinery {
namespace {

// Folds success and failure into one string, so that valid and refused inputs can share a table.
std::string Canonical(std::string_view text) {
  auto q = ParseQuantity(text);
  return q ? q->String() : "error: " + q.error().message();
}

// For inputs that must parse. A failure is recorded and zero is returned, so the rest of the test
// still runs.
Quantity Q(std::string_view text) {
  auto q = ParseQuantity(text);
  EXPECT_TRUE(q.has_value()) << text;
  return q ? *q : Quantity();
}

// Canonical text can differ from the input even in the same format. "1.5e3" becomes "1500" because
// exponents are printed in multiples of three: 15 with exponent 2 is widened to 1500 with exponent
// 0. "1e-999999999" rounds up to one nano unit, hence "1e-9".
TEST(Quantity, ParseAndCanonicalText) {
  const struct {
    std::string_view text;
    std::string_view want;
  } cases[] = {
      {"1200m", "1200m"},
      {"1.2", "1200m"},
      {"2500k", "2500k"},
      {"2.5M", "2500k"},
      {"1536Mi", "1536Mi"},
      {"1.5Gi", "1536Mi"},
      {"6Gi", "6Gi"},
      {"6144Mi", "6Gi"},
      {"24", "24"},
      {"0", "0"},
      {"-0", "0"},
      {"0Mi", "0"},
      {"+5", "5"},
      {"-1.5", "-1500m"},
      {"-2Gi", "-2Gi"},
      {".5", "500m"},
      {"5.", "5"},
      {"1000", "1k"},
      {"1000Mi", "1000Mi"},
      {"1024", "1024"},
      {"1024Ki", "1Mi"},
      {"0.5Ki", "512"},
      {"1023Ki", "1023Ki"},
      {"1500", "1500"},
      {"1Ki", "1Ki"},
      {"100Ei", "9223372036854775807"},
      {"1024Ei", "9223372036854775807"},
      {"1n", "1n"},
      {"1u", "1u"},
      {"0.1n", "1n"},
      {"1.0000000001", "1000000001n"},
      {"-0.0000000001", "-1n"},
      {"1e3", "1e3"},
      {"1.5e3", "1500"},
      {"1E3", "1e3"},
      {"2e+06", "2e6"},
      {"1e-3", "1e-3"},
      {"100e-2", "1"},
      {"1E", "1E"},
      {"1000E", "1000E"},
      {"1e21", "1e21"},
      {"1e-999999999", "1e-9"},
      {"12345678901234567890123", "12345678901234567890123"},
      {"",
       "error: quantities must match the regular expression "
       "'^([+-]?[0-9.]+)([eEinumkKMGTP]*[-+]?[0-9]*)$'"},
      {"abc",
       "error: quantities must match the regular expression "
       "'^([+-]?[0-9.]+)([eEinumkKMGTP]*[-+]?[0-9]*)$'"},
      {"1h",
       "error: quantities must match the regular expression "
       "'^([+-]?[0-9.]+)([eEinumkKMGTP]*[-+]?[0-9]*)$'"},
      {"1m30s",
       "error: quantities must match the regular expression "
       "'^([+-]?[0-9.]+)([eEinumkKMGTP]*[-+]?[0-9]*)$'"},
      {" 1",
       "error: quantities must match the regular expression "
       "'^([+-]?[0-9.]+)([eEinumkKMGTP]*[-+]?[0-9]*)$'"},
      {"1K", "error: unable to parse quantity's suffix"},
      {"1mi", "error: unable to parse quantity's suffix"},
      {"1e", "error: unable to parse quantity's suffix"},
      {"1e99999999999", "error: unable to parse quantity's numeric part"},
      {"1e999999999", "error: unable to parse quantity's numeric part"},
      {"1e1001", "error: unable to parse quantity's numeric part"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Canonical(c.text), c.want) << c.text;
  }
  // The DecimalSI form of a value above "E" grows the number.
  EXPECT_EQ(Q("1000E").Add(Q("0")).String(), "1000E");
}

// A power-of-two quantity beyond the 64-bit range reads as the largest 64-bit value of its sign,
// as Kubernetes reads it; decimal forms and power-of-two values within the range stay exact.
TEST(Quantity, PowerOfTwoBeyondInt64IsClamped) {
  // 8Ei is 2^63, one more than the limit, while 7.5Ei fits and prints as 7.5 * 1024 = 7680Pi. The
  // plain number 9223372036854775808 has no binary suffix and therefore stays exact.
  const struct {
    std::string_view text;
    std::string_view want;
  } cases[] = {
      {"8Ei", "9223372036854775807"},
      {"8192Pi", "9223372036854775807"},
      {"-217799.6Ei", "-9223372036854775807"},
      {"-8Ei", "-9223372036854775807"},
      {"99999999999999999999Ki", "9223372036854775807"},
      {"7Ei", "7Ei"},
      {"8191Pi", "8191Pi"},
      {"7.5Ei", "7680Pi"},
      {"9223372036854775807", "9223372036854775807"},
      {"9223372036854775808", "9223372036854775808"},
      {"10E", "10E"},
  };
  for (const auto& c : cases) {
    auto q = ParseQuantity(c.text);
    ASSERT_TRUE(q.has_value()) << c.text;
    EXPECT_EQ(q->String(), c.want) << c.text;
  }
  // Arithmetic sees the clamped value.
  EXPECT_EQ(Q("8Ei").Add(Q("2")).String(), "9223372036854775809");
  // The clamped 2^63-1 plus 1 is exactly 2^63, which divides evenly down to 8Ei; adding 2 leaves
  // an odd number that takes no suffix.
  EXPECT_EQ(Q("8Ei").Add(Q("1")).String(), "8Ei");
  EXPECT_EQ(Q("8Ei").CmpInt64(INT64_MAX), std::strong_ordering::equal);
}

// The first text is refused by its digit count and the second rounds to one nano unit, both
// without raising ten to the exponent. The time limit covers all 200 parses and guards those
// shortcuts.
TEST(Quantity, HugeExponentsAreRefusedQuickly) {
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < 100; ++i) {
    EXPECT_FALSE(ParseQuantity("1e999999999").has_value());
    EXPECT_TRUE(ParseQuantity("1e-2000000000").has_value());
  }
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
}

// Results take the format of the left operand, except that a zero on the left of a sum yields to
// the right one.
TEST(Quantity, ExactArithmeticKeepsTheFirstFormat) {
  EXPECT_EQ(Q("1Gi").Add(Q("512Mi")).String(), "1536Mi");
  EXPECT_EQ(Q("0").Add(Q("1Ki")).String(), "1Ki");
  EXPECT_EQ(Q("1m").Add(Q("1m")).String(), "2m");
  EXPECT_EQ(Q("1Gi").Sub(Q("512Mi")).String(), "512Mi");
  EXPECT_EQ(Q("1").Sub(Q("3")).String(), "-2");
  EXPECT_EQ(Q("0.1").Add(Q("0.2")).String(), "300m");
  EXPECT_EQ(Q("500m").Mul(Q("3")).String(), "1500m");
  EXPECT_EQ(Q("2Gi").Mul(Q("3")).String(), "6Gi");
  // Half a nano unit cannot be stored, so products round away from zero for both signs.
  EXPECT_EQ(Q("1n").Mul(Q("0.5")).String(), "1n");
  EXPECT_EQ(Q("-1n").Mul(Q("0.5")).String(), "-1n");
  EXPECT_EQ(Q("10").Quo(Q("4")).String(), "2500m");
  EXPECT_EQ(Q("2.5").Quo(Q("2")).String(), "1250m");
  // The left operand is DecimalSI, so the result is "2500m" and not an exponent form.
  EXPECT_EQ(Q("5M").Quo(Q("2e+06")).String(), "2500m");
  // Quotients truncate toward zero, unlike products, so the negative case has the same digits.
  EXPECT_EQ(Q("10").Quo(Q("3")).String(), "3333333333n");
  EXPECT_EQ(Q("-10").Quo(Q("3")).String(), "-3333333333n");
  EXPECT_EQ(Q("1Gi").Quo(Q("2")).String(), "512Mi");
}

TEST(Quantity, ComparisonAndApproximateFloat) {
  EXPECT_EQ(Q("1Ki").Cmp(Q("1024")), std::strong_ordering::equal);
  EXPECT_EQ(Q("1k").Cmp(Q("1Ki")), std::strong_ordering::less);
  EXPECT_EQ(Q("-1").CmpInt64(0), std::strong_ordering::less);
  EXPECT_EQ(Q("2Gi").CmpInt64(2147483648), std::strong_ordering::equal);
  EXPECT_TRUE(Q("1000m") == Q("1"));
  // 1.5 and -0.25 take the direct path below 2^53 nano units. 1Ei takes the path through decimal
  // text, and 2^60 is exactly representable, so equality is a fair check for all three.
  EXPECT_EQ(Q("1.5").AsApproximateFloat64(), 1.5);
  EXPECT_EQ(Q("-250m").AsApproximateFloat64(), -0.25);
  EXPECT_EQ(Q("1Ei").AsApproximateFloat64(), 1152921504606846976.0);
  EXPECT_EQ(Q("1e400").AsApproximateFloat64(), HUGE_VAL);
  // BinarySI needs a magnitude of at least 1024 for a suffix, so -3 prints plainly while 2048
  // becomes "2Ki".
  EXPECT_EQ(Quantity(-3, QuantityFormat::kBinarySI).String(), "-3");
  EXPECT_EQ(Quantity(2048, QuantityFormat::kBinarySI).String(), "2Ki");
  EXPECT_EQ(Quantity().Sign(), 0);
  EXPECT_EQ(Q("-1n").Sign(), -1);
}

}  // namespace
}  // namespace velmora::platform::apimachinery
