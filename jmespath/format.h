#pragma once

#include <span>
#include <string>
#include <string_view>

#include "jmespath/value.h"

namespace velmora::jmespath {

// A double in the shortest form that reads back as the same double, in exponent form ("1e+06",
// "2.5e-07": a sign and at least two exponent digits) when the decimal exponent is below -4 or at
// least 6. NaN, +Inf and -Inf are written as such; negative zero as "-0".
std::string FormatG(double d);
void AppendFormatG(std::string& out, double d);

// The plain text form of a value as error messages show it: null as "<nil>", texts unquoted,
// numbers as FormatG, arrays as "[1 a]", objects as "map[a:1 b:2]" with keys in byte order.
std::string FormatV(const Value& v);
void AppendFormatV(std::string& out, const Value& v);

// A list of type names in source-literal form: []jmespath.JpType{"number", "string"}.
std::string FormatTypeList(std::span<const std::string> types);

// One character between single quotes, escaped so that only printable ASCII remains: '#',
// '\'', '\n', '\x00', '\u00e9', '\U0001f600'.
std::string QuoteRuneASCII(char32_t rune);

// A text between double quotes with backslash escapes for the quote, the backslash, control
// characters, invalid UTF-8 bytes (\xNN) and characters that are not printable; printable
// characters outside ASCII are kept.
std::string QuoteString(std::string_view text);

}  // namespace velmora::jmespath
