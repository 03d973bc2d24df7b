#pragma once

#include <chrono>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "pkg/tls/keys.h"
#include "pkg/tls/openssl.h"
#include "platform/base/duration.h"
#include "platform/base/result.h"

namespace velmora::pkg::tls {

using TimePoint = std::chrono::system_clock::time_point;
using Validity = Duration;

// The common name of the self-signed authority: the services of the engine's default namespace.
inline constexpr std::string_view kCACommonName = "*.velmora.svc";

struct KeyAndCertificate {
  PrivateKey key;
  Certificate cert;
};

// A self-signed authority valid from now - 1h to now + validity, serial 0, CA without a path
// length limit, key usage digital signature and certificate signing (plus key encipherment for
// RSA). An existing key is used again when its algorithm is the requested one, else "existing
// key algorithm (<have>) does not match requested algorithm (<want>), cannot regenerate CA with
// different key type".
Result<KeyAndCertificate> generateCA(const PrivateKey& existing, Validity validity,
                                     std::string_view algorithm,
                                     TimePoint now = std::chrono::system_clock::now());

// A serving certificate with a new key, signed by the authority, valid from now - 1h to now +
// validity, with a random serial, extended key usage server authentication and the DNS names.
// The server address's host (after splitting off a port) becomes the one IP address entry, or
// an extra DNS name when it is not an IP address or is the unspecified address.
Result<KeyAndCertificate> generateTLS(std::string_view server, const Certificate& caCert,
                                      const PrivateKey& caKey, Validity validity,
                                      std::string_view commonName,
                                      std::vector<std::string> dnsNames, std::string_view algorithm,
                                      TimePoint now = std::chrono::system_clock::now());

// Whether the certificate verifies at the given time against a pool made of exactly the given
// authorities, for server authentication and with no host-name check: a renewal decision only,
// never a peer authentication.
bool validateCert(TimePoint at, const Certificate* cert, const std::vector<Certificate>& cas);

// "host:port" or "[v6]:port" split into host and port. Errors name the address: "address
// <addr>: missing port in address", "... too many colons in address", ...
Result<std::pair<std::string, std::string>> SplitHostPort(std::string_view address);

}  // namespace velmora::pkg::tls
