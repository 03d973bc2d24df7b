#include "pkg/engine/jmespath/arguments.h"

#include <charconv>
#include <cmath>
#include <limits>

#include "jmespath/format.h"

namespace velmora::pkg::engine::jmespath {

namespace jp = velmora::jmespath;

namespace {

// The shortest digits that read back as the same float, written without an exponent: zeros pad
// large values ("1000000000000000000000" for 1e21) instead of the float's exact digits.
std::string PlainDecimal(float f) {
  char buf[32];
  const auto r = std::to_chars(buf, buf + sizeof(buf), f, std::chars_format::scientific);
  const std::string_view sci(buf, r.ptr - buf);
  const size_t e = sci.find('e');
  int exponent = 0;
  std::from_chars(sci.data() + e + (sci[e + 1] == '+' ? 2 : 1), sci.data() + sci.size(), exponent);
  std::string out;
  std::string digits;
  for (const char c : sci.substr(0, e)) {
    if (c == '-') {
      out += c;
    } else if (c != '.') {
      digits += c;
    }
  }
  // digits reads d.ddd times 10^exponent.
  const int point = exponent + 1;
  if (point <= 0) {
    out += "0.";
    out.append(static_cast<size_t>(-point), '0');
    out += digits;
  } else if (static_cast<size_t>(point) >= digits.size()) {
    out += digits;
    out.append(static_cast<size_t>(point) - digits.size(), '0');
  } else {
    out += digits.substr(0, point);
    out += '.';
    out += digits.substr(point);
  }
  return out;
}

// The double rounded to the nearest float. A cast of a value beyond the float range is undefined,
// so the range is settled first: anything from FLT_MAX plus half its last step on rounds to an
// infinity (that half-way point ties to the infinity, the even neighbour), anything short of it
// to at most FLT_MAX.
float NearestFloat(double d) {
  constexpr double kMax = std::numeric_limits<float>::max();
  constexpr double kHalfStep = 0x1p103;  // half the distance between FLT_MAX and its neighbour
  if (std::isnan(d)) {
    return std::numeric_limits<float>::quiet_NaN();
  }
  if (std::fabs(d) >= kMax + kHalfStep) {
    return d > 0 ? std::numeric_limits<float>::infinity() : -std::numeric_limits<float>::infinity();
  }
  if (std::fabs(d) > kMax) {
    return d > 0 ? std::numeric_limits<float>::max() : -std::numeric_limits<float>::max();
  }
  return static_cast<float>(d);
}

}  // namespace

Result<jp::Value> validateArg(std::string_view name, Args args, size_t index, ArgKind kind) {
  if (index >= args.size()) {
    return Fail(formatError(kErrBoundsForm, name, index + 1, args.size()));
  }
  const jp::Value& v = args[index];
  const bool ok = kind == ArgKind::kString ? v.is_string() : v.is_number();
  if (!ok) {
    return Fail(formatError(kErrTypeForm, name, index + 1,
                            kind == ArgKind::kString ? "string" : "float64"));
  }
  return v;
}

Result<int64_t> intNumber(double x) {
  if (!std::isfinite(x) || std::trunc(x) != x) {
    return Fail(Error("expected an integer number but got: " + jp::FormatG(x)));
  }
  // Both bounds are powers of two, exact as doubles; the test runs before the cast, which would
  // be undefined outside the range.
  if (x < -9223372036854775808.0 || x >= 9223372036854775808.0) {
    return Fail(Error("number is outside the range of integer numbers: " + jp::FormatG(x)));
  }
  return static_cast<int64_t>(x);
}

Result<std::string> ifaceToString(const jp::Value& v) {
  switch (v.kind()) {
    case jp::Kind::kString:
      return v.as_string();
    case jp::Kind::kBool:
      return std::string(v.as_bool() ? "true" : "false");
    case jp::Kind::kInt:
      return std::to_string(v.as_int());
    case jp::Kind::kNumber: {
      const float f = NearestFloat(v.as_number());
      if (std::isnan(f)) {
        return std::string("NaN");
      }
      if (std::isinf(f)) {
        return std::string(f > 0 ? "+Inf" : "-Inf");
      }
      return PlainDecimal(f);
    }
    default:
      return Fail(Error("error, undefined type cast"));
  }
}

}  // namespace velmora::pkg::engine::jmespath
