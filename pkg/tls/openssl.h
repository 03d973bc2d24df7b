#pragma once

#include <openssl/types.h>

#include <chrono>
#include <memory>
#include <string>
#include <string_view>

#include "platform/base/result.h"

// Small owners of OpenSSL handles, shared by every package that touches keys and certificates.
namespace velmora::pkg::tls {

struct Deleter {
  void operator()(EVP_PKEY* p) const;
  void operator()(EVP_PKEY_CTX* p) const;
  void operator()(X509* p) const;
  void operator()(X509_STORE* p) const;
  void operator()(X509_STORE_CTX* p) const;
  void operator()(BIO* p) const;
  void operator()(BIGNUM* p) const;
  void operator()(PKCS8_PRIV_KEY_INFO* p) const;
  void operator()(SSL_CTX* p) const;
};
template <class T>
using Owned = std::unique_ptr<T, Deleter>;

// The error with OpenSSL's reason for the last failure appended; clears OpenSSL's error queue.
Error OpenSSLError(std::string_view what);

// A private key (with its public half). Copies share the key; an empty key holds nothing.
class PrivateKey {
 public:
  PrivateKey() = default;
  explicit PrivateKey(Owned<EVP_PKEY> key);

  EVP_PKEY* get() const { return key_.get(); }
  explicit operator bool() const { return key_ != nullptr; }

 private:
  std::shared_ptr<EVP_PKEY> key_;
};

// A public key; copies share it.
class PublicKey {
 public:
  PublicKey() = default;
  explicit PublicKey(Owned<EVP_PKEY> key);

  EVP_PKEY* get() const { return key_.get(); }
  explicit operator bool() const { return key_ != nullptr; }
  // Whether both hold the same key material.
  bool Equal(const PublicKey& other) const;

 private:
  std::shared_ptr<EVP_PKEY> key_;
};

// A parsed X.509 certificate that keeps the DER bytes it was parsed from. Copies share it.
class Certificate {
 public:
  using TimePoint = std::chrono::system_clock::time_point;

  Certificate() = default;
  // Parses DER bytes; trailing bytes are an error.
  static Result<Certificate> ParseDER(std::string_view der);

  X509* get() const { return cert_.get(); }
  explicit operator bool() const { return cert_ != nullptr; }
  // The DER bytes; empty for an empty certificate.
  const std::string& Raw() const { return raw_; }
  TimePoint NotBefore() const;
  TimePoint NotAfter() const;

 private:
  std::shared_ptr<X509> cert_;
  std::string raw_;
};

// The bytes a memory BIO holds.
std::string BIOContents(BIO* bio);

}  // namespace velmora::pkg::tls
