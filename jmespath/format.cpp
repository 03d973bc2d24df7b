/*
 * Turns values, numbers, type lists and characters into the text that error messages show. The
 * Append functions write to the end of a string the caller owns, so a nested value is built in one
 * buffer by recursion, and the Format functions wrap them with a fresh string. The two quoting
 * functions share the escape helpers but differ in reach: one escapes everything outside printable
 * ASCII, the other keeps printable Unicode as it is.
 */
#include "jmespath/format.h"

#include <fmt/format.h>
#include <unicode/uchar.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <vector>

#include "jmespath/utf8.h"

namespace velmora::jmespath {
namespace {

constexpr char kHex[] = "0123456789abcdef";

// Writes the highest digit first and pads with zeros: 0xE9 with four digits uses shifts 12, 8, 4
// and 0 and gives "00e9". Bits above the requested digits are dropped, so callers choose a width
// that fits the value.
void AppendHex(std::string& out, char32_t value, int digits) {
  for (int shift = (digits - 1) * 4; shift >= 0; shift -= 4) {
    out.push_back(kHex[(value >> shift) & 0xF]);
  }
}

// Printable: the general categories of letters, marks, numbers, punctuation and symbols, and the
// ASCII space. The categories come from the Unicode database, so unassigned code points, format
// characters and other spaces are escaped as the database of the day says.
bool IsPrintable(char32_t r) {
  constexpr uint32_t kGraphic = U_GC_L_MASK | U_GC_M_MASK | U_GC_N_MASK | U_GC_P_MASK | U_GC_S_MASK;
  return r == ' ' || (U_GET_GC_MASK(static_cast<UChar32>(r)) & kGraphic) != 0;
}

// Escapes unconditionally: the caller has already decided that the character needs it. Quotes and
// backslashes are not treated here, because which of them need a backslash depends on the
// surrounding quotes.
void AppendEscapedRune(std::string& out, char32_t r) {
  switch (r) {
    case '\a':
      out += "\\a";
      return;
    case '\b':
      out += "\\b";
      return;
    case '\f':
      out += "\\f";
      return;
    case '\n':
      out += "\\n";
      return;
    case '\r':
      out += "\\r";
      return;
    case '\t':
      out += "\\t";
      return;
    case '\v':
      out += "\\v";
      return;
    default:
      break;
  }
  if (r < 0x20 || r == 0x7F) {
    out += "\\x";
    AppendHex(out, r, 2);
  } else if (r <= 0xFFFF) {
    out += "\\u";
    AppendHex(out, r, 4);
  } else {
    out += "\\U";
    AppendHex(out, r, 8);
  }
}

}  // namespace

void AppendFormatG(std::string& out, double d) {
  if (std::isnan(d)) {
    out += "NaN";
    return;
  }
  if (std::isinf(d)) {
    out += d > 0 ? "+Inf" : "-Inf";
    return;
  }
  char buf[64];
  // Without a precision argument to_chars gives the fewest digits that read back as the same
  // double. The scientific form comes first because its exponent decides which form is kept.
  auto sci = std::to_chars(buf, buf + sizeof(buf), d, std::chars_format::scientific);
  std::string_view text(buf, sci.ptr - buf);
  const size_t e = text.find('e');
  int exponent = 0;
  // from_chars does not accept a leading plus, so it is stepped over while a minus is left in
  // place: "1e+06" is read from "06" as 6, "2.5e-07" from "-07" as -7.
  std::from_chars(text.data() + e + (text[e + 1] == '+' ? 2 : 1), text.data() + text.size(),
                  exponent);
  // 1000000 has exponent 6 and stays "1e+06"; 123456 has exponent 5 and 0.0001 has -4, so both go
  // on to the fixed form.
  if (exponent < -4 || exponent >= 6) {
    out += text;
    return;
  }
  // Overwrites the buffer that `text` points into, so `text` must not be used from here on. The
  // exponent range above keeps the fixed form short enough for the buffer.
  auto fixed = std::to_chars(buf, buf + sizeof(buf), d, std::chars_format::fixed);
  out.append(buf, fixed.ptr - buf);
}

std::string FormatG(double d) {
  std::string out;
  AppendFormatG(out, d);
  return out;
}

void AppendFormatV(std::string& out, const Value& v) {
  switch (v.kind()) {
    case Kind::kNull:
      out += "<nil>";
      return;
    case Kind::kBool:
      out += v.as_bool() ? "true" : "false";
      return;
    case Kind::kNumber:
      AppendFormatG(out, v.as_number());
      return;
    case Kind::kInt:
      // Integers bypass the exponent rule: an integer 1000000 prints in full, while the same
      // amount held as a double prints as "1e+06".
      out += fmt::format_int(v.as_int()).c_str();
      return;
    case Kind::kString:
      out += v.as_string();
      return;
    case Kind::kArray: {
      out.push_back('[');
      bool first = true;
      for (const Value& item : v.as_array()) {
        if (!first) {
          out.push_back(' ');
        }
        first = false;
        AppendFormatV(out, item);
      }
      out.push_back(']');
      return;
    }
    case Kind::kObject: {
      // Sorting pointers gives the same text for any member order without copying members or
      // touching the object.
      std::vector<const Object::Member*> members;
      for (const Object::Member& m : v.as_object()) {
        members.push_back(&m);
      }
      std::sort(members.begin(), members.end(),
                [](const auto* a, const auto* b) { return a->first < b->first; });
      out += "map[";
      bool first = true;
      for (const Object::Member* m : members) {
        if (!first) {
          out.push_back(' ');
        }
        first = false;
        out += m->first;
        out.push_back(':');
        AppendFormatV(out, m->second);
      }
      out.push_back(']');
      return;
    }
    case Kind::kExpRef:
      out += "&{expref}";
      return;
  }
}

std::string FormatV(const Value& v) {
  std::string out;
  AppendFormatV(out, v);
  return out;
}

std::string FormatTypeList(std::span<const std::string> types) {
  std::string out = "[]jmespath.JpType{";
  for (size_t i = 0; i < types.size(); ++i) {
    if (i > 0) {
      out += ", ";
    }
    out += QuoteString(types[i]);
  }
  out.push_back('}');
  return out;
}

std::string QuoteRuneASCII(char32_t rune) {
  std::string out = "'";
  // Tested before the printable range, which contains both characters and would let them through
  // without a backslash.
  if (rune == '\'' || rune == '\\') {
    out.push_back('\\');
    out.push_back(static_cast<char>(rune));
  } else if (rune >= 0x20 && rune < 0x7F) {
    out.push_back(static_cast<char>(rune));
  } else {
    AppendEscapedRune(out, rune);
  }
  out.push_back('\'');
  return out;
}

std::string QuoteString(std::string_view text) {
  std::string out = "\"";
  for (size_t pos = 0; pos < text.size();) {
    const unsigned char b = static_cast<unsigned char>(text[pos]);
    if (b >= 0x20 && b < 0x7F) {
      if (b == '"' || b == '\\') {
        out.push_back('\\');
      }
      out.push_back(static_cast<char>(b));
      ++pos;
      continue;
    }
    char32_t rune;
    const size_t width = DecodeRune(text, pos, rune);
    // Width tells a broken byte from a real U+FFFD in the text: the real one takes three bytes in
    // UTF-8 and is kept as a character, while a broken byte has width 1 and is shown by its own
    // value, such as \xff.
    if (rune == kReplacementChar && width == 1 && b >= 0x80) {
      out += "\\x";
      AppendHex(out, b, 2);
    } else if (IsPrintable(rune)) {
      out.append(text.substr(pos, width));
    } else {
      AppendEscapedRune(out, rune);
    }
    // For a broken byte this moves on by one, so decoding resumes at the very next byte.
    pos += width;
  }
  out.push_back('"');
  return out;
}

}  // namespace velmora::jmespath
