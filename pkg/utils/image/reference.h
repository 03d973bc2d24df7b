#pragma once

#include <string>
#include <string_view>

#include "platform/base/result.h"

// The container image reference grammar: name, optional tag, optional digest.
namespace velmora::pkg::utils::image {

// The longest repository path below the registry.
inline constexpr size_t kNameTotalLengthMax = 255;

// One parsed reference. Absent parts are empty.
struct Reference {
  std::string domain;  // registry host with its port, when the name starts with one
  std::string path;    // the repository path below the domain
  std::string tag;
  std::string digest;  // algorithm ":" hex

  bool operator==(const Reference&) const = default;
};

// The text in Unicode lower case, code point by code point (the simple mappings); bytes that are
// not UTF-8 become U+FFFD. "Lower case" in the reference rules means this form.
std::string ToLowerUnicode(std::string_view text);

// Parses a reference with nothing around it. Errors: "invalid reference format", "repository
// name must be lowercase", "repository name must have at least one component", "repository name
// must not be more than 255 characters", and the digest errors of ValidateDigest.
Result<Reference> ParseReference(std::string_view text);

// Checks a digest of the form algorithm ":" hex for its algorithm (sha256, sha384, sha512 with
// 64, 96 and 128 lower-case hexadecimal digits). Errors: "invalid checksum digest format",
// "invalid checksum digest length", "unsupported digest algorithm".
Error ValidateDigest(std::string_view digest);

}  // namespace velmora::pkg::utils::image
