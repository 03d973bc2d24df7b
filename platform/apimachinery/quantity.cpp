/*
 * Parses, prints and computes with resource amounts as GMP integers that count nano units, so 1.5
 * is held as 1500000000. Parsing splits the text into digits, a power of ten and a power of two,
 * folds them into one integer and stores it with the format its suffix implies. Arithmetic and
 * printing load the stored limbs into temporary integers, work there, and store or format the
 * result. Zero is kept as an empty limb vector, which IsZero() and the early returns rely on.
 */
#include "platform/apimachinery/quantity.h"

#include <gmp.h>

#include <cstdlib>

namespace velmora::platform::apimachinery {

// An mpz_t that frees itself.
class BigInt {
 public:
  BigInt() { mpz_init(z_); }
  explicit BigInt(long v) { mpz_init_set_si(z_, v); }
  // A copied mpz_t would share its limb pointer, and both destructors would free it.
  BigInt(const BigInt&) = delete;
  BigInt& operator=(const BigInt&) = delete;
  ~BigInt() { mpz_clear(z_); }
  mpz_ptr get() { return z_; }
  mpz_srcptr get() const { return z_; }

 private:
  mpz_t z_;
};

// Converts between the private limbs of a Quantity and GMP integers. Store() is what upholds the
// limb invariants, so results of arithmetic must go through it.
struct QuantityAccess {
  static void Load(const Quantity& q, BigInt& out) {
    // The order -1 means least significant limb first, matching Store(). The import yields a
    // nonnegative number, so the sign is applied separately.
    mpz_import(out.get(), q.magnitude_.size(), -1, sizeof(uint64_t), 0, 0, q.magnitude_.data());
    if (q.negative_) {
      mpz_neg(out.get(), out.get());
    }
  }
  static Quantity Store(const BigInt& n, QuantityFormat format) {
    Quantity q;
    q.format_ = format;
    // Rounds bits up to whole limbs: 2^64 needs 65 bits, so (65 + 63) / 64 = 2. GMP reports one
    // digit even for zero, hence the sign test below, which leaves zero without limbs and never
    // negative.
    const size_t words = (mpz_sizeinbase(n.get(), 2) + 63) / 64;
    if (mpz_sgn(n.get()) != 0) {
      q.magnitude_.resize(words);
      size_t count = 0;
      mpz_export(q.magnitude_.data(), &count, -1, sizeof(uint64_t), 0, 0, n.get());
      q.magnitude_.resize(count);
      q.negative_ = mpz_sgn(n.get()) < 0;
    }
    return q;
  }
};

namespace {

// The tests compare these three messages word for word.
constexpr std::string_view kErrFormatWrong =
    "quantities must match the regular expression "
    "'^([+-]?[0-9.]+)([eEinumkKMGTP]*[-+]?[0-9]*)$'";
constexpr std::string_view kErrNumeric = "unable to parse quantity's numeric part";
constexpr std::string_view kErrSuffix = "unable to parse quantity's suffix";

// Nano units per unit.
constexpr unsigned long kNano = 1000000000UL;

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// At most one of the two powers is nonzero.
struct Suffix {
  QuantityFormat format;
  int64_t power10 = 0;  // decimal suffixes and exponents
  int power2 = 0;       // binary suffixes
};

// The tables are searched before the exponent form, so a lone "E" means 10^18 and "Ei" means 2^60,
// while "E3" falls through to the exponent branch.
Result<Suffix> ReadSuffix(std::string_view s) {
  static constexpr std::pair<std::string_view, int> kDecimal[] = {
      {"", 0},  {"n", -9}, {"u", -6}, {"m", -3}, {"k", 3},
      {"M", 6}, {"G", 9},  {"T", 12}, {"P", 15}, {"E", 18}};
  static constexpr std::pair<std::string_view, int> kBinary[] = {
      {"Ki", 10}, {"Mi", 20}, {"Gi", 30}, {"Ti", 40}, {"Pi", 50}, {"Ei", 60}};
  for (const auto& [name, power] : kDecimal) {
    if (s == name) {
      return Suffix{QuantityFormat::kDecimalSI, power, 0};
    }
  }
  for (const auto& [name, power] : kBinary) {
    if (s == name) {
      return Suffix{QuantityFormat::kBinarySI, 0, power};
    }
  }
  if (s.size() >= 2 && (s[0] == 'e' || s[0] == 'E')) {
    size_t i = 1;
    const bool negative = s[i] == '-';
    if (s[i] == '+' || s[i] == '-') {
      ++i;
    }
    if (i == s.size()) {
      return Fail(Error(std::string(kErrSuffix)));
    }
    int64_t power = 0;
    for (; i < s.size(); ++i) {
      if (!IsDigit(s[i])) {
        return Fail(Error(std::string(kErrSuffix)));
      }
      // The limit is checked after each digit, so power is at most 2147483647 before the
      // multiplication and cannot overflow 64 bits however long the text is.
      power = power * 10 + (s[i] - '0');
      // The exponent must fit 32 bits, as the wire format allows.
      if (power > 2147483647) {
        return Fail(Error(std::string(kErrNumeric)));
      }
    }
    return Suffix{QuantityFormat::kDecimalExponent, negative ? -power : power, 0};
  }
  return Fail(Error(std::string(kErrSuffix)));
}

void MulPow10(BigInt& n, unsigned long power) {
  BigInt p;
  mpz_ui_pow_ui(p.get(), 10, power);
  mpz_mul(n.get(), n.get(), p.get());
}

std::string_view DecimalSuffix(int64_t exponent) {
  switch (exponent) {
    case -9:
      return "n";
    case -6:
      return "u";
    case -3:
      return "m";
    case 3:
      return "k";
    case 6:
      return "M";
    case 9:
      return "G";
    case 12:
      return "T";
    case 15:
      return "P";
    case 18:
      return "E";
    default:
      return "";
  }
}

std::string Digits(const BigInt& n) {
  // Two extra characters leave room for a minus sign and the terminating NUL. The base 10 estimate
  // can be one too high, so the string is cut to its real length afterwards.
  std::string out(mpz_sizeinbase(n.get(), 10) + 2, '\0');
  mpz_get_str(out.data(), 10, n.get());
  out.resize(std::char_traits<char>::length(out.data()));
  return out;
}

// Needs a nonzero magnitude in m and overwrites it. For 1.2, m is 1200000000: removing eight zeros
// leaves 12 with exponent 8 - 9 = -1, and two steps of the loop give 1200 with exponent -3,
// printed as "1200m".
std::string DecimalString(BigInt& m, bool negative, QuantityFormat format) {
  BigInt ten(10);
  int64_t exponent = static_cast<int64_t>(mpz_remove(m.get(), m.get(), ten.get())) - 9;
  while (exponent % 3 != 0) {
    mpz_mul_ui(m.get(), m.get(), 10);
    --exponent;
  }
  // "E" is the largest decimal suffix, so the excess goes back into the digits: 10^21 becomes 1000
  // with exponent 18.
  if (format == QuantityFormat::kDecimalSI && exponent > 18) {
    MulPow10(m, static_cast<unsigned long>(exponent - 18));
    exponent = 18;
  }
  std::string out = negative ? "-" : "";
  out += Digits(m);
  if (format == QuantityFormat::kDecimalSI) {
    out += DecimalSuffix(exponent);
  } else if (exponent != 0) {
    out += 'e';
    out += std::to_string(exponent);
  }
  return out;
}

}  // namespace

Quantity::Quantity(int64_t value, QuantityFormat format) {
  BigInt n(0);
  mpz_set_si(n.get(), static_cast<long>(value));
  mpz_mul_ui(n.get(), n.get(), kNano);
  *this = QuantityAccess::Store(n, format);
}

namespace {
// Kubernetes reads a power-of-two quantity through a 64-bit integer and keeps the largest one
// where the value does not fit: a magnitude beyond 2^63-1 reads as 2^63-1, whatever its fraction.
void ClampToInt64(BigInt& nanos) {
  // Expects a magnitude. The caller applies the sign afterwards, so the lowest clamped value is
  // -(2^63-1), not -2^63.
  BigInt max;
  mpz_set_ui(max.get(), static_cast<unsigned long>(INT64_MAX));
  mpz_mul_ui(max.get(), max.get(), kNano);
  if (mpz_cmp(nanos.get(), max.get()) > 0) {
    mpz_set(nanos.get(), max.get());
  }
}
}  // namespace

// Works on the magnitude and applies the sign last. For "1.5Gi" the digits are "15" with one
// fraction digit, so the result is 15 * 2^30 * 10^8 = 1610612736 * 10^9 nano units.
Result<Quantity> ParseQuantity(std::string_view text) {
  size_t pos = 0;
  bool negative = false;
  if (pos < text.size() && (text[pos] == '+' || text[pos] == '-')) {
    negative = text[pos] == '-';
    ++pos;
  }
  std::string digits;
  size_t fraction = 0;
  for (; pos < text.size() && IsDigit(text[pos]); ++pos) {
    digits += text[pos];
  }
  if (pos < text.size() && text[pos] == '.') {
    for (++pos; pos < text.size() && IsDigit(text[pos]); ++pos) {
      digits += text[pos];
      ++fraction;
    }
  }
  // One digit on either side of the point is enough, so ".5" and "5." pass but "." does not.
  if (digits.empty()) {
    return Fail(Error(std::string(kErrFormatWrong)));
  }
  const size_t suffix_start = pos;
  while (pos < text.size() &&
         std::string_view("eEinumkKMGTP").find(text[pos]) != std::string_view::npos) {
    ++pos;
  }
  if (pos < text.size() && (text[pos] == '+' || text[pos] == '-')) {
    ++pos;
  }
  while (pos < text.size() && IsDigit(text[pos])) {
    ++pos;
  }
  // Text left over here is a format error ("1h"); a suffix made of permitted characters but
  // unknown ("1K") is refused by ReadSuffix() instead.
  if (pos != text.size()) {
    return Fail(Error(std::string(kErrFormatWrong)));
  }
  auto suffix = ReadSuffix(text.substr(suffix_start));
  if (!suffix) {
    return Fail(suffix.error());
  }

  // Zero returns before the size check, so even "0e2000000000" is accepted without computing a
  // power.
  const size_t first = digits.find_first_not_of('0');
  if (first == std::string::npos) {
    Quantity zero;
    zero.format_ = suffix->format;
    return zero;
  }
  digits.erase(0, first);
  // The value is digits * 10^exponent10 * 2^power2 nano units.
  const int64_t exponent10 = 9 + suffix->power10 - static_cast<int64_t>(fraction);
  // Estimates the digits left of the decimal point before any large power is built. A binary
  // suffix adds 19, the length of 2^60. "1e1001" gives 1 + 1001 = 1002 and is refused.
  const int64_t integer_digits =
      static_cast<int64_t>(digits.size()) + exponent10 - 9 + (suffix->power2 > 0 ? 19 : 0);
  if (integer_digits > kMaxQuantityDigits) {
    return Fail(Error(std::string(kErrNumeric)));
  }
  BigInt n;
  mpz_set_str(n.get(), digits.c_str(), 10);
  // Scaling by two comes before the division so that rounding happens once: "0.0000000001Ki" is
  // 1024 / 10, rounded up to 103 nano units, whereas dividing first would give 1024.
  mpz_mul_2exp(n.get(), n.get(), static_cast<mp_bitcnt_t>(suffix->power2));
  // With a negative exponent, digits.size() + 19 bounds the length of n even after a shift by 60
  // bits. A divisor beyond that makes the quotient less than one, so the huge power of ten need
  // not be computed.
  if (exponent10 >= 0) {
    MulPow10(n, static_cast<unsigned long>(exponent10));
  } else if (-exponent10 > static_cast<int64_t>(digits.size()) + 19) {
    // Far below one nano unit: rounds up to one.
    mpz_set_ui(n.get(), 1);
  } else {
    BigInt divisor;
    mpz_ui_pow_ui(divisor.get(), 10, static_cast<unsigned long>(-exponent10));
    // n is still positive, so the ceiling becomes rounding away from zero once the sign is
    // applied.
    mpz_cdiv_q(n.get(), n.get(), divisor.get());
  }
  if (suffix->power2 > 0) {
    ClampToInt64(n);
  }
  if (negative) {
    mpz_neg(n.get(), n.get());
  }
  return QuantityAccess::Store(n, suffix->format);
}

std::string Quantity::String() const {
  if (IsZero()) {
    return "0";
  }
  BigInt m;
  QuantityAccess::Load(*this, m);
  mpz_abs(m.get(), m.get());
  // Binary suffixes need a whole number of at least 1024 units. Anything else is printed as
  // DecimalSI, so 1000 in BinarySI format reads "1k".
  if (format_ == QuantityFormat::kBinarySI && mpz_cmp_ui(m.get(), 1024 * kNano) >= 0 &&
      mpz_divisible_ui_p(m.get(), kNano)) {
    mpz_divexact_ui(m.get(), m.get(), kNano);
    static constexpr std::string_view kSuffixes[] = {"", "Ki", "Mi", "Gi", "Ti", "Pi", "Ei"};
    size_t k = 0;
    // Divides only while the result stays exact: 1610612736 becomes 1572864, then 1536, which 1024
    // does not divide, giving "1536Mi".
    while (k + 1 < std::size(kSuffixes) && mpz_divisible_2exp_p(m.get(), 10)) {
      mpz_fdiv_q_2exp(m.get(), m.get(), 10);
      ++k;
    }
    std::string out = negative_ ? "-" : "";
    out += Digits(m);
    out += kSuffixes[k];
    return out;
  }
  return DecimalString(m, negative_,
                       format_ == QuantityFormat::kBinarySI ? QuantityFormat::kDecimalSI : format_);
}

// The sum is not clamped: "8Ei" parses as 2^63-1, and adding 1 gives 2^63, which prints as "8Ei"
// again.
Quantity Quantity::Add(const Quantity& y) const {
  BigInt a, b;
  QuantityAccess::Load(*this, a);
  QuantityAccess::Load(y, b);
  mpz_add(a.get(), a.get(), b.get());
  return QuantityAccess::Store(a, IsZero() ? y.format_ : format_);
}

Quantity Quantity::Sub(const Quantity& y) const {
  BigInt a, b;
  QuantityAccess::Load(*this, a);
  QuantityAccess::Load(y, b);
  mpz_sub(a.get(), a.get(), b.get());
  return QuantityAccess::Store(a, IsZero() ? y.format_ : format_);
}

Quantity Quantity::Mul(const Quantity& y) const {
  BigInt a, b;
  QuantityAccess::Load(*this, a);
  QuantityAccess::Load(y, b);
  mpz_mul(a.get(), a.get(), b.get());
  // Away from zero: the ceiling of the magnitude.
  const bool negative = mpz_sgn(a.get()) < 0;
  // A ceiling on a negative number would round toward zero. For -1n * 0.5 the magnitude is
  // 500000000, which divides up to 1 and gives -1n.
  mpz_abs(a.get(), a.get());
  mpz_cdiv_q_ui(a.get(), a.get(), kNano);
  if (negative) {
    mpz_neg(a.get(), a.get());
  }
  return QuantityAccess::Store(a, format_);
}

Quantity Quantity::Quo(const Quantity& y) const {
  BigInt a, b;
  QuantityAccess::Load(*this, a);
  QuantityAccess::Load(y, b);
  // Division cancels the nano scale of both operands, so the dividend is scaled once more first:
  // 10 / 3 becomes 10^19 / (3 * 10^9) = 3333333333 nano units.
  mpz_mul_ui(a.get(), a.get(), kNano);
  mpz_tdiv_q(a.get(), a.get(), b.get());
  return QuantityAccess::Store(a, format_);
}

// Formats play no part, so 1Ki equals 1024.
std::strong_ordering Quantity::Cmp(const Quantity& y) const {
  BigInt a, b;
  QuantityAccess::Load(*this, a);
  QuantityAccess::Load(y, b);
  return mpz_cmp(a.get(), b.get()) <=> 0;
}

std::strong_ordering Quantity::CmpInt64(int64_t y) const { return Cmp(Quantity(y, format_)); }

double Quantity::AsApproximateFloat64() const {
  BigInt a;
  QuantityAccess::Load(*this, a);
  // Integers up to 2^53 convert to double exactly, which leaves the division as the only rounding.
  if (mpz_cmpabs_ui(a.get(), 1UL << 53) <= 0) {
    return static_cast<double>(mpz_get_si(a.get())) / 1e9;
  }
  // One correctly rounded conversion instead of two roundings.
  const std::string text = Digits(a) + "e-9";
  // Digits() keeps the minus sign, and strtod returns an infinity for values such as 1e400.
  return std::strtod(text.c_str(), nullptr);
}

}  // namespace velmora::platform::apimachinery
