/*
 * Splits a container image reference into domain, path, tag and digest, and checks digests against
 * a small table of algorithms. ParseReference cuts the text in two passes: ReferencePattern
 * separates the name from tag and digest, then NamePattern divides the name. The path length and
 * the digest are checked after that, so a text with several faults gets the error of the earliest
 * check. ToLowerUnicode serves a failed first match, to tell a problem of letter case from other
 * malformed text.
 */
#include "pkg/utils/image/reference.h"

#include <re2/re2.h>
#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdint>

namespace velmora::pkg::utils::image {
namespace {

#define VELMORA_COMPONENT "[a-z0-9]+(?:(?:[._]|__|[-]+)[a-z0-9]+)*"
#define VELMORA_LABEL "(?:[a-zA-Z0-9]|[a-zA-Z0-9][a-zA-Z0-9-]*[a-zA-Z0-9])"
#define VELMORA_DOMAIN \
  "(?:" VELMORA_LABEL "(?:\\." VELMORA_LABEL ")*|\\[[a-fA-F0-9:]+\\])(?::[0-9]+)?"
#define VELMORA_TAG "[\\w][\\w.-]{0,127}"
// At least 32 hexadecimal digits are asked for here; the exact lengths are left to ValidateDigest.
// So "x@sha256:" with 31 digits is an invalid reference format, and with 63 an invalid digest
// length.
#define VELMORA_DIGEST "[A-Za-z][A-Za-z0-9]*(?:[-_+.][A-Za-z][A-Za-z0-9]*)*:[[:xdigit:]]{32,}"

const RE2& ReferencePattern() {
  static const RE2 pattern("^((?:" VELMORA_DOMAIN "/)?" VELMORA_COMPONENT "(?:/" VELMORA_COMPONENT
                           ")*)(?::(" VELMORA_TAG "))?(?:@(" VELMORA_DIGEST "))?$");
  return pattern;
}

// Leftmost-first matching makes the optional domain group take the first component whenever
// it fits the domain syntax and another component follows.
const RE2& NamePattern() {
  // The slash after the domain lies outside its group: "docker.io/library/nginx" gives "docker.io"
  // and "library/nginx", while "nginx" leaves the domain empty.
  static const RE2 pattern("^(?:(" VELMORA_DOMAIN ")/)?(" VELMORA_COMPONENT "(?:/" VELMORA_COMPONENT
                           ")*)$");
  return pattern;
}

// A digest as the digest rules themselves write it: the reference grammar's form with the
// algorithm in lower case.
const RE2& DigestPattern() {
  static const RE2 pattern("^[a-z][a-z0-9]*(?:[-_+.][a-z][a-z0-9]*)*:[[:xdigit:]]{32,}$");
  return pattern;
}

#undef VELMORA_COMPONENT
#undef VELMORA_LABEL
#undef VELMORA_DOMAIN
#undef VELMORA_TAG
#undef VELMORA_DIGEST

re2::StringPiece Piece(std::string_view s) { return {s.data(), s.size()}; }

struct Algorithm {
  std::string_view name;
  size_t hex_length;
};
constexpr std::array<Algorithm, 3> kAlgorithms{{{"sha256", 64}, {"sha384", 96}, {"sha512", 128}}};

bool IsLowerHex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }

}  // namespace

std::string ToLowerUnicode(std::string_view text) {
  std::string out;
  // Just a first guess: the Kelvin sign shrinks from three bytes to one, and a broken byte grows
  // into the three bytes of U+FFFD.
  out.reserve(text.size());
  const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
  const auto length = static_cast<int32_t>(text.size());
  for (int32_t i = 0; i < length;) {
    UChar32 c = 0;
    U8_NEXT(bytes, i, length, c);
    // U8_NEXT reports a malformed sequence as a negative value, which U8_APPEND_UNSAFE could not
    // encode.
    if (c < 0) {
      c = 0xFFFD;
    }
    c = u_tolower(c);
    char encoded[U8_MAX_LENGTH];
    int32_t n = 0;
    U8_APPEND_UNSAFE(encoded, n, c);
    out.append(encoded, static_cast<size_t>(n));
  }
  return out;
}

Error ValidateDigest(std::string_view digest) {
  const size_t colon = digest.find(':');
  if (colon == std::string_view::npos || colon == 0 || colon + 1 == digest.size()) {
    return Error("invalid checksum digest format");
  }
  const std::string_view algorithm = digest.substr(0, colon);
  const std::string_view encoded = digest.substr(colon + 1);
  const auto known = std::find_if(kAlgorithms.begin(), kAlgorithms.end(),
                                  [&](const Algorithm& a) { return a.name == algorithm; });
  // "blake3:" with 64 digits is well formed but unsupported; "SHA256:" fails the pattern and is a
  // format error.
  if (known == kAlgorithms.end()) {
    if (!RE2::FullMatch(Piece(digest), DigestPattern())) {
      return Error("invalid checksum digest format");
    }
    return Error("unsupported digest algorithm");
  }
  if (encoded.size() != known->hex_length) {
    return Error("invalid checksum digest length");
  }
  if (!std::all_of(encoded.begin(), encoded.end(), IsLowerHex)) {
    return Error("invalid checksum digest format");
  }
  return {};
}

Result<Reference> ParseReference(std::string_view text) {
  if (text.empty()) {
    return Fail(Error("repository name must have at least one component"));
  }
  std::string name;
  std::string tag;
  std::string digest;
  if (!RE2::FullMatch(Piece(text), ReferencePattern(), &name, &tag, &digest)) {
    // The lower-cased text is matched without captures, as it serves to pick the message and its
    // parts are not used.
    if (RE2::FullMatch(ToLowerUnicode(text), ReferencePattern())) {
      return Fail(Error("repository name must be lowercase"));
    }
    return Fail(Error("invalid reference format"));
  }
  Reference ref;
  if (!RE2::FullMatch(name, NamePattern(), &ref.domain, &ref.path)) {
    return Fail(Error("invalid reference format"));
  }
  // The domain does not count: "r.io/" followed by 255 letters passes, and followed by 256 fails.
  if (ref.path.size() > kNameTotalLengthMax) {
    return Fail(
        Error::Format("repository name must not be more than {} characters", kNameTotalLengthMax));
  }
  if (!digest.empty()) {
    if (Error err = ValidateDigest(digest)) {
      return Fail(err);
    }
  }
  ref.tag = std::move(tag);
  ref.digest = std::move(digest);
  return ref;
}

}  // namespace velmora::pkg::utils::image
