/*
 * Holds the package logger and the digest table, each built on its first call and shared by later
 * ones.
 */
#include "pkg/image/verifiers/cpol/cosign/cosign.h"

#include <openssl/evp.h>

namespace velmora::pkg::image::verifiers::cpol::cosign {

const logging::Logger& Logger() {
  static const logging::Logger logger = logging::WithName("cosign");
  return logger;
}

// The digests belong to OpenSSL and are not freed here; std::less<> allows lookup by string_view
// without a copy.
const std::map<std::string, const EVP_MD*, std::less<>>& signatureAlgorithmMap() {
  static const std::map<std::string, const EVP_MD*, std::less<>> table{
      {"", EVP_sha256()},       {"sha224", EVP_sha224()}, {"sha256", EVP_sha256()},
      {"sha384", EVP_sha384()}, {"sha512", EVP_sha512()},
  };
  return table;
}

}  // namespace velmora::pkg::image::verifiers::cpol::cosign
