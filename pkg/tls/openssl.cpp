#include "pkg/tls/openssl.h"

#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

namespace velmora::pkg::tls {

void Deleter::operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
void Deleter::operator()(EVP_PKEY_CTX* p) const { EVP_PKEY_CTX_free(p); }
void Deleter::operator()(X509* p) const { X509_free(p); }
void Deleter::operator()(X509_STORE* p) const { X509_STORE_free(p); }
void Deleter::operator()(X509_STORE_CTX* p) const { X509_STORE_CTX_free(p); }
void Deleter::operator()(BIO* p) const { BIO_free(p); }
void Deleter::operator()(BIGNUM* p) const { BN_free(p); }
void Deleter::operator()(PKCS8_PRIV_KEY_INFO* p) const { PKCS8_PRIV_KEY_INFO_free(p); }
void Deleter::operator()(SSL_CTX* p) const { SSL_CTX_free(p); }

Error OpenSSLError(std::string_view what) {
  const unsigned long code = ERR_get_error();
  ERR_clear_error();
  if (code == 0) {
    return Error(std::string(what));
  }
  char buf[256];
  ERR_error_string_n(code, buf, sizeof buf);
  return Error::Format("{}: {}", what, buf);
}

PrivateKey::PrivateKey(Owned<EVP_PKEY> key) : key_(key.release(), Deleter()) {}

PublicKey::PublicKey(Owned<EVP_PKEY> key) : key_(key.release(), Deleter()) {}

bool PublicKey::Equal(const PublicKey& other) const {
  if (!key_ || !other.key_) {
    return key_ == other.key_;
  }
  return EVP_PKEY_eq(key_.get(), other.key_.get()) == 1;
}

Result<Certificate> Certificate::ParseDER(std::string_view der) {
  const auto* p = reinterpret_cast<const unsigned char*>(der.data());
  Owned<X509> cert(d2i_X509(nullptr, &p, static_cast<long>(der.size())));
  if (!cert) {
    return Fail(OpenSSLError("x509: malformed certificate"));
  }
  if (p != reinterpret_cast<const unsigned char*>(der.data()) + der.size()) {
    return Fail(Error("x509: trailing data"));
  }
  Certificate out;
  out.cert_ = std::shared_ptr<X509>(cert.release(), Deleter());
  out.raw_ = std::string(der);
  return out;
}

namespace {

Certificate::TimePoint ToTimePoint(const ASN1_TIME* time) {
  struct tm tm {};
  if (time == nullptr || ASN1_TIME_to_tm(time, &tm) != 1) {
    return {};
  }
  return std::chrono::system_clock::from_time_t(timegm(&tm));
}

}  // namespace

Certificate::TimePoint Certificate::NotBefore() const {
  return cert_ ? ToTimePoint(X509_get0_notBefore(cert_.get())) : TimePoint{};
}

Certificate::TimePoint Certificate::NotAfter() const {
  return cert_ ? ToTimePoint(X509_get0_notAfter(cert_.get())) : TimePoint{};
}

std::string BIOContents(BIO* bio) {
  char* data = nullptr;
  const long len = BIO_get_mem_data(bio, &data);
  return len > 0 ? std::string(data, static_cast<size_t>(len)) : std::string();
}

}  // namespace velmora::pkg::tls
