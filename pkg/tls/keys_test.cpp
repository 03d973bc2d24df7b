#include "pkg/tls/keys.h"

#include <gtest/gtest.h>
#include <openssl/encoder.h>
#include <openssl/evp.h>

#include <string>

#include "pkg/tls/certs.h"

namespace velmora::pkg::tls {
namespace {

// The key in its algorithm's own PEM form: SEC 1 for EC keys, PKCS #1 for RSA keys.
std::string TypeSpecificPem(const PrivateKey& key) {
  OSSL_ENCODER_CTX* ctx =
      OSSL_ENCODER_CTX_new_for_pkey(key.get(), EVP_PKEY_KEYPAIR, "PEM", "type-specific", nullptr);
  unsigned char* data = nullptr;
  size_t len = 0;
  EXPECT_EQ(OSSL_ENCODER_to_data(ctx, &data, &len), 1);
  OSSL_ENCODER_CTX_free(ctx);
  std::string pem(reinterpret_cast<const char*>(data), len);
  OPENSSL_free(data);
  return pem;
}

bool SameKey(const PrivateKey& a, const PrivateKey& b) {
  return EVP_PKEY_eq(a.get(), b.get()) == 1;
}

TEST(KeyAlgorithmTest, TableHasTheFourUpperCaseKeys) {
  const std::map<std::string, KeyAlgorithm, std::less<>> want{
      {"RSA", "RSA"}, {"", "RSA"}, {"ECDSA", "ECDSA"}, {"ED25519", "Ed25519"}};
  EXPECT_EQ(keyAlgorithmTable(), want);
}

TEST(GeneratePrivateKeyTest, Algorithms) {
  struct Case {
    std::string algorithm;
    int type;
    int bits;
    std::string name;
  };
  const Case cases[] = {
      {"", EVP_PKEY_RSA, 2048, "RSA"},
      {"RSA", EVP_PKEY_RSA, 2048, "RSA"},
      {"ECDSA", EVP_PKEY_EC, 256, "ECDSA"},
      {"Ed25519", EVP_PKEY_ED25519, 256, "Ed25519"},
  };
  for (const Case& c : cases) {
    Result<PrivateKey> key = generatePrivateKey(c.algorithm);
    ASSERT_TRUE(key.has_value()) << c.algorithm << ": " << key.error().message();
    EXPECT_EQ(EVP_PKEY_get_base_id(key->get()), c.type) << c.algorithm;
    EXPECT_EQ(EVP_PKEY_get_bits(key->get()), c.bits) << c.algorithm;
    EXPECT_EQ(AlgorithmOf(*key), c.name);
    EXPECT_TRUE(getPublicKey(*key).has_value());
  }
  for (std::string bad : {"ED25519", "rsa", "DSA"}) {
    Result<PrivateKey> key = generatePrivateKey(bad);
    ASSERT_FALSE(key.has_value());
    EXPECT_EQ(key.error().message(), "unsupported key algorithm: " + bad);
  }
  EXPECT_EQ(getPublicKey(PrivateKey()).error().message(),
            "private key does not implement crypto.Signer");
}

TEST(PrivateKeyPemTest, ReadsPKCS8SEC1AndPKCS1) {
  for (std::string algorithm : {"RSA", "ECDSA", "Ed25519"}) {
    PrivateKey key = generatePrivateKey(algorithm).value();
    const std::string pkcs8 = privateKeyToPem(key).value();
    EXPECT_EQ(pkcs8.rfind("-----BEGIN PRIVATE KEY-----\n", 0), 0u) << algorithm;
    EXPECT_TRUE(SameKey(pemToPrivateKey(pkcs8).value(), key)) << algorithm;
    if (algorithm != "Ed25519") {
      const std::string own = TypeSpecificPem(key);
      EXPECT_NE(own.find(algorithm == "RSA" ? "BEGIN RSA PRIVATE KEY" : "BEGIN EC PRIVATE KEY"),
                std::string::npos);
      EXPECT_TRUE(SameKey(pemToPrivateKey(own).value(), key)) << algorithm;
      // Only the first block counts, whatever its label and whatever follows.
      std::string relabelled = own;
      relabelled.replace(relabelled.find("BEGIN "), 6, "BEGIN X");
      relabelled.replace(relabelled.find("END "), 4, "END X");
      EXPECT_TRUE(SameKey(pemToPrivateKey(relabelled + pkcs8).value(), key)) << algorithm;
    }
  }
}

TEST(PrivateKeyPemTest, Errors) {
  struct Case {
    std::string pem;
    std::string error;
  };
  const Case cases[] = {
      {"", "failed to decode PEM block"},
      {"not pem at all", "failed to decode PEM block"},
      {"-----BEGIN PRIVATE KEY-----\naGVsbG8=\n-----END PRIVATE KEY-----\n",
       "failed to parse private key: unsupported format"},
  };
  for (const Case& c : cases) {
    Result<PrivateKey> key = pemToPrivateKey(c.pem);
    ASSERT_FALSE(key.has_value());
    EXPECT_EQ(key.error().message(), c.error);
  }
}

TEST(CertificatePemTest, RoundTripInOrderSkippingOtherBlocks) {
  KeyAndCertificate a = generateCA({}, std::chrono::hours(1), "ECDSA").value();
  KeyAndCertificate b = generateCA({}, std::chrono::hours(1), "Ed25519").value();
  EXPECT_EQ(certificateToPem({}), "");
  const std::string two = certificateToPem({a.cert, b.cert});
  EXPECT_EQ(two, certificateToPem({a.cert}) + certificateToPem({b.cert}));
  EXPECT_EQ(two.rfind("-----BEGIN CERTIFICATE-----\n", 0), 0u);
  std::vector<Certificate> back = pemToCertificates(two);
  ASSERT_EQ(back.size(), 2u);
  EXPECT_EQ(back[0].Raw(), a.cert.Raw());
  EXPECT_EQ(back[1].Raw(), b.cert.Raw());

  std::vector<Certificate> after_key =
      pemToCertificates(privateKeyToPem(a.key).value() + certificateToPem({b.cert}));
  ASSERT_EQ(after_key.size(), 1u);
  EXPECT_EQ(after_key[0].Raw(), b.cert.Raw());
  EXPECT_TRUE(pemToCertificates("no blocks").empty());
}

}  // namespace
}  // namespace velmora::pkg::tls
