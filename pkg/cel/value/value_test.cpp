/*
 * Checks how values answer each other: errors and unknowns pass through operations unchanged,
 * while booleans and strings compare and convert only within their own type. Expected messages are
 * compared word for word, so rewording one in the implementation breaks these tests.
 */
#include "pkg/cel/value/value.h"

#include <gtest/gtest.h>

#include <string>

namespace velmora::pkg::cel::value {
namespace {

TEST(ValueTest, ErrorsAndUnknownsPropagate) {
  const Ref err = NewError("boom");
  const Ref unknown = NewUnknown();
  EXPECT_TRUE(IsError(err));
  EXPECT_EQ(ErrorMessage(err), "boom");
  EXPECT_EQ(err->GetType(), ErrorType());
  // Refs are compared as pointers, so these checks need the same object back, not an equal copy.
  EXPECT_EQ(err->Equal(NewBool(true)), err);
  EXPECT_EQ(err->ConvertToType(BoolType()), err);
  // The receiver wins: an unknown compared with an error stays unknown.
  EXPECT_EQ(unknown->Equal(err), unknown);
  EXPECT_EQ(unknown->GetType(), UnknownType());
  EXPECT_EQ(MaybeNoSuchOverload(err), err);
  EXPECT_EQ(MaybeNoSuchOverload(unknown), unknown);
  EXPECT_EQ(ErrorMessage(MaybeNoSuchOverload(NewString("x"))), "no such overload");
}

TEST(ValueTest, Scalars) {
  EXPECT_EQ(BoolOf(NewBool(true)->Equal(NewBool(true))), true);
  EXPECT_EQ(BoolOf(NewString("a")->Equal(NewString("b"))), false);
  EXPECT_EQ(ErrorMessage(NewBool(true)->Equal(NewString("true"))), "no such overload");
  EXPECT_EQ(ErrorMessage(NewBool(true)->ConvertToType(StringType())),
            "type conversion error from 'bool' to 'string'");
  // Converting false to bool must still give a boolean; the check is for presence, not for its
  // content.
  EXPECT_TRUE(BoolOf(NewBool(false)->ConvertToType(BoolType())).has_value());
  Result<std::any> native = NewString("s")->ConvertToNative(NativeType::Of<std::string>("string"));
  ASSERT_TRUE(native);
  EXPECT_EQ(std::any_cast<std::string>(*native), "s");
  EXPECT_TRUE(NewBool(true)->ConvertToNative(NativeType::AnyValue()));
  Result<std::any> wrong = NewBool(true)->ConvertToNative(NativeType::Of<int>("int"));
  ASSERT_FALSE(wrong);
  EXPECT_EQ(wrong.error().message(), "type conversion error from bool to 'int'");
  EXPECT_EQ(NewObjectType("imageverify.attestor").TypeName(), "imageverify.attestor");
}

}  // namespace
}  // namespace velmora::pkg::cel::value
