/*
 * Issues and checks X.509 certificates with OpenSSL. generateCA makes a self-signed authority and
 * generateTLS a server certificate signed by one; both obtain a key, fill a new certificate, add
 * the extensions, then sign it and parse the encoded result. Signing comes last because the
 * signature covers what was added before it. validateCert goes the other way and tests a
 * certificate against a set of authorities at a given time. Issuing reports failures as errors,
 * while validateCert only answers false.
 */
#include "pkg/tls/certs.h"

#include <arpa/inet.h>
#include <openssl/bn.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>
#include <openssl/x509v3.h>

#include <ctime>

namespace velmora::pkg::tls {
namespace {

using std::chrono::hours;

struct ExtensionDeleter {
  void operator()(X509_EXTENSION* p) const { X509_EXTENSION_free(p); }
  void operator()(GENERAL_NAMES* p) const { GENERAL_NAMES_free(p); }
};

Error AddressError(std::string_view address, std::string_view why) {
  return Error::Format("address {}: {}", address, why);
}

// value is OpenSSL's extension configuration syntax, so it should come from constants, as it does
// in both callers. An empty Error, which tests false, means success.
Error AddExtension(X509* cert, X509* issuer, int nid, const char* value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
  std::unique_ptr<X509_EXTENSION, ExtensionDeleter> ext(
      X509V3_EXT_conf_nid(nullptr, &ctx, nid, value));
  if (!ext || X509_add_ext(cert, ext.get(), -1) != 1) {
    return OpenSSLError("x509: adding an extension");
  }
  return {};
}

// Built from values, never from configuration text, so a name cannot smuggle in another entry.
Error AddSubjectAltNames(X509* cert, const std::vector<std::string>& dns,
                         const std::string& ip_bytes) {
  if (dns.empty() && ip_bytes.empty()) {
    return {};
  }
  std::unique_ptr<GENERAL_NAMES, ExtensionDeleter> names(GENERAL_NAMES_new());
  // Ownership moves step by step: set0_value hands text to name, and a successful push hands name
  // to the list. A failure before the first step frees both; a failed push frees name alone, which
  // takes text along.
  auto push = [&](int type, const std::string& value) {
    GENERAL_NAME* name = GENERAL_NAME_new();
    ASN1_OCTET_STRING* text = ASN1_OCTET_STRING_new();
    if (name == nullptr || text == nullptr ||
        ASN1_OCTET_STRING_set(text, reinterpret_cast<const unsigned char*>(value.data()),
                              static_cast<int>(value.size())) != 1) {
      GENERAL_NAME_free(name);
      ASN1_OCTET_STRING_free(text);
      return false;
    }
    // dNSName is an IA5String; OpenSSL keeps both kinds as ASN1_STRING.
    GENERAL_NAME_set0_value(name, type, text);
    if (sk_GENERAL_NAME_push(names.get(), name) == 0) {
      GENERAL_NAME_free(name);
      return false;
    }
    return true;
  };
  for (const std::string& d : dns) {
    if (!push(GEN_DNS, d)) {
      return OpenSSLError("x509: adding a DNS name");
    }
  }
  if (!ip_bytes.empty() && !push(GEN_IPADD, ip_bytes)) {
    return OpenSSLError("x509: adding an IP address");
  }
  if (X509_add1_ext_i2d(cert, NID_subject_alt_name, names.get(), 0, X509V3_ADD_DEFAULT) != 1) {
    return OpenSSLError("x509: adding the subject alternative names");
  }
  return {};
}

// Version, serial, subject, issuer, validity and public key of a new certificate.
Result<Owned<X509>> NewCertificate(const BIGNUM* serial, std::string_view common_name, X509* issuer,
                                   const PublicKey& pub, TimePoint now, Validity validity) {
  Owned<X509> cert(X509_new());
  if (!cert) {
    return Fail(OpenSSLError("x509: creating a certificate"));
  }
  const std::string cn(common_name);
  // Starting an hour early tolerates a peer with a slow clock. With now at 12:00 and a validity of
  // 24 hours, the certificate runs from 11:00 to 12:00 the next day.
  const time_t start = std::chrono::system_clock::to_time_t(now - hours(1));
  const time_t end = std::chrono::system_clock::to_time_t(now + validity);
  // The chain stops at the first call that fails, and all of them share one error below. OpenSSL
  // also refuses a common name longer than 64 characters here.
  bool ok = X509_set_version(cert.get(), X509_VERSION_3) == 1 &&
            BN_to_ASN1_INTEGER(serial, X509_get_serialNumber(cert.get())) != nullptr &&
            X509_NAME_add_entry_by_txt(X509_get_subject_name(cert.get()), "CN", MBSTRING_UTF8,
                                       reinterpret_cast<const unsigned char*>(cn.data()),
                                       static_cast<int>(cn.size()), -1, 0) == 1 &&
            ASN1_TIME_set(X509_getm_notBefore(cert.get()), start) != nullptr &&
            ASN1_TIME_set(X509_getm_notAfter(cert.get()), end) != nullptr &&
            X509_set_pubkey(cert.get(), pub.get()) == 1;
  // Without an issuer the certificate names itself, which requires its subject to be set already.
  ok = ok && X509_set_issuer_name(
                 cert.get(), X509_get_subject_name(issuer != nullptr ? issuer : cert.get())) == 1;
  if (!ok) {
    return Fail(OpenSSLError("x509: building a certificate"));
  }
  return cert;
}

// Must come after the last change to cert. The returned Certificate is parsed from the signed
// bytes, so it does not depend on the caller's X509 object.
Result<Certificate> SignAndParse(X509* cert, const PrivateKey& signer) {
  // Ed25519 signs the message itself, without a separate digest.
  const EVP_MD* md =
      EVP_PKEY_get_base_id(signer.get()) == EVP_PKEY_ED25519 ? nullptr : EVP_sha256();
  if (X509_sign(cert, signer.get(), md) <= 0) {
    return Fail(OpenSSLError("x509: signing the certificate"));
  }
  unsigned char* der = nullptr;
  const int len = i2d_X509(cert, &der);
  if (len <= 0) {
    return Fail(OpenSSLError("x509: encoding the certificate"));
  }
  std::string bytes(reinterpret_cast<const char*>(der), static_cast<size_t>(len));
  OPENSSL_free(der);
  return Certificate::ParseDER(bytes);
}

// A positive 127-bit serial from the system's random source, unique per issuer with
// overwhelming probability.
Result<Owned<BIGNUM>> RandomSerial() {
  Owned<BIGNUM> serial(BN_new());
  do {
    // Zero is possible because the top bit is not forced, hence the loop. Below 2^127 the value
    // fits 16 bytes without an extra sign byte.
    if (!serial || BN_rand(serial.get(), 127, BN_RAND_TOP_ANY, BN_RAND_BOTTOM_ANY) != 1) {
      return Fail(OpenSSLError("x509: drawing a serial number"));
    }
  } while (BN_is_zero(serial.get()));
  return serial;
}

}  // namespace

// Splits "[::1]:6443" into "::1" and "6443". Brackets are required around a host with colons, and
// the port is returned as written: it may be empty and is not checked to be a number.
Result<std::pair<std::string, std::string>> SplitHostPort(std::string_view address) {
  std::string_view host;
  size_t port_at = 0;
  const size_t last = address.rfind(':');
  if (last == std::string_view::npos) {
    return Fail(AddressError(address, "missing port in address"));
  }
  if (!address.empty() && address.front() == '[') {
    const size_t end = address.find(']');
    if (end == std::string_view::npos) {
      return Fail(AddressError(address, "missing ']' in address"));
    }
    if (end + 1 == address.size()) {
      return Fail(AddressError(address, "missing port in address"));
    }
    // The port's colon has to follow the bracket directly and be the last one: "[::1]:1:2" has too
    // many colons, and "[::1]x:1" has no port where one belongs.
    if (end + 1 != last) {
      return Fail(AddressError(address, address[end + 1] == ':' ? "too many colons in address"
                                                                : "missing port in address"));
    }
    host = address.substr(1, end - 1);
    port_at = last + 1;
  } else {
    host = address.substr(0, last);
    if (host.find(':') != std::string_view::npos) {
      return Fail(AddressError(address, "too many colons in address"));
    }
    port_at = last + 1;
  }
  if (host.find_first_of("[]") != std::string_view::npos) {
    return Fail(AddressError(address, host.find('[') != std::string_view::npos
                                          ? "unexpected '[' in address"
                                          : "unexpected ']' in address"));
  }
  const std::string_view port = address.substr(port_at);
  if (port.find_first_of("[]") != std::string_view::npos) {
    return Fail(AddressError(address, port.find('[') != std::string_view::npos
                                          ? "unexpected '[' in address"
                                          : "unexpected ']' in address"));
  }
  return std::pair{std::string(host), std::string(port)};
}

// Makes a self-signed authority, with a new key when existing is empty. Passing the old key renews
// the authority: the subject and key identifier stay the same, so certificates it signed before
// still chain to the new one.
Result<KeyAndCertificate> generateCA(const PrivateKey& existing, Validity validity,
                                     std::string_view algorithm, TimePoint now) {
  PrivateKey key = existing;
  if (key) {
    const KeyAlgorithm have = AlgorithmOf(key);
    if (have != algorithm) {
      return Fail(Error::Format(
          "existing key algorithm ({}) does not match requested algorithm ({}), cannot "
          "regenerate CA with different key type",
          have, algorithm));
    }
  } else {
    Result<PrivateKey> generated = generatePrivateKey(algorithm);
    if (!generated) {
      return Fail(WrapText(generated.error(),
                           fmt::format("failed to generate private key: {}", generated.error())));
    }
    key = std::move(*generated);
  }
  Result<PublicKey> pub = getPublicKey(key);
  if (!pub) {
    return Fail(WrapText(
        pub.error(), fmt::format("failed to get public key from private key: {}", pub.error())));
  }
  Owned<BIGNUM> zero(BN_new());
  if (!zero) {
    return Fail(OpenSSLError("x509: serial number"));
  }
  // RandomSerial never yields zero, so no certificate generateTLS issues can share the authority's
  // own serial.
  BN_zero(zero.get());
  Result<Owned<X509>> cert =
      NewCertificate(zero.get(), kCACommonName, nullptr, *pub, now, validity);
  if (!cert) {
    return Fail(cert.error());
  }
  X509* x = cert->get();
  // Only RSA keys can encrypt a session key, as TLS 1.2 and older may ask, so just they get
  // keyEncipherment.
  const char* usage = AlgorithmOf(key) == kRSA
                          ? "critical,digitalSignature,keyEncipherment,keyCertSign"
                          : "critical,digitalSignature,keyCertSign";
  for (auto [nid, value] :
       {std::pair{NID_key_usage, usage}, std::pair{NID_basic_constraints, "critical,CA:TRUE"},
        std::pair{NID_subject_key_identifier, "hash"}}) {
    // x is both issuer and subject. "hash" derives the identifier from the public key that
    // NewCertificate has set.
    if (Error err = AddExtension(x, x, nid, value)) {
      return Fail(err);
    }
  }
  Result<Certificate> parsed = SignAndParse(x, key);
  if (!parsed) {
    return Fail(parsed.error());
  }
  return KeyAndCertificate{std::move(key), std::move(*parsed)};
}

// caKey must be the private half of caCert's key, or the result will not verify. server may carry
// a port, which is dropped, and its host ends up as an IP or DNS alternative name; an IPv6 address
// needs the bracketed form with a port, since SplitHostPort rejects a bare "::1".
Result<KeyAndCertificate> generateTLS(std::string_view server, const Certificate& caCert,
                                      const PrivateKey& caKey, Validity validity,
                                      std::string_view commonName,
                                      std::vector<std::string> dnsNames, std::string_view algorithm,
                                      TimePoint now) {
  std::string ip_bytes;
  if (!server.empty()) {
    std::string host(server);
    if (server.find(':') != std::string_view::npos) {
      Result<std::pair<std::string, std::string>> split = SplitHostPort(server);
      if (!split) {
        return Fail(WrapText(split.error(),
                             fmt::format("failed to split server host/port ({})", split.error())));
      }
      host = split->first;
    }
    in_addr v4{};
    in6_addr v6{};
    // inet_pton gives network byte order, which is what the certificate stores: 4 bytes for IPv4,
    // 16 for IPv6. The unspecified addresses fail both tests and are added as DNS names.
    if (inet_pton(AF_INET, host.c_str(), &v4) == 1 && v4.s_addr != 0) {
      ip_bytes.assign(reinterpret_cast<const char*>(&v4), sizeof v4);
    } else if (inet_pton(AF_INET6, host.c_str(), &v6) == 1 && !IN6_IS_ADDR_UNSPECIFIED(&v6)) {
      // An IPv4 address written in IPv6 form is still an IPv4 address.
      if (IN6_IS_ADDR_V4MAPPED(&v6)) {
        ip_bytes.assign(reinterpret_cast<const char*>(&v6) + 12, 4);
      } else {
        ip_bytes.assign(reinterpret_cast<const char*>(&v6), sizeof v6);
      }
    } else {
      dnsNames.push_back(host);
    }
  }
  if (!caCert) {
    return Fail(Error("x509: no authority certificate"));
  }
  if (!caKey) {
    return Fail(Error("x509: no authority private key to sign with"));
  }
  Result<PrivateKey> key = generatePrivateKey(algorithm);
  if (!key) {
    return Fail(
        WrapText(key.error(), fmt::format("failed to generate private key: {}", key.error())));
  }
  Result<PublicKey> pub = getPublicKey(*key);
  if (!pub) {
    return Fail(WrapText(
        pub.error(), fmt::format("failed to get public key from private key: {}", pub.error())));
  }
  Result<Owned<BIGNUM>> serial = RandomSerial();
  if (!serial) {
    return Fail(serial.error());
  }
  Result<Owned<X509>> cert =
      NewCertificate(serial->get(), commonName, caCert.get(), *pub, now, validity);
  if (!cert) {
    return Fail(cert.error());
  }
  X509* x = cert->get();
  const char* usage = AlgorithmOf(*key) == kRSA ? "critical,digitalSignature,keyEncipherment"
                                                : "critical,digitalSignature";
  for (auto [nid, value] :
       {std::pair{NID_key_usage, usage}, std::pair{NID_ext_key_usage, "serverAuth"},
        std::pair{NID_basic_constraints, "critical,CA:FALSE"},
        std::pair{NID_authority_key_identifier, "keyid"}}) {
    if (Error err = AddExtension(x, caCert.get(), nid, value)) {
      return Fail(err);
    }
  }
  if (Error err = AddSubjectAltNames(x, dnsNames, ip_bytes)) {
    return Fail(err);
  }
  Result<Certificate> parsed = SignAndParse(x, caKey);
  if (!parsed) {
    return Fail(parsed.error());
  }
  return KeyAndCertificate{std::move(*key), std::move(*parsed)};
}

// True only if cert chains to one of cas, is usable for a TLS server and is valid at the time
// given. The host name is not compared.
bool validateCert(TimePoint at, const Certificate* cert, const std::vector<Certificate>& cas) {
  if (cert == nullptr || !*cert || cert->Raw().empty()) {
    return false;
  }
  Owned<X509_STORE> pool(X509_STORE_new());
  if (!pool) {
    // Errors left in OpenSSL's per-thread queue could be mistaken for those of a later call, so
    // each exit from here on clears it.
    ERR_clear_error();
    return false;
  }
  int added = 0;
  for (const Certificate& ca : cas) {
    if (ca && !ca.Raw().empty() && X509_STORE_add_cert(pool.get(), ca.get()) == 1) {
      ++added;
    }
  }
  // Declared after pool so that it is destroyed first, as it refers to the pool.
  Owned<X509_STORE_CTX> ctx(X509_STORE_CTX_new());
  if (added == 0 || !ctx || X509_STORE_CTX_init(ctx.get(), pool.get(), cert->get(), nullptr) != 1) {
    ERR_clear_error();
    return false;
  }
  // Init resets the context, so purpose and time are set after it. The time given replaces the
  // system clock.
  X509_STORE_CTX_set_purpose(ctx.get(), X509_PURPOSE_SSL_SERVER);
  X509_STORE_CTX_set_time(ctx.get(), 0, std::chrono::system_clock::to_time_t(at));
  const bool ok = X509_verify_cert(ctx.get()) == 1;
  ERR_clear_error();
  return ok;
}

}  // namespace velmora::pkg::tls
