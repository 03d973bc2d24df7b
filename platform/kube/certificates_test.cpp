/*
 * Runs ParsePEMCertificates over texts built from two freshly generated authorities, checking what
 * is accepted, what is refused and that a repeated text returns the same object.
 */
#include "platform/kube/certificates.h"

#include <gtest/gtest.h>
#include <openssl/x509.h>

#include "platform/kube/testing/test_certs.h"

namespace velmora::platform::kube::internal {
namespace {

using testing::TestPKI;

TEST(ParsePEMCertificatesTest, SoundTextsOnceEachOthersRefused) {
  const TestPKI pki = TestPKI::Generate();
  const TestPKI other = TestPKI::Generate();
  // The markers are sound but the body is no certificate, so reading stops with an error other
  // than the normal end of text.
  const std::string broken = "-----BEGIN CERTIFICATE-----\nAAAA\n-----END CERTIFICATE-----\n";
  struct Case {
    std::string name;
    std::string text;
    size_t certificates;  // 0: refused
    bool only_certificates;
  };
  const Case cases[] = {
      {"one", pki.ca.cert, 1, true},
      {"two, text around them", "bundle\n" + pki.ca.cert + "\n" + other.ca.cert + "end\n", 2, true},
      {"with a key", pki.ca.cert + pki.client.key, 1, false},
      {"empty", "", 0, false},
      {"no block", "not a certificate", 0, false},
      {"only a key", pki.client.key, 0, false},
      {"a broken block after a sound one", pki.ca.cert + broken, 0, false},
  };
  for (const Case& c : cases) {
    auto parsed = ParsePEMCertificates(c.text);
    // Refusal covers the whole text: the sound certificate ahead of the broken block is not
    // returned either.
    if (c.certificates == 0) {
      EXPECT_EQ(parsed, nullptr) << c.name;
      continue;
    }
    ASSERT_NE(parsed, nullptr) << c.name;
    EXPECT_EQ(parsed->certificates().size(), c.certificates) << c.name;
    EXPECT_EQ(parsed->only_certificates(), c.only_certificates) << c.name;
    // Parsed once: the same text gives the same certificates.
    EXPECT_EQ(ParsePEMCertificates(c.text), parsed) << c.name;
  }
  auto two = ParsePEMCertificates(pki.ca.cert + other.ca.cert);
  ASSERT_NE(two, nullptr);
  // The joined text is a memo key of its own, so its certificates are separate objects and must be
  // compared by content, not by pointer. Indexes 0 and 1 also pin the text order.
  EXPECT_EQ(X509_cmp(two->certificates()[0], ParsePEMCertificates(pki.ca.cert)->certificates()[0]),
            0);
  EXPECT_EQ(
      X509_cmp(two->certificates()[1], ParsePEMCertificates(other.ca.cert)->certificates()[0]), 0);
}

}  // namespace
}  // namespace velmora::platform::kube::internal
