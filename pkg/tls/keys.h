#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "pkg/tls/openssl.h"
#include "platform/base/result.h"

namespace velmora::pkg::tls {

// "RSA", "ECDSA" or "Ed25519" (exact case); the empty text generates RSA keys too.
using KeyAlgorithm = std::string;
inline constexpr std::string_view kRSA = "RSA";
inline constexpr std::string_view kECDSA = "ECDSA";
inline constexpr std::string_view kEd25519 = "Ed25519";

// Upper-cased user text to algorithm: "RSA", "" -> RSA, "ECDSA" -> ECDSA, "ED25519" -> Ed25519.
const std::map<std::string, KeyAlgorithm, std::less<>>& keyAlgorithmTable();

// RSA 2048 bits ("RSA" or ""), ECDSA P-256 ("ECDSA") or Ed25519 ("Ed25519"); any other text
// fails with "unsupported key algorithm: <text>".
Result<PrivateKey> generatePrivateKey(std::string_view algorithm);
// The key's public half; "private key does not implement crypto.Signer" for a key that cannot
// sign.
Result<PublicKey> getPublicKey(const PrivateKey& key);
// "RSA", "ECDSA" or "Ed25519" for those kinds of key, "" for any other.
KeyAlgorithm AlgorithmOf(const PrivateKey& key);

// One "PRIVATE KEY" block holding the key in PKCS #8.
Result<std::string> privateKeyToPem(const PrivateKey& key);
// One "CERTIFICATE" block per certificate, in order; empty for none.
std::string certificateToPem(const std::vector<Certificate>& certs);
// The first PEM block, whatever its label, read as PKCS #8, then SEC 1, then PKCS #1. Errors:
// "failed to decode PEM block", "failed to parse private key: unsupported format".
Result<PrivateKey> pemToPrivateKey(std::string_view pem);
// Every PEM block that parses as a certificate, whatever its label, in text order.
std::vector<Certificate> pemToCertificates(std::string_view pem);

}  // namespace velmora::pkg::tls
