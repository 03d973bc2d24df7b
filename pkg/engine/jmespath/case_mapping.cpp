/*
 * Changes case and compares text one code point at a time. Upper- and lowercasing share a single
 * loop that decodes, maps and encodes, while the comparison decodes both sides in step and builds
 * no copy.
 */
#include "pkg/engine/jmespath/case_mapping.h"

#include <unicode/uchar.h>

#include "jmespath/utf8.h"

namespace velmora::pkg::engine::jmespath {
namespace {

namespace jp = velmora::jmespath;

template <class Map>
std::string MapRunes(std::string_view text, Map map) {
  std::string out;
  out.reserve(text.size());
  for (size_t pos = 0; pos < text.size();) {
    const auto byte = static_cast<unsigned char>(text[pos]);
    // ASCII maps to ASCII in both directions, so one byte in is one byte out and decoding can be
    // skipped.
    if (byte < 0x80) {
      out += static_cast<char>(map(byte));
      ++pos;
      continue;
    }
    char32_t rune = 0;
    pos += jp::DecodeRune(text, pos, rune);
    jp::AppendRune(out, static_cast<char32_t>(map(static_cast<UChar32>(rune))));
  }
  return out;
}

UChar32 Fold(char32_t rune) { return u_foldCase(static_cast<UChar32>(rune), U_FOLD_CASE_DEFAULT); }

}  // namespace

std::string ToUpper(std::string_view text) {
  return MapRunes(text, [](UChar32 c) { return u_toupper(c); });
}

std::string ToLower(std::string_view text) {
  return MapRunes(text, [](UChar32 c) { return u_tolower(c); });
}

bool EqualFold(std::string_view a, std::string_view b) {
  size_t i = 0;
  size_t j = 0;
  while (i < a.size() && j < b.size()) {
    char32_t ra = 0;
    char32_t rb = 0;
    // Each side advances by its own length, since characters that fold alike can differ in size:
    // the three-byte Kelvin sign equals "k".
    i += jp::DecodeRune(a, i, ra);
    j += jp::DecodeRune(b, j, rb);
    if (ra != rb && Fold(ra) != Fold(rb)) {
      return false;
    }
  }
  // If either side has text left over, the other was only a prefix of it.
  return i == a.size() && j == b.size();
}

}  // namespace velmora::pkg::engine::jmespath
