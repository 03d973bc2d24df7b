#pragma once

// Splits a fuzz input into the parts a target needs: texts separated by NUL bytes, small numbers
// and the rest. Every accessor works on an exhausted input (empty text, zero), so any byte string
// is a valid input and a corpus file may be plain text.
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace velmora::fuzz {

class Input {
 public:
  Input(const uint8_t* data, size_t size) : rest_(reinterpret_cast<const char*>(data), size) {}

  bool empty() const { return rest_.empty(); }

  // The text up to the next NUL byte, which is consumed; the whole rest when there is none.
  std::string_view Text() {
    size_t end = rest_.find('\0');
    std::string_view text = rest_.substr(0, end);
    rest_.remove_prefix(end == std::string_view::npos ? rest_.size() : end + 1);
    return text;
  }

  // The next byte, or 0.
  uint8_t Byte() {
    if (rest_.empty()) {
      return 0;
    }
    auto b = static_cast<uint8_t>(rest_.front());
    rest_.remove_prefix(1);
    return b;
  }

  // The next n bytes (at most 8) as a little-endian number; missing bytes count as 0.
  uint64_t Number(int n) {
    uint64_t v = 0;
    for (int i = 0; i < n; ++i) {
      v |= uint64_t{Byte()} << (8 * i);
    }
    return v;
  }

  // Everything not yet consumed.
  std::string_view Rest() {
    std::string_view all = rest_;
    rest_ = {};
    return all;
  }

 private:
  std::string_view rest_;
};

}  // namespace velmora::fuzz
