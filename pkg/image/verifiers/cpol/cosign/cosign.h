#pragma once

#include <openssl/types.h>

#include <map>
#include <string>

#include "pkg/logging/logging.h"

// Start-up values of the signature verifier for signed images.
namespace velmora::pkg::image::verifiers::cpol::cosign {

// The package logger, "cosign".
const logging::Logger& Logger();

// The digest of each signature-algorithm name: "" and "sha256" SHA-256, "sha224", "sha384",
// "sha512" theirs. Names are lower case only.
const std::map<std::string, const EVP_MD*, std::less<>>& signatureAlgorithmMap();

}  // namespace velmora::pkg::image::verifiers::cpol::cosign
