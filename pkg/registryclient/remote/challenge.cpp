/*
 * Splits a registry's authentication challenge into scheme and parameters, and escapes values for
 * URLs and form bodies. The parser holds one view of the unread text; its helpers shorten that
 * view from the front, so every step begins where the last one stopped.
 */
#include "pkg/registryclient/remote/challenge.h"

#include <cctype>

namespace velmora::pkg::registryclient::remote {
namespace {

std::string Lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  return out;
}

void SkipSpace(std::string_view& s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) {
    s.remove_prefix(1);
  }
}

// Stops before the delimiter and leaves it in s for the caller to test; the result is empty when s
// starts with one.
std::string_view Token(std::string_view& s) {
  size_t n = 0;
  while (n < s.size() && s[n] != ' ' && s[n] != '\t' && s[n] != '=' && s[n] != ',') {
    ++n;
  }
  std::string_view out = s.substr(0, n);
  s.remove_prefix(n);
  return out;
}

}  // namespace

ParsedChallenge ParseChallenge(std::string_view s) {
  ParsedChallenge out;
  SkipSpace(s);
  out.scheme = Lower(Token(s));
  while (true) {
    SkipSpace(s);
    while (!s.empty() && s.front() == ',') {
      s.remove_prefix(1);
      SkipSpace(s);
    }
    if (s.empty()) {
      return out;
    }
    const std::string name = Lower(Token(s));
    SkipSpace(s);
    // In "Bearer realm=x, Basic realm=y" the second name read is "basic", followed by "r" and not
    // "=".
    if (s.empty() || s.front() != '=') {
      // A second challenge starts here (or the value is malformed): the first one is complete.
      return out;
    }
    s.remove_prefix(1);
    SkipSpace(s);
    std::string value;
    if (!s.empty() && s.front() == '"') {
      s.remove_prefix(1);
      while (!s.empty() && s.front() != '"') {
        // The character after a backslash is taken literally, so an escaped quote does not end the
        // value.
        if (s.front() == '\\' && s.size() > 1) {
          s.remove_prefix(1);
        }
        value += s.front();
        s.remove_prefix(1);
      }
      if (!s.empty()) {
        s.remove_prefix(1);
      }
    } else {
      value = std::string(Token(s));
    }
    out.params[name] = std::move(value);
  }
}

std::string QueryEscape(std::string_view value) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : value) {
    if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      // "/" is 0x2F: high half 2, low half 15, giving "%2F".
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

}  // namespace velmora::pkg::registryclient::remote
