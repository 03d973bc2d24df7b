#pragma once

#include <compare>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/result.h"

namespace velmora::platform::apimachinery {

// How a quantity writes itself: "DecimalExponent" (12e6), "BinarySI" (12Mi) or "DecimalSI" (12M).
enum class QuantityFormat { kDecimalExponent, kBinarySI, kDecimalSI };

// A Kubernetes resource quantity: an exact decimal with nano precision and the format that decides
// its canonical text. Values are immutable; arithmetic is exact integer arithmetic on the count of
// nano units.
class Quantity {
 public:
  // Zero, DecimalSI.
  Quantity() = default;
  // A whole value.
  Quantity(int64_t value, QuantityFormat format);

  QuantityFormat Format() const { return format_; }
  bool IsZero() const { return magnitude_.empty(); }
  int Sign() const { return IsZero() ? 0 : (negative_ ? -1 : 1); }

  // The canonical text: no fraction digits, the largest suffix or exponent that keeps the value
  // exact ("1200m", "2500k", "1536Mi", "6Gi", "24", "0"). BinarySI falls back to DecimalSI for
  // values below 1024 in magnitude and for values with a fraction; decimal forms above "E" keep
  // growing the number ("1000E").
  std::string String() const;

  // Exact sum and difference, in this quantity's format, or in the other's when this one is zero.
  Quantity Add(const Quantity& y) const;
  Quantity Sub(const Quantity& y) const;
  // The product in this quantity's format; a product finer than nano precision is rounded away
  // from zero.
  Quantity Mul(const Quantity& y) const;
  // The quotient in this quantity's format, truncated toward zero at nano precision. The divisor
  // must not be zero.
  Quantity Quo(const Quantity& y) const;

  std::strong_ordering Cmp(const Quantity& y) const;
  std::strong_ordering CmpInt64(int64_t y) const;
  bool operator==(const Quantity& y) const { return Cmp(y) == 0; }

  // The value as the nearest double (infinite beyond the double range).
  double AsApproximateFloat64() const;

 private:
  friend Result<Quantity> ParseQuantity(std::string_view text);
  friend struct QuantityAccess;

  // |value| * 10^9 as little-endian 64-bit limbs without leading zero limbs; empty for zero.
  std::vector<uint64_t> magnitude_;
  bool negative_ = false;
  QuantityFormat format_ = QuantityFormat::kDecimalSI;
};

// Reads "<sign><digits>[.<digits>]<suffix>", the suffix one of n u m k M G T P E (powers of ten),
// Ki Mi Gi Ti Pi Ei (powers of two) or an exponent (e3, E-2). Digits beyond nano precision round
// away from zero. A value with more than kMaxQuantityDigits integer digits is refused.
Result<Quantity> ParseQuantity(std::string_view text);

inline constexpr int kMaxQuantityDigits = 1000;

}  // namespace velmora::platform::apimachinery
