#pragma once

#include <openssl/evp.h>
#include <openssl/x509.h>

#include <memory>
#include <string>

#include "platform/base/result.h"

namespace velmora::tools::local_apiserver {

struct X509Free {
  void operator()(X509* cert) const { X509_free(cert); }
};
struct PkeyFree {
  void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};

// A throw-away authority and a serving certificate it signed for 127.0.0.1 and localhost.
struct ServingCert {
  std::string ca_pem;
  std::unique_ptr<X509, X509Free> cert;
  std::unique_ptr<EVP_PKEY, PkeyFree> key;
};

// Fresh ECDSA P-256 keys; both certificates are valid from an hour ago for a year.
Result<ServingCert> GenerateServingCert();

}  // namespace velmora::tools::local_apiserver
