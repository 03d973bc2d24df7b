/*
 * Checks the exact text that argument validation, integer conversion, string conversion and error
 * formatting produce, on success and on failure. The two conversion tests run a table through
 * Outcome, which turns a result into one string whichever way it ended, so a row needs only an
 * input and a wanted text. Whole messages are compared, so a change of wording in the helpers
 * fails here.
 */
#include "pkg/engine/jmespath/arguments.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace velmora::pkg::engine::jmespath {
namespace {

namespace jp = velmora::jmespath;

// A failure is marked by the prefix "error: ". The branch has to be taken at compile time because
// std::to_string has no overload for std::string.
template <class T>
std::string Outcome(const Result<T>& r) {
  if (!r) {
    return "error: " + r.error().message();
  }
  if constexpr (std::is_same_v<T, std::string>) {
    return *r;
  } else {
    return std::to_string(*r);
  }
}

TEST(ValidateArg, BoundsAndKinds) {
  const jp::Value one[] = {jp::Value("a")};
  // The index passed in counts from 0 and the message from 1, so index 1 is reported as argument
  // 2.
  EXPECT_EQ(validateArg("compare", one, 1, ArgKind::kString).error().message(),
            "JMESPath function 'compare': 2 argument is out of bounds (1)");
  for (const jp::Value& v : {jp::Value(), jp::Value(1.0), jp::Value(true)}) {
    const jp::Value args[] = {v};
    EXPECT_EQ(validateArg("to_upper", args, 0, ArgKind::kString).error().message(),
              "JMESPath function 'to_upper': argument #1 is not of type string");
  }
  const jp::Value round[] = {jp::Value(1.0), jp::Value("2")};
  EXPECT_EQ(validateArg("round", round, 1, ArgKind::kNumber).error().message(),
            "JMESPath function 'round': argument #2 is not of type float64");
  auto ok = validateArg("round", round, 0, ArgKind::kNumber);
  ASSERT_TRUE(ok.has_value());
  EXPECT_EQ(ok->as_number(), 1.0);
}

TEST(IntNumber, WholeNumbersInRangeOnly) {
  // Anything but a finite whole number gets the first message; a whole number beyond the range,
  // such as 1e19, gets the second. The range is lopsided: -2^63 fits a signed 64-bit integer and
  // 2^63 does not.
  const struct {
    double x;
    std::string want;
  } cases[] = {
      {2, "2"},
      {-0.0, "0"},
      {2.5, "error: expected an integer number but got: 2.5"},
      {std::nan(""), "error: expected an integer number but got: NaN"},
      {std::numeric_limits<double>::infinity(), "error: expected an integer number but got: +Inf"},
      {-std::numeric_limits<double>::infinity(), "error: expected an integer number but got: -Inf"},
      {1e19, "error: number is outside the range of integer numbers: 1e+19"},
      {-9223372036854775808.0, "-9223372036854775808"},
      {9223372036854775808.0,
       "error: number is outside the range of integer numbers: 9.223372036854776e+18"},
      {-1e300, "error: number is outside the range of integer numbers: -1e+300"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Outcome(intNumber(c.x)), c.want) << c.x;
  }
}

TEST(IfaceToString, SinglePrecisionPlainDecimal) {
  // Numbers are narrowed to float and written without an exponent. 16777217 is 2^24 + 1, which a
  // float cannot hold, so it comes out as 16777216. A value too small for a float becomes zero but
  // keeps its sign.
  const struct {
    jp::Value v;
    std::string want;
  } cases[] = {
      {jp::Value("text"), "text"},
      {jp::Value(true), "true"},
      {jp::Value(false), "false"},
      {jp::Value::Int(-42), "-42"},
      {jp::Value(3.0), "3"},
      {jp::Value(2.5), "2.5"},
      {jp::Value(0.1), "0.1"},
      {jp::Value(3.141592653589793), "3.1415927"},
      {jp::Value(16777217.0), "16777216"},
      {jp::Value(1e21), "1000000000000000000000"},
      {jp::Value(1e-7), "0.0000001"},
      {jp::Value(1e39), "+Inf"},
      {jp::Value(-1e39), "-Inf"},
      // Past the float range the number rounds as any other: up to half a step beyond FLT_MAX
      // to FLT_MAX, from there on to an infinity; the largest doubles too, never undefined.
      {jp::Value(0x1.fffffep127 + 0x1p102), "340282350000000000000000000000000000000"},
      {jp::Value(-(0x1.fffffep127 + 0x1p102)), "-340282350000000000000000000000000000000"},
      {jp::Value(0x1.ffffffp127), "+Inf"},
      {jp::Value(std::numeric_limits<double>::max()), "+Inf"},
      {jp::Value(std::numeric_limits<double>::lowest()), "-Inf"},
      {jp::Value(std::numeric_limits<double>::infinity()), "+Inf"},
      {jp::Value(1e-300), "0"},
      {jp::Value(-1e-300), "-0"},
      {jp::Value(std::nan("")), "NaN"},
      {jp::Value(-0.0), "-0"},
      {jp::Value(), "error: error, undefined type cast"},
      {jp::Value(jp::Array{}), "error: error, undefined type cast"},
      {jp::Value(jp::Object{}), "error: error, undefined type cast"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Outcome(ifaceToString(c.v)), c.want) << c.want;
  }
}

TEST(FormatError, NameComesFirst) {
  EXPECT_EQ(formatError(kErrZeroDivisor, "divide").message(),
            "JMESPath function 'divide': Zero divisor passed");
  // The detail is the text intNumber yields for 0.5, set into an outer message in the way lookup
  // reports a bad index.
  EXPECT_EQ(
      formatError(kErrArgument2, "lookup", "expected an integer number but got: 0.5").message(),
      "JMESPath function 'lookup': argument #2: expected an integer number but got: 0.5");
}

}  // namespace
}  // namespace velmora::pkg::engine::jmespath
