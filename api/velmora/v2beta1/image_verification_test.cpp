/*
 * Checks the defaults, the round trip and the validation of an image verification entry, using one
 * document for the last two.
 */
#include "api/velmora/v2beta1/image_verification.h"

#include <gtest/gtest.h>

namespace velmora::api::velmora::v2beta1 {
namespace {

namespace jsonform = platform::jsonform;

TEST(ImageVerificationV2beta1Test, RoundTripAndValidation) {
  // With nothing set, the four flags and the empty "validate" object remain.
  EXPECT_EQ(jsonform::Marshal(ImageVerification{}).value_or(""),
            R"({"mutateDigest":false,"verifyDigest":false,"validate":{},"required":false,)"
            R"("useCache":false})");
  // The single-image keys of the older version are not read.
  auto e = jsonform::Parse<ImageVerification>(
      R"({"image":"i","imageReferences":["a"],"mutateDigest":true,"attestors":[{"entries":)"
      R"([{"keyless":{"roots":"r"}}]}],"type":"Notary"})");
  ASSERT_TRUE(e) << e.error().message();
  // The keys come back in the declared order, so "type" moves to the front, and the unread "image"
  // is gone.
  EXPECT_EQ(jsonform::Marshal(*e).value_or(""),
            R"({"type":"Notary","imageReferences":["a"],"attestors":[{"entries":[{"keyless":)"
            R"({"roots":"r"}}]}],"mutateDigest":true,"verifyDigest":false,"validate":{},)"
            R"("required":false,"useCache":false})");
  // Audit is on while mutateDigest is true, and a keyless attestor meets type "Notary", so two
  // errors are expected in this order.
  auto errs = e->Validate(true, v1::FieldPath("p"));
  ASSERT_EQ(errs.size(), 2u);
  EXPECT_EQ(errs[0].field, "p.mutateDigest");
  EXPECT_EQ(errs[1].field, "p.attestors");
  EXPECT_EQ(errs[1].detail, "Keyless field is not allowed for type notary");
  EXPECT_EQ(e->GetType(), "Notary");
}

}  // namespace
}  // namespace velmora::api::velmora::v2beta1
