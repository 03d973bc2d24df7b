#include "ext/wildcard/wildcard.h"

#include <cstddef>
#include <vector>

namespace velmora::ext::wildcard {
namespace {

constexpr char32_t kReplacement = 0xFFFD;

// Decodes one code point at text[i], advancing i. Invalid sequences (stray continuation bytes,
// truncated or overlong forms, surrogates, values beyond U+10FFFF) yield U+FFFD for their first
// byte only, so that the bytes after it are decoded afresh.
char32_t DecodeOne(std::string_view text, size_t& i) {
  const auto byte = [&](size_t k) { return static_cast<unsigned char>(text[k]); };
  const unsigned char b0 = byte(i);
  if (b0 < 0x80) {
    ++i;
    return b0;
  }
  size_t len = 0;
  char32_t cp = 0;
  char32_t min = 0;
  if ((b0 & 0xE0) == 0xC0) {
    len = 2;
    cp = b0 & 0x1F;
    min = 0x80;
  } else if ((b0 & 0xF0) == 0xE0) {
    len = 3;
    cp = b0 & 0x0F;
    min = 0x800;
  } else if ((b0 & 0xF8) == 0xF0) {
    len = 4;
    cp = b0 & 0x07;
    min = 0x10000;
  } else {
    ++i;
    return kReplacement;
  }
  if (i + len > text.size()) {
    ++i;
    return kReplacement;
  }
  for (size_t k = 1; k < len; ++k) {
    const unsigned char b = byte(i + k);
    if ((b & 0xC0) != 0x80) {
      ++i;
      return kReplacement;
    }
    cp = (cp << 6) | (b & 0x3F);
  }
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
    ++i;
    return kReplacement;
  }
  i += len;
  return cp;
}

std::vector<char32_t> Decode(std::string_view text) {
  std::vector<char32_t> out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    out.push_back(DecodeOne(text, i));
  }
  return out;
}

}  // namespace

bool Match(std::string_view pattern, std::string_view name) {
  if (pattern.empty()) {
    return name.empty();
  }
  if (pattern == "*") {
    return true;
  }
  const std::vector<char32_t> p = Decode(pattern);
  const std::vector<char32_t> n = Decode(name);

  // Greedy matching that only ever returns to the most recent star: a later star can absorb
  // whatever an earlier one could, so older stars never need revisiting. This bounds the work by
  // |p| * |n| where recursive backtracking would be exponential on patterns like "*a*a*a*b".
  size_t pi = 0;
  size_t ni = 0;
  size_t star = p.size();  // position of the last star seen; p.size() when none
  size_t star_name = 0;    // where in the name that star's run currently ends
  while (ni < n.size()) {
    if (pi < p.size() && p[pi] == U'*') {
      star = pi++;
      star_name = ni;
    } else if (pi < p.size() && (p[pi] == U'?' || p[pi] == n[ni])) {
      ++pi;
      ++ni;
    } else if (star != p.size()) {
      pi = star + 1;
      ni = ++star_name;
    } else {
      return false;
    }
  }
  while (pi < p.size() && p[pi] == U'*') {
    ++pi;
  }
  return pi == p.size();
}

bool ContainsWildcard(std::string_view text) {
  return text.find_first_of("*?") != std::string_view::npos;
}

}  // namespace velmora::ext::wildcard
