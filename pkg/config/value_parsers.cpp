/*
 * Parses single configuration values: booleans, integers, floating-point numbers, quantities with
 * a unit suffix, comma-separated lists and host names. The number and boolean parsers take the
 * whole text or return an error that describes the problem, and they do not trim, so callers use
 * TrimSpace first where blanks are allowed. A quantity is computed on a string of decimal digits
 * instead of a double, which keeps it exact until the final rounding; ReadSuffix supplies its
 * scale and uses ParseInt64 for written exponents. The functions keep no changing state between
 * calls.
 */
#include "pkg/config/value_parsers.h"

#include <arpa/inet.h>
#include <fmt/core.h>
#include <re2/re2.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <limits>
#include <string>

namespace velmora::pkg::config {

namespace {

Error Syntax(std::string_view func, std::string_view text) {
  return Error(fmt::format("strconv.{}: parsing \"{}\": invalid syntax", func, text));
}

Error Range(std::string_view func, std::string_view text) {
  return Error(fmt::format("strconv.{}: parsing \"{}\": value out of range", func, text));
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Setting bit 0x20 maps an ASCII capital to its small letter. The letter test is needed because
// other pairs differ in that bit alone, such as '[' and '{'. Testing `x` is enough, since `y` has
// already been found equal to it apart from case.
bool EqualsFold(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return (x | 0x20) == (y | 0x20) && ((x >= 'A' && x <= 'Z') || (x >= 'a' && x <= 'z'));
         });
}

// The decimal digits of a non-negative number, most significant first, and the power of ten
// that scales them: value = digits * 10^exponent.
struct Decimal {
  std::string digits;
  int64_t exponent = 0;

  // Drops leading zeros and moves trailing zeros into the exponent.
  void Normalize() {
    size_t first = digits.find_first_not_of('0');
    // Zero gets a single form, no digits and exponent 0, which ParseQuantityValue recognises by
    // the empty string.
    if (first == std::string::npos) {
      digits.clear();
      exponent = 0;
      return;
    }
    digits.erase(0, first);
    size_t last = digits.find_last_not_of('0');
    // Adds the number of trailing zeros. For "1500" with exponent -1, `last` is 1, so 2 is added
    // and the result is "15" with exponent 1; both stand for 150.
    exponent += static_cast<int64_t>(digits.size() - 1 - last);
    digits.erase(last + 1);
  }

  // Works from the last digit with a carry of at most 1: "75" gives 0 carry 1, then 15, so 5 carry
  // 1, and the carry in front makes "150". The exponent is not affected.
  void Double() {
    int carry = 0;
    for (auto it = digits.rbegin(); it != digits.rend(); ++it) {
      int d = (*it - '0') * 2 + carry;
      *it = static_cast<char>('0' + d % 10);
      carry = d / 10;
    }
    if (carry != 0) {
      digits.insert(digits.begin(), static_cast<char>('0' + carry));
    }
  }
};

// Stands for the factor 10^exponent10 * 2^binary_shift; ReadSuffix sets at most one of the two.
struct Suffix {
  int64_t exponent10 = 0;
  int binary_shift = 0;
};

// The suffixes of quantities: decimal SI, binary SI, or "e"/"E" and a base-10 exponent.
Result<Suffix> ReadSuffix(std::string_view suffix) {
  static constexpr std::array<std::pair<std::string_view, int>, 10> kDecimal = {{
      {"", 0},
      {"n", -9},
      {"u", -6},
      {"m", -3},
      {"k", 3},
      {"M", 6},
      {"G", 9},
      {"T", 12},
      {"P", 15},
      {"E", 18},
  }};
  static constexpr std::array<std::pair<std::string_view, int>, 6> kBinary = {{
      {"Ki", 10},
      {"Mi", 20},
      {"Gi", 30},
      {"Ti", 40},
      {"Pi", 50},
      {"Ei", 60},
  }};
  // The tables come before the exponent form, so "E" alone means 10^18, while "E3" matches no
  // entry and is read below as 10^3. Case matters: "m" is -3 and "M" is 6.
  for (const auto& [text, exp] : kDecimal) {
    if (suffix == text) {
      return Suffix{exp, 0};
    }
  }
  for (const auto& [text, shift] : kBinary) {
    if (suffix == text) {
      return Suffix{0, shift};
    }
  }
  // A lone "e" has no exponent and is refused. If the number after the letter does not parse, the
  // common error below is returned.
  if (suffix.size() > 1 && (suffix[0] == 'e' || suffix[0] == 'E')) {
    auto exp = ParseInt64(suffix.substr(1));
    if (exp) {
      return Suffix{*exp, 0};
    }
  }
  return Fail(Error("unable to parse quantity's suffix"));
}

}  // namespace

// Accepts only the listed spellings, so "tRUE" and " true" are errors.
Result<bool> ParseBool(std::string_view text) {
  static constexpr std::array<std::string_view, 6> kTrue = {"1", "t", "T", "TRUE", "true", "True"};
  static constexpr std::array<std::string_view, 6> kFalse = {"0",     "f",     "F",
                                                             "FALSE", "false", "False"};
  if (std::find(kTrue.begin(), kTrue.end(), text) != kTrue.end()) {
    return true;
  }
  if (std::find(kFalse.begin(), kFalse.end(), text) != kFalse.end()) {
    return false;
  }
  return Fail(Syntax("ParseBool", text));
}

Result<int64_t> ParseInt64(std::string_view text) {
  std::string_view digits = text;
  bool negative = false;
  if (!digits.empty() && (digits[0] == '+' || digits[0] == '-')) {
    negative = digits[0] == '-';
    digits.remove_prefix(1);
  }
  // The test for empty is needed for "" and "-", because all_of is true for an empty range.
  if (digits.empty() || !std::all_of(digits.begin(), digits.end(), IsDigit)) {
    return Fail(Syntax("ParseInt", text));
  }
  // Accumulated as a negative number, whose range is one larger.
  int64_t value = 0;
  for (char c : digits) {
    const int d = c - '0';
    // Checked before the multiplication, which could otherwise overflow. At -922337203685477580 a
    // next digit 8 just reaches the minimum, while for 9 the bound becomes -922337203685477579 and
    // the text is out of range.
    if (value < (std::numeric_limits<int64_t>::min() + d) / 10) {
      return Fail(Range("ParseInt", text));
    }
    value = value * 10 - d;
  }
  if (!negative) {
    // The text 9223372036854775808 gets this far, but the minimum has no positive counterpart and
    // negating it would overflow.
    if (value == std::numeric_limits<int64_t>::min()) {
      return Fail(Range("ParseInt", text));
    }
    value = -value;
  }
  return value;
}

Result<double> ParseFloat64(std::string_view text) {
  std::string_view body = text;
  bool negative = false;
  // The sign is removed by hand because from_chars does not accept a leading plus.
  if (!body.empty() && (body[0] == '+' || body[0] == '-')) {
    negative = body[0] == '-';
    body.remove_prefix(1);
  }
  if (EqualsFold(body, "inf") || EqualsFold(body, "infinity")) {
    return negative ? -std::numeric_limits<double>::infinity()
                    : std::numeric_limits<double>::infinity();
  }
  // Not-a-number has no sign.
  if (EqualsFold(text, "nan")) {
    return std::numeric_limits<double>::quiet_NaN();
  }
  std::chars_format format = std::chars_format::general;
  if (body.size() > 2 && body[0] == '0' && (body[1] == 'x' || body[1] == 'X')) {
    // A hexadecimal mantissa needs its binary exponent.
    if (body.find_first_of("pP") == std::string_view::npos) {
      return Fail(Syntax("ParseFloat", text));
    }
    // from_chars expects hexadecimal digits without the 0x prefix.
    body.remove_prefix(2);
    format = std::chars_format::hex;
  }
  // from_chars would take a second sign or a hexadecimal prefix here; neither is a number.
  if (body.empty() || body[0] == '+' || body[0] == '-' ||
      (format == std::chars_format::general && !IsDigit(body[0]) && body[0] != '.')) {
    return Fail(Syntax("ParseFloat", text));
  }
  double value = 0;
  auto [end, ec] = std::from_chars(body.data(), body.data() + body.size(), value, format);
  if (ec == std::errc::result_out_of_range) {
    return Fail(Range("ParseFloat", text));
  }
  // Stopping before the end is an error as well, so "1.5x" and "1 " are refused.
  if (ec != std::errc() || end != body.data() + body.size()) {
    return Fail(Syntax("ParseFloat", text));
  }
  return negative ? -value : value;
}

// Returns the value as a whole number, with fractions rounded away from zero: "1Ki" is 1024,
// "1500m" is 2 and "-1500m" is -2.
Result<int64_t> ParseQuantityValue(std::string_view text) {
  const Error format_wrong(
      "quantities must match the regular expression "
      "'^([+-]?[0-9.]+)([eEinumkKMGTP]*[-+]?[0-9]*)$'");
  if (text.empty()) {
    return Fail(format_wrong);
  }
  size_t pos = 0;
  const size_t end = text.size();
  bool negative = false;
  if (text[0] == '-' || text[0] == '+') {
    negative = text[0] == '-';
    ++pos;
  }
  const size_t zeros_start = pos;
  while (pos < end && text[pos] == '0') {
    ++pos;
  }
  if (pos == end && pos > zeros_start) {
    return 0;
  }
  size_t num_start = pos;
  while (pos < end && IsDigit(text[pos])) {
    ++pos;
  }
  std::string_view num = text.substr(num_start, pos - num_start);
  std::string_view denom;
  if (pos < end && text[pos] == '.') {
    size_t denom_start = ++pos;
    while (pos < end && IsDigit(text[pos])) {
      ++pos;
    }
    denom = text.substr(denom_start, pos - denom_start);
  }
  // The first test catches a text such as "k", where nothing was consumed. The second catches ".",
  // where only the point was. In "0k" the skipped zero counts as a digit, so it passes.
  if (pos == zeros_start || (num.empty() && denom.empty() && num_start == zeros_start)) {
    return Fail(format_wrong);  // no digit at all
  }
  std::string_view suffix_text = text.substr(pos);
  // The suffix: letters of the unit, then an optional signed exponent.
  size_t s = pos;
  while (s < end && std::string_view("eEinumkKMGTP").find(text[s]) != std::string_view::npos) {
    ++s;
  }
  if (s < end && (text[s] == '-' || text[s] == '+')) {
    ++s;
  }
  while (s < end && IsDigit(text[s])) {
    ++s;
  }
  // Left-over characters are a format error, as in "5x". A suffix of permitted letters that has no
  // meaning, as in "5KK", is refused by ReadSuffix instead.
  if (s != end) {
    return Fail(format_wrong);
  }
  auto suffix = ReadSuffix(suffix_text);
  if (!suffix) {
    return Fail(suffix.error());
  }

  Decimal value;
  // The point is dropped and kept as a negative exponent: "1.25" becomes "125" with exponent -2.
  value.digits = std::string(num) + std::string(denom);
  value.exponent = -static_cast<int64_t>(denom.size());
  value.Normalize();
  if (value.digits.empty()) {
    return 0;
  }
  // Multiplies by the power of two without loss: "1.5Ki" starts as "15" with exponent -1 and is
  // "15360" after ten doublings.
  for (int i = 0; i < suffix->binary_shift; ++i) {
    value.Double();
  }
  // Doubling can create trailing zeros that must move to the exponent again. Otherwise "15360"
  // with exponent -1 would seem to have a fraction, and "1.5Ki" would give 1537 instead of 1536.
  value.Normalize();
  // Overflow of the exponent sum is no concern: a base-10 exponent outside this window gives a
  // value of more than 19 digits or below one, which the checks below decide on their own.
  constexpr int64_t kWindow = int64_t{1} << 40;
  const int64_t exp10 = std::clamp(suffix->exponent10, -kWindow, kWindow);
  const int64_t exponent = value.exponent + exp10;
  const auto size = static_cast<int64_t>(value.digits.size());
  const Error too_large(fmt::format("quantity {} does not fit in a signed 64-bit integer", text));
  // The whole part has size + exponent digits; the largest 64-bit number has 19.
  if (size + exponent > 19) {
    return Fail(too_large);
  }
  std::string whole;
  bool fraction = false;
  if (exponent >= 0) {
    whole = value.digits + std::string(static_cast<size_t>(exponent), '0');
  } else if (size + exponent > 0) {
    whole = value.digits.substr(0, static_cast<size_t>(size + exponent));
    fraction = true;  // the dropped digits end in a non-zero one after Normalize
  } else {
    // The value is below one, so `whole` stays empty and the rounding makes it 1, as for "1m".
    fraction = true;
  }
  uint64_t magnitude = 0;
  for (char c : whole) {
    magnitude = magnitude * 10 + static_cast<uint64_t>(c - '0');  // at most 19 digits
  }
  if (fraction) {
    ++magnitude;
  }
  // The negative side reaches one further, to 2^63.
  const uint64_t limit = negative ? uint64_t{1} << 63 : (uint64_t{1} << 63) - 1;
  if (magnitude > limit) {
    return Fail(too_large);
  }
  // The subtraction is done unsigned, so a magnitude of 2^63 becomes the minimum without signed
  // overflow.
  return negative ? static_cast<int64_t>(0 - magnitude) : static_cast<int64_t>(magnitude);
}

// The result points into `text` and is valid only as long as its characters are.
std::string_view TrimSpace(std::string_view text) {
  constexpr std::string_view kSpace = " \t\n\v\f\r";
  size_t first = text.find_first_not_of(kSpace);
  if (first == std::string_view::npos) {
    return {};
  }
  return text.substr(first, text.find_last_not_of(kSpace) - first + 1);
}

// Empty pieces are left out: "a,, b ," gives "a" and "b".
std::vector<std::string> SplitTrimmed(std::string_view text) {
  std::vector<std::string> pieces;
  size_t start = 0;
  while (start <= text.size()) {
    size_t at = std::min(text.find(',', start), text.size());
    if (std::string_view piece = TrimSpace(text.substr(start, at - start)); !piece.empty()) {
      pieces.emplace_back(piece);
    }
    start = at + 1;
  }
  return pieces;
}

bool IsDNSHostname(std::string_view text) {
  // A label has 1 to 63 letters, digits, underscores or hyphens and does not begin with a hyphen.
  // One dot or underscore may follow the last label. Being static, the pattern is compiled once.
  static const RE2 kPattern(
      R"(^([a-zA-Z0-9_]{1}[a-zA-Z0-9_-]{0,62}){1}(\.[a-zA-Z0-9_]{1}[a-zA-Z0-9_-]{0,62})*[\._]?$)");
  if (text.empty()) {
    return false;
  }
  // Dots do not count towards the limit of 255.
  if (text.size() - static_cast<size_t>(std::count(text.begin(), text.end(), '.')) > 255) {
    return false;
  }
  const std::string host(text);
  unsigned char buf[sizeof(struct in6_addr)];
  if (inet_pton(AF_INET, host.c_str(), buf) == 1 || inet_pton(AF_INET6, host.c_str(), buf) == 1) {
    return false;
  }
  return RE2::FullMatch(host, kPattern);
}

}  // namespace velmora::pkg::config
