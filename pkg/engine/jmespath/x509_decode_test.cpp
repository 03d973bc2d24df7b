#include <gtest/gtest.h>
#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <chrono>
#include <string>

#include "pkg/clients/views.h"
#include "pkg/engine/jmespath/handlers.h"
#include "pkg/engine/jmespath/test_util.h"
#include "pkg/tls/certs.h"
#include "pkg/tls/keys.h"

namespace velmora::pkg::engine::jmespath {
namespace {

namespace jp = velmora::jmespath;
using namespace std::chrono_literals;

Result<jp::Value> Decode(const std::string& pem) {
  const jp::Value args[] = {jp::Value(pem)};
  return jpX509Decode(args, nullptr);
}

const jp::Value& Member(const jp::Value& object, std::string_view key) {
  static const jp::Value none;
  const jp::Value* v = object.as_object().Find(key);
  return v ? *v : none;
}

std::string Json(const jp::Value& v) { return jp::Outcome(v); }

// A certificate request signed by the key, with a DNS name and an e-mail address.
std::string RequestPEM(const tls::PrivateKey& key) {
  X509_REQ* req = X509_REQ_new();
  X509_NAME* name = X509_REQ_get_subject_name(req);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                             reinterpret_cast<const unsigned char*>("req.example.com"), -1, -1, 0);
  X509_NAME_add_entry_by_txt(name, "O", MBSTRING_ASC,
                             reinterpret_cast<const unsigned char*>("Example"), -1, -1, 0);
  X509_REQ_set_pubkey(req, key.get());
  STACK_OF(X509_EXTENSION)* exts = sk_X509_EXTENSION_new_null();
  sk_X509_EXTENSION_push(exts, X509V3_EXT_conf_nid(nullptr, nullptr, NID_subject_alt_name,
                                                   "DNS:req.example.com,email:a@example.com"));
  X509_REQ_add_extensions(req, exts);
  sk_X509_EXTENSION_pop_free(exts, X509_EXTENSION_free);
  X509_REQ_sign(req, key.get(), EVP_sha256());
  BIO* bio = BIO_new(BIO_s_mem());
  PEM_write_bio_X509_REQ(bio, req);
  char* data = nullptr;
  const long n = BIO_get_mem_data(bio, &data);
  std::string pem(data, static_cast<size_t>(n));
  BIO_free(bio);
  X509_REQ_free(req);
  return pem;
}

std::string Modulus(const tls::PrivateKey& key) {
  BIGNUM* n = nullptr;
  EVP_PKEY_get_bn_param(key.get(), OSSL_PKEY_PARAM_RSA_N, &n);
  char* dec = BN_bn2dec(n);
  std::string out(dec);
  OPENSSL_free(dec);
  BN_free(n);
  return out;
}

TEST(X509Decode, RSACertificates) {
  const auto now = std::chrono::system_clock::now();
  auto ca = tls::generateCA(tls::PrivateKey(), 24h, "RSA", now);
  ASSERT_TRUE(ca.has_value()) << ca.error().message();
  auto serving = tls::generateTLS("10.0.0.1:443", ca->cert, ca->key, 24h, "web",
                                  {"web.example.com"}, "RSA", now);
  ASSERT_TRUE(serving.has_value()) << serving.error().message();

  auto decoded = Decode("leading text\n" + tls::certificateToPem({ca->cert}) + "trailing");
  ASSERT_TRUE(decoded.has_value()) << decoded.error().message();
  const jp::Value& c = *decoded;
  EXPECT_EQ(Json(Member(c, "PublicKeyAlgorithm")), "1");
  EXPECT_EQ(Json(Member(Member(c, "PublicKey"), "E")), "65537");
  EXPECT_EQ(Member(Member(c, "PublicKey"), "N").as_string(), Modulus(ca->key));
  EXPECT_EQ(Member(c, "Raw").as_string(), clients::Base64Encode(ca->cert.Raw()));
  EXPECT_EQ(Json(Member(c, "Version")), "3");
  EXPECT_EQ(Json(Member(c, "SignatureAlgorithm")), "4");
  EXPECT_EQ(Json(Member(c, "IsCA")), "true");
  EXPECT_EQ(Json(Member(c, "BasicConstraintsValid")), "true");
  EXPECT_EQ(Json(Member(c, "MaxPathLen")), "-1");
  EXPECT_EQ(Json(Member(c, "KeyUsage")), "37");  // digital signature, key encipherment, cert sign
  EXPECT_EQ(Json(Member(Member(c, "Subject"), "CommonName")), R"("*.velmora.svc")");
  EXPECT_EQ(Json(Member(Member(c, "Subject"), "Names")),
            R"([{"Type":[2,5,4,3],"Value":"*.velmora.svc"}])");
  EXPECT_EQ(Json(Member(Member(c, "Subject"), "Country")), "null");
  EXPECT_EQ(Json(Member(c, "DNSNames")), "null");
  EXPECT_EQ(Json(Member(c, "ExtraExtensions")), "null");
  EXPECT_EQ(Json(Member(c, "InhibitAnyPolicy")), "-1");
  EXPECT_TRUE(Member(c, "NotAfter").as_string().ends_with("Z"));
  EXPECT_EQ(Member(c, "NotAfter").as_string().size(), 20u);
  EXPECT_EQ(c.as_object().size(), 52u);

  auto leaf = Decode(tls::certificateToPem({serving->cert}));
  ASSERT_TRUE(leaf.has_value()) << leaf.error().message();
  EXPECT_EQ(Json(Member(*leaf, "DNSNames")), R"(["web.example.com"])");
  EXPECT_EQ(Json(Member(*leaf, "IPAddresses")), R"(["10.0.0.1"])");
  EXPECT_EQ(Json(Member(*leaf, "ExtKeyUsage")), "[1]");
  EXPECT_EQ(Json(Member(*leaf, "IsCA")), "false");
  EXPECT_EQ(Json(Member(Member(*leaf, "Issuer"), "CommonName")), R"("*.velmora.svc")");
  EXPECT_FALSE(Member(*leaf, "AuthorityKeyId").is_null());
}

TEST(X509Decode, CertificateRequests) {
  auto key = tls::generatePrivateKey("RSA");
  ASSERT_TRUE(key.has_value());
  auto decoded = Decode(RequestPEM(*key));
  ASSERT_TRUE(decoded.has_value()) << decoded.error().message();
  const jp::Value& r = *decoded;
  EXPECT_EQ(Json(Member(r, "Version")), "0");
  EXPECT_EQ(Json(Member(r, "DNSNames")), R"(["req.example.com"])");
  EXPECT_EQ(Json(Member(r, "EmailAddresses")), R"(["a@example.com"])");
  EXPECT_EQ(Json(Member(Member(r, "Subject"), "Organization")), R"(["Example"])");
  EXPECT_EQ(Member(Member(r, "PublicKey"), "N").as_string(), Modulus(*key));
  EXPECT_EQ(r.as_object().Find("Issuer"), nullptr);
  const jp::Value& attributes = Member(r, "Attributes");
  ASSERT_TRUE(attributes.is_array());
  EXPECT_EQ(Json(Member(attributes.as_array()[0], "Type")), "[1,2,840,113549,1,9,14]");
  EXPECT_EQ(r.as_object().size(), 17u);
}

TEST(X509Decode, RefusedInputs) {
  auto ec = tls::generateCA(tls::PrivateKey(), 24h, "ECDSA");
  ASSERT_TRUE(ec.has_value());
  auto ec_key = tls::generatePrivateKey("ECDSA");
  ASSERT_TRUE(ec_key.has_value());
  const struct {
    std::string pem;
    std::string error;
  } cases[] = {
      {"no block here", "failed to decode PEM block"},
      {"-----BEGIN CERTIFICATE-----\n!!!\n-----END CERTIFICATE-----\n",
       "failed to decode PEM block"},
      {"-----BEGIN PUBLIC KEY-----\nAAAA\n-----END PUBLIC KEY-----\n",
       "PEM block neither contains a CERTIFICATE or CERTIFICATE REQUEST"},
      {tls::certificateToPem({ec->cert}), "certificate should use rsa algorithm"},
      {RequestPEM(*ec_key), "certificate should use rsa algorithm"},
  };
  for (const auto& c : cases) {
    auto r = Decode(c.pem);
    ASSERT_FALSE(r.has_value()) << c.pem;
    EXPECT_EQ(r.error().message(), c.error);
  }
  auto garbage = Decode("-----BEGIN CERTIFICATE-----\nAAAA\n-----END CERTIFICATE-----\n");
  ASSERT_FALSE(garbage.has_value());
  EXPECT_TRUE(garbage.error().message().starts_with("x509: malformed certificate"));
}

}  // namespace
}  // namespace velmora::pkg::engine::jmespath
