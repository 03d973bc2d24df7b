#include "pkg/tls/certs.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <openssl/bn.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace velmora::pkg::tls {
namespace {

using std::chrono::hours;
using std::chrono::seconds;

const TimePoint kNow = std::chrono::system_clock::from_time_t(1800000000);

struct SANs {
  std::vector<std::string> dns;
  std::vector<std::string> ips;
};

SANs SubjectAltNames(const Certificate& cert) {
  SANs out;
  auto* names = static_cast<GENERAL_NAMES*>(
      X509_get_ext_d2i(cert.get(), NID_subject_alt_name, nullptr, nullptr));
  for (int i = 0; names != nullptr && i < sk_GENERAL_NAME_num(names); ++i) {
    const GENERAL_NAME* name = sk_GENERAL_NAME_value(names, i);
    if (name->type == GEN_DNS) {
      out.dns.emplace_back(reinterpret_cast<const char*>(ASN1_STRING_get0_data(name->d.dNSName)),
                           ASN1_STRING_length(name->d.dNSName));
    } else if (name->type == GEN_IPADD) {
      char text[INET6_ADDRSTRLEN] = {};
      const int len = ASN1_STRING_length(name->d.iPAddress);
      inet_ntop(len == 4 ? AF_INET : AF_INET6, ASN1_STRING_get0_data(name->d.iPAddress), text,
                sizeof text);
      out.ips.emplace_back(text);
    }
  }
  GENERAL_NAMES_free(names);
  return out;
}

std::string SerialHex(const Certificate& cert) {
  BIGNUM* bn = ASN1_INTEGER_to_BN(X509_get0_serialNumber(cert.get()), nullptr);
  char* hex = BN_bn2hex(bn);
  std::string out(hex);
  OPENSSL_free(hex);
  BN_free(bn);
  return out;
}

std::string CommonName(const Certificate& cert) {
  char buf[256] = {};
  X509_NAME_get_text_by_NID(X509_get_subject_name(cert.get()), NID_commonName, buf, sizeof buf);
  return buf;
}

// `openssl verify` of the leaf against exactly this authority, at the time given.
std::string OpenSSLVerify(const Certificate& ca, const Certificate& leaf, TimePoint at) {
  const auto dir = std::filesystem::temp_directory_path() /
                   ("velmora-tls-" + std::to_string(::getpid()) + "-" + SerialHex(leaf));
  std::filesystem::create_directories(dir);
  std::ofstream(dir / "ca.pem") << certificateToPem({ca});
  std::ofstream(dir / "leaf.pem") << certificateToPem({leaf});
  const std::string command = "openssl verify -purpose sslserver -attime " +
                              std::to_string(std::chrono::system_clock::to_time_t(at)) +
                              " -CAfile " + (dir / "ca.pem").string() + " " +
                              (dir / "leaf.pem").string() + " 2>&1";
  std::string output;
  if (FILE* pipe = popen(command.c_str(), "r")) {
    char buf[512];
    while (fgets(buf, sizeof buf, pipe) != nullptr) {
      output += buf;
    }
    pclose(pipe);
  }
  std::filesystem::remove_all(dir);
  return output;
}

void ExpectOpenSSLVerifies(const Certificate& ca, const Certificate& leaf, TimePoint at) {
  const std::string out = OpenSSLVerify(ca, leaf, at);
  EXPECT_TRUE(out.ends_with(": OK\n")) << out;
}

TEST(GenerateCATest, AuthorityForEachAlgorithm) {
  for (std::string algorithm : {"RSA", "ECDSA", "Ed25519"}) {
    Result<KeyAndCertificate> ca = generateCA({}, hours(24 * 365), algorithm, kNow);
    ASSERT_TRUE(ca.has_value()) << algorithm << ": " << ca.error().message();
    const Certificate& cert = ca->cert;
    EXPECT_EQ(SerialHex(cert), "0");
    EXPECT_EQ(CommonName(cert), "*.velmora.svc");
    EXPECT_EQ(cert.NotBefore(), kNow - hours(1));
    EXPECT_EQ(cert.NotAfter(), kNow + hours(24 * 365));
    EXPECT_EQ(X509_check_ca(cert.get()), 1) << algorithm;
    EXPECT_EQ(X509_get_pathlen(cert.get()), -1) << "no path length limit";
    uint32_t usage = KU_DIGITAL_SIGNATURE | KU_KEY_CERT_SIGN;
    if (algorithm == "RSA") {
      usage |= KU_KEY_ENCIPHERMENT;
    }
    EXPECT_EQ(X509_get_key_usage(cert.get()), usage) << algorithm;
    EXPECT_EQ(X509_check_issued(cert.get(), cert.get()), X509_V_OK) << "self-signed";
    EXPECT_EQ(AlgorithmOf(ca->key), algorithm);
  }
}

TEST(GenerateCATest, ExistingKey) {
  PrivateKey rsa = generatePrivateKey("RSA").value();
  KeyAndCertificate again = generateCA(rsa, hours(1), "RSA", kNow).value();
  EXPECT_EQ(again.key.get(), rsa.get());
  EXPECT_EQ(EVP_PKEY_eq(X509_get0_pubkey(again.cert.get()), rsa.get()), 1);

  PrivateKey ec = generatePrivateKey("ECDSA").value();
  Result<KeyAndCertificate> mismatch = generateCA(ec, hours(1), "RSA", kNow);
  ASSERT_FALSE(mismatch.has_value());
  EXPECT_EQ(mismatch.error().message(),
            "existing key algorithm (ECDSA) does not match requested algorithm (RSA), cannot "
            "regenerate CA with different key type");
  EXPECT_EQ(generateCA({}, hours(1), "DSA", kNow).error().message(),
            "failed to generate private key: unsupported key algorithm: DSA");
}

TEST(GenerateTLSTest, ServerAddressAndNames) {
  KeyAndCertificate ca = generateCA({}, hours(24 * 365), "ECDSA", kNow).value();
  struct Case {
    std::string server;
    SANs want;
  };
  const std::vector<std::string> names{"svc", "svc.ns", "svc.ns.svc"};
  const Case cases[] = {
      {"", {names, {}}},
      {"10.1.2.3:8443", {names, {"10.1.2.3"}}},
      {"10.1.2.3", {names, {"10.1.2.3"}}},
      {"0.0.0.0", {{"svc", "svc.ns", "svc.ns.svc", "0.0.0.0"}, {}}},
      {"[::]:443", {{"svc", "svc.ns", "svc.ns.svc", "::"}, {}}},
      {"api.example:443", {{"svc", "svc.ns", "svc.ns.svc", "api.example"}, {}}},
      {"[fd00::1]:9443", {names, {"fd00::1"}}},
  };
  for (const Case& c : cases) {
    Result<KeyAndCertificate> leaf =
        generateTLS(c.server, ca.cert, ca.key, hours(24 * 150), "svc", names, "ECDSA", kNow);
    ASSERT_TRUE(leaf.has_value()) << c.server << ": " << leaf.error().message();
    const SANs got = SubjectAltNames(leaf->cert);
    EXPECT_EQ(got.dns, c.want.dns) << c.server;
    EXPECT_EQ(got.ips, c.want.ips) << c.server;
  }
}

TEST(GenerateTLSTest, ServingCertificateShape) {
  for (std::string algorithm : {"RSA", "ECDSA", "Ed25519"}) {
    // The authority is RSA for every serving key: the serving key's kind decides the usage.
    static const KeyAndCertificate ca = generateCA({}, hours(24 * 365), "RSA", kNow).value();
    KeyAndCertificate leaf = generateTLS("", ca.cert, ca.key, hours(24 * 150), "velmora-svc",
                                         {"velmora-svc"}, algorithm, kNow)
                                 .value();
    const Certificate& cert = leaf.cert;
    EXPECT_EQ(CommonName(cert), "velmora-svc");
    EXPECT_EQ(cert.NotBefore(), kNow - hours(1));
    EXPECT_EQ(cert.NotAfter(), kNow + hours(24 * 150));
    EXPECT_EQ(X509_check_ca(cert.get()), 0) << algorithm;
    EXPECT_EQ(X509_get_extended_key_usage(cert.get()), static_cast<uint32_t>(XKU_SSL_SERVER));
    const uint32_t usage =
        algorithm == "RSA" ? KU_DIGITAL_SIGNATURE | KU_KEY_ENCIPHERMENT : KU_DIGITAL_SIGNATURE;
    EXPECT_EQ(X509_get_key_usage(cert.get()), usage) << algorithm;
    EXPECT_EQ(AlgorithmOf(leaf.key), algorithm);
    ExpectOpenSSLVerifies(ca.cert, cert, kNow);
  }
}

TEST(GenerateTLSTest, RandomSerialsAndNewKeys) {
  KeyAndCertificate ca = generateCA({}, hours(1), "ECDSA", kNow).value();
  KeyAndCertificate a = generateTLS("", ca.cert, ca.key, hours(1), "s", {}, "ECDSA", kNow).value();
  KeyAndCertificate b = generateTLS("", ca.cert, ca.key, hours(1), "s", {}, "ECDSA", kNow).value();
  EXPECT_NE(SerialHex(a.cert), SerialHex(b.cert));
  EXPECT_NE(SerialHex(a.cert), "0");
  Owned<BIGNUM> serial(ASN1_INTEGER_to_BN(X509_get0_serialNumber(a.cert.get()), nullptr));
  EXPECT_EQ(BN_is_negative(serial.get()), 0);
  EXPECT_NE(EVP_PKEY_eq(a.key.get(), b.key.get()), 1);
}

TEST(GenerateTLSTest, Errors) {
  KeyAndCertificate ca = generateCA({}, hours(1), "ECDSA", kNow).value();
  struct Case {
    std::string server;
    std::string algorithm;
    std::string error;
  };
  const Case cases[] = {
      {"::1", "ECDSA",
       "failed to split server host/port (address ::1: too many colons in address)"},
      {"[::1", "ECDSA", "failed to split server host/port (address [::1: missing ']' in address)"},
      {"", "ED25519", "failed to generate private key: unsupported key algorithm: ED25519"},
  };
  for (const Case& c : cases) {
    Result<KeyAndCertificate> leaf =
        generateTLS(c.server, ca.cert, ca.key, hours(1), "s", {}, c.algorithm, kNow);
    ASSERT_FALSE(leaf.has_value()) << c.server;
    EXPECT_EQ(leaf.error().message(), c.error);
  }
}

TEST(ValidateCertTest, Cases) {
  KeyAndCertificate ca = generateCA({}, hours(24 * 10), "ECDSA", kNow).value();
  KeyAndCertificate other = generateCA({}, hours(24 * 10), "ECDSA", kNow).value();
  KeyAndCertificate leaf =
      generateTLS("", ca.cert, ca.key, hours(24), "s", {"s"}, "ECDSA", kNow).value();
  struct Case {
    std::string name;
    TimePoint at;
    const Certificate* cert;
    std::vector<Certificate> cas;
    bool want;
  };
  const Case cases[] = {
      {"valid", kNow, &leaf.cert, {ca.cert}, true},
      {"among other authorities", kNow, &leaf.cert, {other.cert, ca.cert}, true},
      {"no certificate", kNow, nullptr, {ca.cert}, false},
      {"no authorities", kNow, &leaf.cert, {}, false},
      {"only empty authorities", kNow, &leaf.cert, {Certificate()}, false},
      {"foreign authority", kNow, &leaf.cert, {other.cert}, false},
      {"before its window", kNow - hours(2), &leaf.cert, {ca.cert}, false},
      {"after its window", kNow + hours(25), &leaf.cert, {ca.cert}, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(validateCert(c.at, c.cert, c.cas), c.want) << c.name;
  }
  const Certificate empty;
  EXPECT_FALSE(validateCert(kNow, &empty, {ca.cert}));
}

TEST(ValidateCertTest, ReissuedAuthorityWithTheSameKeyStillVerifies) {
  KeyAndCertificate ca = generateCA({}, hours(24), "RSA", kNow).value();
  KeyAndCertificate leaf =
      generateTLS("", ca.cert, ca.key, hours(20), "s", {}, "RSA", kNow).value();
  KeyAndCertificate reissued = generateCA(ca.key, hours(24 * 365), "RSA", kNow + hours(10)).value();
  EXPECT_TRUE(validateCert(kNow + hours(12), &leaf.cert, {reissued.cert}));
  ExpectOpenSSLVerifies(reissued.cert, leaf.cert, kNow + hours(12));
  KeyAndCertificate rekeyed = generateCA({}, hours(24 * 365), "RSA", kNow + hours(10)).value();
  EXPECT_FALSE(validateCert(kNow + hours(12), &leaf.cert, {rekeyed.cert}));
}

TEST(SplitHostPortTest, Forms) {
  struct Case {
    std::string address;
    std::string host, port, error;
  };
  const Case cases[] = {
      {"h:1", "h", "1", ""},
      {"[::1]:443", "::1", "443", ""},
      {":80", "", "80", ""},
      {"h", "", "", "address h: missing port in address"},
      {"a:b:c", "", "", "address a:b:c: too many colons in address"},
      {"[::1]", "", "", "address [::1]: missing port in address"},
      {"[::1]x:1", "", "", "address [::1]x:1: missing port in address"},
      {"a]:1", "", "", "address a]:1: unexpected ']' in address"},
  };
  for (const Case& c : cases) {
    auto got = SplitHostPort(c.address);
    if (c.error.empty()) {
      ASSERT_TRUE(got.has_value()) << c.address << ": " << got.error().message();
      EXPECT_EQ(got->first, c.host);
      EXPECT_EQ(got->second, c.port);
    } else {
      ASSERT_FALSE(got.has_value()) << c.address;
      EXPECT_EQ(got.error().message(), c.error);
    }
  }
}

}  // namespace
}  // namespace velmora::pkg::tls
