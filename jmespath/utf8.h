#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace velmora::jmespath {

inline constexpr char32_t kReplacementChar = 0xFFFD;

// Decodes the code point starting at text[pos]. An invalid or truncated sequence reads as U+FFFD
// with width 1, so every byte of the text is consumed exactly once. Returns the width in bytes.
size_t DecodeRune(std::string_view text, size_t pos, char32_t& rune);

// Appends the UTF-8 form of a code point.
void AppendRune(std::string& out, char32_t rune);

// The number of code points, each invalid byte counting as one.
size_t RuneCount(std::string_view text);

}  // namespace velmora::jmespath
