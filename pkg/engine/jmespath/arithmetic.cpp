/*
 * Implements the arithmetic functions on plain numbers, quantities and durations. Outside
 * rounding, arguments that take part in an operation are first parsed into operands tagged with a
 * kind, and the pair of kinds selects the operation or a type mismatch. Quantity and duration
 * results are written back as strings, so they can serve as arguments again, which sum relies on.
 * The order of the checks decides which error a caller sees: unreadable operands come first, then
 * kinds, then the values themselves.
 */
#include <cmath>
#include <limits>

#include "jmespath/format.h"
#include "pkg/engine/jmespath/handlers.h"
#include "platform/apimachinery/quantity.h"
#include "platform/base/duration.h"

namespace velmora::pkg::engine::jmespath {
namespace {

namespace jp = velmora::jmespath;
using jp::Value;
using platform::apimachinery::ParseQuantity;
using platform::apimachinery::Quantity;

// A number, a quantity or a duration; which operation applies depends on the pair of kinds.
struct operand {
  // Only the field that matches kind is meaningful; the others keep their defaults.
  enum Kind { kScalar, kQuantity, kDuration } kind = kScalar;
  double scalar = 0;
  Quantity quantity;
  Duration duration{};

  // The accessors return null for the wrong kind, so callers can test and fetch in one step. The
  // pointer refers into this operand and lasts no longer than it.
  const double* number() const { return kind == kScalar ? &scalar : nullptr; }
  const Quantity* quant() const { return kind == kQuantity ? &quantity : nullptr; }
  const Duration* dur() const { return kind == kDuration ? &duration : nullptr; }
};

// 2^63 is exact as a double while 2^63 - 1 is not, so upper limits are tested by excluding this
// value.
constexpr double kTwo63 = 9223372036854775808.0;

Error TypesMismatch(std::string_view name) { return formatError(kErrTypesMismatch, name); }
Error ZeroDivisor(std::string_view name) { return formatError(kErrZeroDivisor, name); }
// Results beyond the signed 64-bit nanosecond range (about 292 years) are refused.
Error DurationOutOfRange(std::string_view name) {
  return formatError(kErrTextForm, name, "duration out of range");
}

// The argument at index must exist. Strings are tried as a quantity before a duration, so '30m' is
// 0.030 while '30m0s' is thirty minutes. Booleans, null, arrays and objects are refused.
Result<operand> parseArithemticOperand(Args args, size_t index, std::string_view name) {
  const Value& v = args[index];
  if (v.is_number()) {
    return operand{.kind = operand::kScalar, .scalar = v.as_number()};
  }
  if (v.is_string()) {
    // A quantity first: "1m" is a thousandth, not a minute.
    if (auto q = ParseQuantity(v.as_string())) {
      return operand{.kind = operand::kQuantity, .quantity = std::move(*q)};
    }
    if (auto d = ParseDuration(v.as_string())) {
      return operand{.kind = operand::kDuration, .duration = *d};
    }
  }
  return Fail(formatError(kErrTextForm, name, "invalid operand"));
}

Result<std::pair<operand, operand>> parseArithemticOperands(Args args, std::string_view name) {
  auto a = parseArithemticOperand(args, 0, name);
  if (!a) {
    return Fail(a.error());
  }
  auto b = parseArithemticOperand(args, 1, name);
  if (!b) {
    return Fail(b.error());
  }
  return std::pair{std::move(*a), std::move(*b)};
}

// A double count of nanoseconds as a duration, truncated toward zero.
Result<Value> DurationFromNanos(double nanos, std::string_view name) {
  // The cast below is undefined outside the int64 range, so NaN, infinities and counts beyond it
  // must be refused first. -2^63 fits and passes.
  if (!std::isfinite(nanos) || nanos < -kTwo63 || nanos >= kTwo63) {
    return Fail(DurationOutOfRange(name));
  }
  const double truncated = std::trunc(nanos);
  return Value(FormatDuration(Duration(static_cast<int64_t>(truncated))));
}

// Whole seconds are split off in integers so that large counts lose less precision as doubles.
// Both parts truncate toward zero and share a sign: -1.5 s gives -1 + -0.5.
double Seconds(Duration d) {
  const int64_t ns = d.count();
  return static_cast<double>(ns / 1000000000) + static_cast<double>(ns % 1000000000) / 1e9;
}

// The number written as "%g" text and read as a quantity; the parse error has no prefix.
Result<Quantity> NumberAsQuantity(double n) { return ParseQuantity(jp::FormatG(n)); }

// Op has overloads for doubles, quantities and nanosecond counts, and the argument types pick one.
// The kinds must be compared first, because b's field is then read without a test of its own.
template <class Op>
Result<Value> AddOrSubtract(Args args, std::string_view name, Op op) {
  auto operands = parseArithemticOperands(args, name);
  if (!operands) {
    return Fail(operands.error());
  }
  auto& [a, b] = *operands;
  if (a.kind != b.kind) {
    return Fail(TypesMismatch(name));
  }
  if (const double* x = a.number()) {
    return Value(op(*x, b.scalar));
  }
  if (const Quantity* x = a.quant()) {
    return Value(op(*x, b.quantity).String());
  }
  int64_t ns = 0;
  if (op(a.duration.count(), b.duration.count(), ns)) {
    return Fail(DurationOutOfRange(name));
  }
  return Value(FormatDuration(Duration(ns)));
}

struct Plus {
  double operator()(double a, double b) const { return a + b; }
  Quantity operator()(const Quantity& a, const Quantity& b) const { return a.Add(b); }
  // True means overflow, as the builtin reports it; out then holds a wrapped value that must not
  // be used.
  bool operator()(int64_t a, int64_t b, int64_t& out) const {
    return __builtin_add_overflow(a, b, &out);
  }
};

struct Minus {
  double operator()(double a, double b) const { return a - b; }
  Quantity operator()(const Quantity& a, const Quantity& b) const { return a.Sub(b); }
  bool operator()(int64_t a, int64_t b, int64_t& out) const {
    return __builtin_sub_overflow(a, b, &out);
  }
};

// add and, step by step, sum: the name is the one the user called.
Result<Value> _jpAdd(Args args, std::string_view name) { return AddOrSubtract(args, name, Plus{}); }

// The quantity is on the left of the product whichever side the user wrote it, so both orders of 3
// and '2Gi' give "6Gi".
Result<Value> MultiplyQuantity(const Quantity& q, double n) {
  auto factor = NumberAsQuantity(n);
  if (!factor) {
    return Fail(factor.error());
  }
  return Value(q.Mul(*factor).String());
}

// For 1h times 1.5 the steps are 3600 s, 5400 s, 5.4e12 ns and "1h30m0s".
Result<Value> MultiplyDuration(Duration d, double n) {
  return DurationFromNanos(Seconds(d) * n * 1e9, "multiply");
}

// Whole and within the signed 64-bit range; -2^63 passes.
bool IsInt64(double x) {
  return std::isfinite(x) && std::trunc(x) == x && x >= -kTwo63 && x < kTwo63;
}

// The remainder of truncated division; a divisor of -1 gives 0 (INT64_MIN % -1 would trap).
int64_t Remainder(int64_t a, int64_t b) { return b == -1 ? 0 : a % b; }

}  // namespace

HandlerResult jpAdd(Args args, const ExpRefContext*) { return _jpAdd(args, "add"); }

HandlerResult jpSubtract(Args args, const ExpRefContext*) {
  return AddOrSubtract(args, "subtract", Minus{});
}

HandlerResult jpSum(Args args, const ExpRefContext*) {
  if (args.empty() || !args[0].is_array()) {
    return Fail(TypesMismatch("sum"));
  }
  const jp::Array& items = args[0].as_array();
  if (items.empty()) {
    return Fail(formatError(kErrTextForm, "sum", "at least one element in the array is required"));
  }
  // A lone element is returned as it came, without being parsed: [true] gives true and ['1024Mi']
  // stays "1024Mi".
  Value total = items[0];
  for (size_t i = 1; i < items.size(); ++i) {
    // The running total goes back in as an ordinary argument, so its text is parsed anew at each
    // step and its kind must match the next item.
    const Value pair[] = {total, items[i]};
    auto next = _jpAdd(pair, "sum");
    if (!next) {
      return Fail(next.error());
    }
    total = std::move(*next);
  }
  return total;
}

HandlerResult jpMultiply(Args args, const ExpRefContext*) {
  auto operands = parseArithemticOperands(args, "multiply");
  if (!operands) {
    return Fail(operands.error());
  }
  auto& [a, b] = *operands;
  if (const double* x = a.number()) {
    if (const double* y = b.number()) {
      return Value(*x * *y);
    }
    if (const Quantity* y = b.quant()) {
      return MultiplyQuantity(*y, *x);
    }
    return MultiplyDuration(b.duration, *x);
  }
  const double* y = b.number();
  if (y == nullptr) {
    return Fail(TypesMismatch("multiply"));
  }
  if (const Quantity* x = a.quant()) {
    return MultiplyQuantity(*x, *y);
  }
  return MultiplyDuration(a.duration, *y);
}

// Dividing by a number keeps the dividend's kind, while dividing like by like gives a plain
// number. Number divided by quantity or duration is a mismatch, even when the divisor is '0'.
HandlerResult jpDivide(Args args, const ExpRefContext*) {
  constexpr std::string_view name = "divide";
  auto operands = parseArithemticOperands(args, name);
  if (!operands) {
    return Fail(operands.error());
  }
  auto& [a, b] = *operands;
  if (const double* x = a.number()) {
    const double* y = b.number();
    if (y == nullptr) {
      return Fail(TypesMismatch(name));
    }
    if (*y == 0) {
      return Fail(ZeroDivisor(name));
    }
    return Value(*x / *y);
  }
  if (const Quantity* x = a.quant()) {
    if (const double* y = b.number()) {
      if (*y == 0) {
        return Fail(ZeroDivisor(name));
      }
      auto divisor = NumberAsQuantity(*y);
      if (!divisor) {
        return Fail(divisor.error());
      }
      // The exact quotient at nano precision, in the dividend's format.
      return Value(x->Quo(*divisor).String());
    }
    if (const Quantity* y = b.quant()) {
      const double divisor = y->AsApproximateFloat64();
      if (divisor == 0) {
        return Fail(ZeroDivisor(name));
      }
      return Value(x->AsApproximateFloat64() / divisor);
    }
    return Fail(TypesMismatch(name));
  }
  const Duration x = a.duration;
  if (const double* y = b.number()) {
    if (*y == 0) {
      return Fail(ZeroDivisor(name));
    }
    // A tiny divisor can push this to infinity, as 1h / 1e-300 does; DurationFromNanos turns that
    // into an error.
    return DurationFromNanos(Seconds(x) / *y * 1e9, name);
  }
  if (const Duration* y = b.dur()) {
    if (y->count() == 0) {
      return Fail(ZeroDivisor(name));
    }
    return Value(Seconds(x) / Seconds(*y));
  }
  return Fail(TypesMismatch(name));
}

HandlerResult jpModulo(Args args, const ExpRefContext*) {
  constexpr std::string_view name = "modulo";
  auto operands = parseArithemticOperands(args, name);
  if (!operands) {
    return Fail(operands.error());
  }
  auto& [a, b] = *operands;
  if (a.kind != b.kind) {
    return Fail(TypesMismatch(name));
  }
  if (const Duration* x = a.dur()) {
    const int64_t divisor = b.duration.count();
    if (divisor == 0) {
      return Fail(ZeroDivisor(name));
    }
    return Value(FormatDuration(Duration(Remainder(x->count(), divisor))));
  }
  const Quantity* qa = a.quant();
  const double x = qa ? qa->AsApproximateFloat64() : a.scalar;
  const double y = qa ? b.quantity.AsApproximateFloat64() : b.scalar;
  // This comes before the zero test, so 7.5 modulo 0 reports a non-integer argument. It also keeps
  // the casts to int64 below well defined.
  if (!IsInt64(x) || !IsInt64(y)) {
    return Fail(formatError(kErrNonIntModulo, name));
  }
  if (y == 0) {
    return Fail(ZeroDivisor(name));
  }
  const int64_t r = Remainder(static_cast<int64_t>(x), static_cast<int64_t>(y));
  if (qa != nullptr) {
    // The remainder takes the dividend's format: '3Ki' modulo '2Ki' leaves 1024, written "1Ki".
    return Value(Quantity(r, qa->Format()).String());
  }
  return Value(static_cast<double>(r));
}

HandlerResult jpRound(Args args, const ExpRefContext*) {
  auto value = validateArg("round", args, 0, ArgKind::kNumber);
  if (!value) {
    return Fail(value.error());
  }
  auto places_arg = validateArg("round", args, 1, ArgKind::kNumber);
  if (!places_arg) {
    return Fail(places_arg.error());
  }
  auto places = intNumber(places_arg->as_number());
  if (!places) {
    // The reason given by intNumber is dropped, so 1.5 and 1e19 places get the same message.
    return Fail(formatError(kErrNonIntRound, "round"));
  }
  if (*places < 0) {
    return Fail(formatError(kErrBoundsForm, "round", 2, *places));
  }
  const double v = value->as_number();
  // 1.2345 at 3 places becomes 1234.5, rounds to 1235 and is divided back to 1.235.
  const double p = std::pow(10.0, static_cast<double>(*places));
  double x = v * p;
  // A product beyond the double range means the value has no digits left to drop at that
  // precision: it stays as it is (and zero stays zero rather than becoming 0 * Inf).
  if (v == 0 || !std::isfinite(x)) {
    return *value;
  }
  // From 2^52 on a double has no fractional part, so there is nothing to round. Below that,
  // std::round takes halves away from zero.
  if (std::fabs(x) < 4503599627370496.0) {
    x = std::round(x);
  }
  return Value(x / p);
}

}  // namespace velmora::pkg::engine::jmespath
