/*
 * Checks that the range patterns split an operand into its bounds with signs and units kept, and
 * refuse other text.
 */
#include "pkg/engine/operator/operator.h"

#include <gtest/gtest.h>
#include <re2/re2.h>

namespace velmora::pkg::engine::operator_ {
namespace {

TEST(RangeTest, Operands) {
  std::string low;
  std::string high;
  EXPECT_TRUE(re2::RE2::FullMatch("1-10", InRangeRegex(), &low, &high));
  EXPECT_EQ(low, "1");
  EXPECT_EQ(high, "10");
  // The first "-" is a sign and the second separates the bounds.
  EXPECT_TRUE(re2::RE2::FullMatch("-1.5Mi-2Gi", InRangeRegex(), &low, &high));
  EXPECT_EQ(low, "-1.5Mi");
  EXPECT_EQ(high, "2Gi");
  // Here "-" belongs to the separator, so high is 10, not -10.
  EXPECT_TRUE(re2::RE2::FullMatch("1!-10", NotInRangeRegex(), &low, &high));
  EXPECT_EQ(high, "10");
  EXPECT_FALSE(re2::RE2::FullMatch("a-b", InRangeRegex()));
  EXPECT_FALSE(re2::RE2::FullMatch("a-b", NotInRangeRegex()));
  EXPECT_FALSE(re2::RE2::FullMatch("1!-10", InRangeRegex()));
}

}  // namespace
}  // namespace velmora::pkg::engine::operator_
