/*
 * Turns JSON documents and single values into compact text appended to a string the caller owns.
 * AppendJSON and MarshalJSON both run one recursive walk, which writes brackets, commas and colons
 * itself and hands strings and numbers to the appenders that are also callable alone. The first
 * value with no JSON form, such as NaN or binary data, ends the walk, and its error passes up
 * through every level unchanged.
 */
#include "platform/base/json_writer.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <nlohmann/json.hpp>

namespace velmora {

namespace {

constexpr char kHex[] = "0123456789abcdef";

void AppendUnicodeEscape(std::string& out, unsigned code) {
  out += "\\u";
  out += kHex[(code >> 12) & 0xF];
  out += kHex[(code >> 8) & 0xF];
  out += kHex[(code >> 4) & 0xF];
  out += kHex[code & 0xF];
}

// Length of the valid UTF-8 sequence at s[i] and its code point, or 0 when it is not valid.
size_t DecodeUTF8(std::string_view s, size_t i, unsigned& code) {
  // Read as unsigned, since a plain char may be negative from 0x80 up and would spoil the
  // comparisons.
  const auto b = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
  const unsigned char c = b(i);
  size_t len;
  unsigned min;
  if (c < 0x80) {
    code = c;
    return 1;
  } else if ((c & 0xE0) == 0xC0) {
    len = 2, code = c & 0x1F, min = 0x80;
  } else if ((c & 0xF0) == 0xE0) {
    len = 3, code = c & 0x0F, min = 0x800;
  } else if ((c & 0xF8) == 0xF0) {
    len = 4, code = c & 0x07, min = 0x10000;
  } else {
    return 0;
  }
  // Must come before the loop, which reads len - 1 further bytes without checking the end.
  if (i + len > s.size()) {
    return 0;
  }
  for (size_t k = 1; k < len; ++k) {
    if ((b(i + k) & 0xC0) != 0x80) {
      return 0;
    }
    // Each continuation byte adds six bits: E2 80 A8 starts as 0x2, becomes 0x80, then 0x2028. On
    // a later failure code holds a partial value, so callers may use it only when the length is
    // not 0.
    code = (code << 6) | (b(i + k) & 0x3F);
  }
  // The minimum refuses overlong forms: C0 AF decodes to 0x2F, which fits in one byte. Surrogates
  // and values above U+10FFFF are not characters in UTF-8.
  if (code < min || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) {
    return 0;
  }
  return len;
}

// A template because json and ordered_json are distinct types; members come out in the container's
// own order. It recurses once per nesting level, so stack use grows with the document's depth.
template <class Json>
Error AppendValue(std::string& out, const Json& value) {
  switch (value.type()) {
    case nlohmann::json::value_t::null:
      out += "null";
      return Error();
    case nlohmann::json::value_t::boolean:
      out += value.template get<bool>() ? "true" : "false";
      return Error();
    case nlohmann::json::value_t::number_integer:
      AppendJSONInteger(out, value.template get<int64_t>());
      return Error();
    // Kept apart from the signed case because values above the int64_t maximum exist only in this
    // form.
    case nlohmann::json::value_t::number_unsigned:
      AppendJSONUnsigned(out, value.template get<uint64_t>());
      return Error();
    case nlohmann::json::value_t::number_float:
      return AppendJSONNumber(out, value.template get<double>());
    case nlohmann::json::value_t::string:
      AppendJSONString(out, value.template get_ref<const std::string&>());
      return Error();
    case nlohmann::json::value_t::array: {
      out += '[';
      bool first = true;
      for (const auto& item : value) {
        if (!first) {
          out += ',';
        }
        first = false;
        if (Error err = AppendValue(out, item)) {
          return err;
        }
      }
      out += ']';
      return Error();
    }
    case nlohmann::json::value_t::object: {
      out += '{';
      bool first = true;
      for (auto it = value.begin(); it != value.end(); ++it) {
        if (!first) {
          out += ',';
        }
        first = false;
        AppendJSONString(out, it.key());
        out += ':';
        if (Error err = AppendValue(out, it.value())) {
          return err;
        }
      }
      out += '}';
      return Error();
    }
    default:
      return Error("json: unsupported type: binary");
  }
}

// On failure the half-written string is dropped and only the error is returned.
template <class Json>
Result<std::string> Marshal(const Json& value) {
  std::string out;
  if (Error err = AppendValue(out, value)) {
    return Fail(err);
  }
  return out;
}

}  // namespace

void AppendJSONString(std::string& out, std::string_view text) {
  out += '"';
  size_t i = 0;
  while (i < text.size()) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (c < 0x80) {
      switch (c) {
        case '"':
          out += "\\\"";
          break;
        case '\\':
          out += "\\\\";
          break;
        case '\b':
          out += "\\b";
          break;
        case '\f':
          out += "\\f";
          break;
        case '\n':
          out += "\\n";
          break;
        case '\r':
          out += "\\r";
          break;
        case '\t':
          out += "\\t";
          break;
        // JSON lets any character be escaped, so these read back unchanged while the text holds no
        // literal markup characters.
        case '<':
        case '>':
        case '&':
          AppendUnicodeEscape(out, c);
          break;
        default:
          if (c < 0x20) {
            AppendUnicodeEscape(out, c);
          } else {
            out += static_cast<char>(c);
          }
      }
      ++i;
      continue;
    }
    unsigned code = 0;
    const size_t len = DecodeUTF8(text, i, code);
    if (len == 0) {
      out += "\\ufffd";
      // Skips one byte, not the length the lead byte announced, so that what follows is examined
      // afresh. A cut-off E2 82 gives two replacements, while E2 followed by "a" gives one and
      // keeps the "a".
      ++i;
      continue;
    }
    // Legal in JSON, but older JavaScript treats both as line ends inside string literals.
    if (code == 0x2028 || code == 0x2029) {
      AppendUnicodeEscape(out, code);
    } else {
      out.append(text.substr(i, len));
    }
    i += len;
  }
  out += '"';
}

// Both refusals come before anything is appended, so a failed call leaves out as it was.
Error AppendJSONNumber(std::string& out, double number) {
  if (std::isnan(number)) {
    return Error("json: unsupported value: NaN");
  }
  if (std::isinf(number)) {
    return Error(number > 0 ? "json: unsupported value: +Inf" : "json: unsupported value: -Inf");
  }
  // The shortest digits that read back as the same double come from the scientific form; the
  // plain form is laid out from them by hand, since a fixed-format conversion would print the
  // exact binary value of a large integral double (36028797018963968 for 2^55).
  char buf[64];
  auto res = std::to_chars(buf, buf + sizeof buf, number, std::chars_format::scientific);
  std::string_view text(buf, static_cast<size_t>(res.ptr - buf));
  const size_t e = text.find('e');
  int exponent = 0;
  // from_chars takes a leading minus but no plus, so only the plus is skipped: "e-07" gives -7,
  // "e+21" gives 21.
  std::from_chars(text.data() + e + (text[e + 1] == '+' ? 2 : 1), text.data() + text.size(),
                  exponent);
  const double magnitude = std::fabs(number);
  // The upper bound is exclusive for plain form: 1e21 is written "1e+21", while 1e-6 still comes
  // out as 0.000001. Zero is exempted from the lower bound and is written "0".
  if (magnitude != 0 && (magnitude < 1e-6 || magnitude >= 1e21)) {
    // "1.5e-07" is written "1.5e-7": no leading zero in the exponent.
    out.append(text.substr(0, e + 2));
    // The copied part already ends with the exponent's sign, hence the absolute value.
    out += std::to_string(std::abs(exponent));
    return Error();
  }
  std::string_view mantissa = text.substr(0, e);
  // The sign goes out first so that digits holds digits alone and its size can be compared with
  // point.
  if (mantissa.front() == '-') {
    out += '-';
    mantissa.remove_prefix(1);
  }
  std::string digits;
  for (char c : mantissa) {
    if (c != '.') {
      digits += c;
    }
  }
  // The decimal point goes after `point` digits of d.ddd x 10^exponent.
  const int point = exponent + 1;
  const int count = static_cast<int>(digits.size());
  // 0.00015 is 1.5e-04: digits "15", point -3, so three zeros follow "0.".
  if (point <= 0) {
    out += "0.";
    out.append(static_cast<size_t>(-point), '0');
    out += digits;
  } else if (point >= count) {
    // 1500 is 1.5e+03: digits "15", point 4, so two zeros are added. Whole numbers get no decimal
    // point: 2.0 is written "2".
    out += digits;
    out.append(static_cast<size_t>(point - count), '0');
  } else {
    // 12.5 is 1.25e+01: digits "125" split after two.
    out.append(digits, 0, static_cast<size_t>(point));
    out += '.';
    out.append(digits, static_cast<size_t>(point));
  }
  return Error();
}

// A 64-bit value needs at most 20 characters, sign included, so the conversion cannot run out of
// room.
void AppendJSONInteger(std::string& out, long long number) {
  char buf[32];
  auto res = std::to_chars(buf, buf + sizeof buf, number);
  out.append(buf, res.ptr);
}

void AppendJSONUnsigned(std::string& out, unsigned long long number) {
  char buf[32];
  auto res = std::to_chars(buf, buf + sizeof buf, number);
  out.append(buf, res.ptr);
}

// On failure, text written before the offending value stays in out; a caller that goes on using
// the string must cut it back to its earlier size.
Error AppendJSON(std::string& out, const nlohmann::json& value) { return AppendValue(out, value); }

Error AppendJSON(std::string& out, const nlohmann::ordered_json& value) {
  return AppendValue(out, value);
}

Result<std::string> MarshalJSON(const nlohmann::json& value) { return Marshal(value); }

Result<std::string> MarshalJSON(const nlohmann::ordered_json& value) { return Marshal(value); }

}  // namespace velmora
