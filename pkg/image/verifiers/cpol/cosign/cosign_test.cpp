/*
 * Pins the digest table's size and names, and the logger's name.
 */
#include "pkg/image/verifiers/cpol/cosign/cosign.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

namespace velmora::pkg::image::verifiers::cpol::cosign {
namespace {

TEST(SignatureAlgorithmMapTest, LowerCaseNamesOnly) {
  const auto& table = signatureAlgorithmMap();
  EXPECT_EQ(table.size(), 5u);
  // Digests are compared by OpenSSL's numeric identifier, which tells the algorithm whatever the
  // pointer.
  EXPECT_EQ(EVP_MD_get_type(table.at("")), NID_sha256);
  EXPECT_EQ(EVP_MD_get_type(table.at("sha224")), NID_sha224);
  EXPECT_EQ(EVP_MD_get_type(table.at("sha384")), NID_sha384);
  EXPECT_EQ(EVP_MD_get_type(table.at("sha512")), NID_sha512);
  // Lookup is case-sensitive, so callers must pass names already in lower case.
  EXPECT_FALSE(table.contains("SHA256"));
  EXPECT_EQ(Logger().name(), "cosign");
}

}  // namespace
}  // namespace velmora::pkg::image::verifiers::cpol::cosign
