/*
 * Converts between duration text and a signed 64-bit count of nanoseconds. Parsing strips one
 * sign, takes number-and-unit pieces off the front, adds them up in an unsigned total and applies
 * the sign last. Formatting goes the other way: it takes the unsigned magnitude, chooses units by
 * its size and puts the sign back at the end. Working on magnitudes lets both directions handle
 * the most negative value, which has no positive counterpart in int64_t.
 */
#include "platform/base/duration.h"

#include <fmt/core.h>

#include <cstdint>
#include <limits>

namespace velmora {

namespace {

// Serves syntax and range errors alike, and quotes the whole input rather than the piece that
// failed.
Error Invalid(std::string_view text) {
  return Error::Format("time: invalid duration \"{}\"", text);
}

// Nanoseconds per unit; 0 when the unit is unknown.
uint64_t UnitScale(std::string_view unit) {
  if (unit == "ns") {
    return 1;
  }
  // The micro sign and the Greek letter mu look the same but are different code points, so both
  // spellings are matched.
  if (unit == "us" || unit == "\u00b5s" || unit == "\u03bcs") {
    return 1000;
  }
  if (unit == "ms") {
    return 1000000;
  }
  if (unit == "s") {
    return 1000000000;
  }
  // ULL makes the product 64 bits wide; 60000000000 does not fit in a 32-bit int.
  if (unit == "m") {
    return 60ULL * 1000000000;
  }
  if (unit == "h") {
    return 3600ULL * 1000000000;
  }
  return 0;
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// The fraction digits of v / 10^prec with trailing zeros dropped, e.g. (1500, 3) -> "1.5".
std::string FormatFraction(uint64_t v, int prec) {
  uint64_t scale = 1;
  for (int i = 0; i < prec; ++i) {
    scale *= 10;
  }
  std::string out = fmt::format("{}", v / scale);
  uint64_t frac = v % scale;
  if (frac != 0) {
    // Padding to prec digits keeps the leading zeros of the fraction: (1050, 3) leaves frac 50,
    // written "050" and trimmed to "05", which gives "1.05".
    std::string digits = fmt::format("{:0{}}", frac, prec);
    while (!digits.empty() && digits.back() == '0') {
      digits.pop_back();
    }
    out += "." + digits;
  }
  return out;
}

}  // namespace

Result<Duration> ParseDuration(std::string_view text) {
  std::string_view s = text;
  bool negative = false;
  if (!s.empty() && (s.front() == '-' || s.front() == '+')) {
    negative = s.front() == '-';
    s.remove_prefix(1);
  }
  // Zero is the one number taken without a unit, with or without a sign.
  if (s == "0") {
    return Duration(0);
  }
  if (s.empty()) {
    return Fail(Invalid(text));
  }
  constexpr uint64_t kMax = uint64_t{1} << 63;  // magnitude of the most negative value
  uint64_t total = 0;
  while (!s.empty()) {
    if (!(IsDigit(s.front()) || s.front() == '.')) {
      return Fail(Invalid(text));
    }
    // Integer part, exact up to the magnitude of the most negative value.
    uint64_t whole = 0;
    bool overflow = false;
    size_t i = 0;
    for (; i < s.size() && IsDigit(s[i]); ++i) {
      const auto digit = static_cast<uint64_t>(s[i] - '0');
      // Tested before multiplying, so whole stays within kMax: at 922337203685477580 a further 8
      // still fits and a 9 does not.
      if (whole > (kMax - digit) / 10) {
        overflow = true;
      } else {
        whole = whole * 10 + digit;
      }
    }
    if (overflow) {
      return Fail(Invalid(text));
    }
    bool had_whole = i > 0;
    // Fraction part: its digits, kept as written so the piece can be scaled exactly.
    std::string_view frac_digits;
    bool had_frac = false;
    if (i < s.size() && s[i] == '.') {
      ++i;
      size_t start = i;
      for (; i < s.size() && IsDigit(s[i]); ++i) {
      }
      frac_digits = s.substr(start, i - start);
      had_frac = i > start;
    }
    if (!had_whole && !had_frac) {
      return Fail(Invalid(text));
    }
    size_t unit_end = i;
    // A unit runs up to the next digit or dot, so "1h30m" splits after the h, while the minus in
    // "1h-30m" becomes part of an unknown unit "h-".
    while (unit_end < s.size() && s[unit_end] != '.' && !IsDigit(s[unit_end])) {
      ++unit_end;
    }
    std::string_view unit = s.substr(i, unit_end - i);
    if (unit.empty()) {
      return Fail(Error::Format("time: missing unit in duration \"{}\"", text));
    }
    uint64_t scale = UnitScale(unit);
    if (scale == 0) {
      return Fail(Error::Format("time: unknown unit \"{}\" in duration \"{}\"", unit, text));
    }
    // Keeps whole * scale from wrapping; for hours the largest whole that passes is 2562047.
    if (whole > kMax / scale) {
      return Fail(Invalid(text));
    }
    // floor(0.d1d2...dn * scale), from the last digit up: floor((d*scale + floor(x)) / 10)
    // equals floor((d*scale + x) / 10), and each step stays below scale.
    uint64_t part = 0;
    // For "1.25s" the 5 gives 500000000, then the 2 gives (2000000000 + 500000000) / 10 =
    // 250000000.
    for (auto it = frac_digits.rbegin(); it != frac_digits.rend(); ++it) {
      part = (static_cast<uint64_t>(*it - '0') * scale + part) / 10;
    }
    const uint64_t value = whole * scale;
    if (part > kMax - value) {
      return Fail(Invalid(text));
    }
    // value + part and total are each at most kMax here, so neither side of the comparison can
    // wrap.
    if (value + part > kMax - total) {
      return Fail(Invalid(text));
    }
    total += value + part;
    s.remove_prefix(unit_end);
  }
  // The positive range ends one below kMax, so a total of exactly kMax is valid just with a minus
  // sign.
  if (!negative && total > kMax - 1) {
    return Fail(Invalid(text));
  }
  if (negative) {
    return Duration(total == kMax ? std::numeric_limits<int64_t>::min()
                                  : -static_cast<int64_t>(total));
  }
  return Duration(static_cast<int64_t>(total));
}

std::string FormatDuration(Duration d) {
  const int64_t n = d.count();
  if (n == 0) {
    return "0s";
  }
  const bool negative = n < 0;
  // Subtracting in unsigned arithmetic gives 2^63 for the most negative value, where -n would
  // overflow.
  const uint64_t u = negative ? uint64_t{0} - static_cast<uint64_t>(n) : static_cast<uint64_t>(n);
  std::string out;
  if (u < 1000000000) {
    if (u < 1000) {
      out = fmt::format("{}ns", u);
    } else if (u < 1000000) {
      out = FormatFraction(u, 3) + "\u00b5s";
    } else {
      out = FormatFraction(u, 6) + "ms";
    }
  } else {
    uint64_t seconds = u / 1000000000;
    // 3723.5 s leaves 3 s plus 500000000 ns here, written "3.5s"; the 62 minutes then put "2m" and
    // "1h" in front.
    out = FormatFraction((seconds % 60) * 1000000000 + u % 1000000000, 9) + "s";
    uint64_t minutes = seconds / 60;
    if (minutes > 0) {
      out = fmt::format("{}m", minutes % 60) + out;
      uint64_t hours = minutes / 60;
      if (hours > 0) {
        out = fmt::format("{}h", hours) + out;
      }
    }
  }
  return negative ? "-" + out : out;
}

}  // namespace velmora
