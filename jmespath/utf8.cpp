/*
 * Converts between UTF-8 bytes and code points without ever reporting an error: bad input turns
 * into U+FFFD in both directions. Counting steps through the text by the widths that decoding
 * returns, so the two agree on what one character is. Nothing is kept between calls.
 */
#include "jmespath/utf8.h"

namespace velmora::jmespath {

// pos must be less than text.size(): the first byte is read unchecked.
size_t DecodeRune(std::string_view text, size_t pos, char32_t& rune) {
  const auto byte = [&](size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char b0 = byte(pos);
  if (b0 < 0x80) {
    rune = b0;
    return 1;
  }
  // Set beforehand, so that each early return below leaves the replacement character in rune.
  rune = kReplacementChar;
  const size_t left = text.size() - pos;
  // The ranges of the second byte exclude overlong forms, surrogates and values past U+10FFFF.
  unsigned char lo = 0x80, hi = 0xBF;
  size_t width = 0;
  char32_t value = 0;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    width = 2;
    value = b0 & 0x1F;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    width = 3;
    value = b0 & 0x0F;
    // E0 80 to E0 9F would encode values below 0x800, and ED A0 onwards the surrogates from
    // 0xD800.
    if (b0 == 0xE0) {
      lo = 0xA0;
    } else if (b0 == 0xED) {
      hi = 0x9F;
    }
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    width = 4;
    value = b0 & 0x07;
    if (b0 == 0xF0) {
      lo = 0x90;
    } else if (b0 == 0xF4) {
      hi = 0x8F;
    }
  } else {
    return 1;
  }
  if (left < width) {
    return 1;
  }
  const unsigned char b1 = byte(pos + 1);
  if (b1 < lo || b1 > hi) {
    return 1;
  }
  // Each further byte adds six bits: E2 82 AC gives 0x2, 0x82, then 0x20AC.
  value = (value << 6) | (b1 & 0x3F);
  for (size_t i = 2; i < width; ++i) {
    const unsigned char b = byte(pos + i);
    if (b < 0x80 || b > 0xBF) {
      // Only the first byte is consumed, so E2 82 41 reads as two replacements and then "A".
      return 1;
    }
    value = (value << 6) | (b & 0x3F);
  }
  rune = value;
  return width;
}

void AppendRune(std::string& out, char32_t rune) {
  if (rune > 0x10FFFF || (rune >= 0xD800 && rune <= 0xDFFF)) {
    rune = kReplacementChar;
  }
  if (rune < 0x80) {
    out.push_back(static_cast<char>(rune));
  } else if (rune < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (rune >> 6)));
    out.push_back(static_cast<char>(0x80 | (rune & 0x3F)));
  } else if (rune < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (rune >> 12)));
    out.push_back(static_cast<char>(0x80 | ((rune >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (rune & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (rune >> 18)));
    out.push_back(static_cast<char>(0x80 | ((rune >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((rune >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (rune & 0x3F)));
  }
}

size_t RuneCount(std::string_view text) {
  size_t count = 0;
  for (size_t pos = 0; pos < text.size(); ++count) {
    if (static_cast<unsigned char>(text[pos]) < 0x80) {
      ++pos;
      // The loop header still adds one to count.
      continue;
    }
    char32_t rune;
    pos += DecodeRune(text, pos, rune);
  }
  return count;
}

}  // namespace velmora::jmespath
