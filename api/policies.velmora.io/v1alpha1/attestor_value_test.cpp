/*
 * Checks an attestor value through the shared CEL interface: its type name, the record it holds,
 * conversions that fit and that fail, and equality. Both tests build their records with one
 * helper, so two calls with the same arguments must compare equal by content and not by identity.
 */
#include "api/policies.velmora.io/v1alpha1/attestor_value.h"

#include <gtest/gtest.h>

#include <string>

namespace velmora::api::policies_velmora_io::v1alpha1 {
namespace {

namespace cel = pkg::cel::value;

Attestor Cosigned(std::string name, std::string key) {
  Attestor a;
  a.name = std::move(name);
  // Each emplace fills an empty optional and returns a reference to the new record, so the chain
  // creates cosign, then its key, then sets the key data.
  a.cosign.emplace().key.emplace().data = std::move(key);
  return a;
}

TEST(AttestorValueTest, TypeValueAndConversions) {
  const cel::Ref v = NewAttestorValue(Cosigned("a", "k"));
  EXPECT_EQ(v->GetType().TypeName(), "imageverify.attestor");
  EXPECT_EQ(std::any_cast<Attestor>(v->Value()), Cosigned("a", "k"));

  for (const cel::NativeType& ok :
       {cel::NativeType::Of<Attestor>("v1alpha1.Attestor"), cel::NativeType::AnyValue()}) {
    Result<std::any> native = v->ConvertToNative(ok);
    ASSERT_TRUE(native) << ok.Name();
    EXPECT_EQ(std::any_cast<Attestor>(*native), Cosigned("a", "k"));
  }
  Result<std::any> wrong = v->ConvertToNative(cel::NativeType::Of<std::string>("string"));
  ASSERT_FALSE(wrong);
  EXPECT_EQ(wrong.error().message(), "type conversion error from 'Image' to 'string'");

  // The type is built afresh here, so this also shows that types match by content; the result must
  // be the very same value, not a copy.
  EXPECT_EQ(v->ConvertToType(cel::NewObjectType("imageverify.attestor")), v);
  const cel::Ref converted = v->ConvertToType(cel::StringType());
  ASSERT_TRUE(cel::IsError(converted));
  EXPECT_EQ(cel::ErrorMessage(converted),
            "type conversion error from 'imageverify.attestor' to 'string'");
}

TEST(AttestorValueTest, Equal) {
  const cel::Ref a = NewAttestorValue(Cosigned("a", "k"));
  struct Case {
    cel::Ref other;
    std::optional<bool> equal;  // none: the error below or the operand itself
    std::string error;
  };
  const cel::Ref err = cel::NewError("earlier");
  const cel::Ref unknown = cel::NewUnknown();
  const Case cases[] = {
      {NewAttestorValue(Cosigned("a", "k")), true, ""},
      {NewAttestorValue(Cosigned("a", "other")), false, ""},
      {NewAttestorValue(Cosigned("b", "k")), false, ""},
      {cel::NewString("a"), std::nullopt, "no such overload"},
      {cel::NewBool(true), std::nullopt, "no such overload"},
  };
  for (const Case& c : cases) {
    const cel::Ref got = a->Equal(c.other);
    // Both checks run on each row: a boolean result must carry an empty error message, and an
    // error must yield no boolean.
    EXPECT_EQ(cel::BoolOf(got), c.equal);
    EXPECT_EQ(cel::ErrorMessage(got), c.error);
  }
  // An operand that is already an error or unknown comes back as it is, so the earlier cause is
  // not replaced by "no such overload".
  EXPECT_EQ(a->Equal(err), err);
  EXPECT_EQ(a->Equal(unknown), unknown);
}

}  // namespace
}  // namespace velmora::api::policies_velmora_io::v1alpha1
