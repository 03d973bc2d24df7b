#pragma once

#include <fmt/core.h>

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "jmespath/value.h"
#include "platform/base/result.h"

// The checks and error texts that every handler of the function library shares. A library error
// reads "JMESPath function '<name>': ..." with the name of the function the user called.
namespace velmora::pkg::engine::jmespath {

using Args = std::span<const velmora::jmespath::Value>;

inline constexpr std::string_view kErrTypeForm =
    "JMESPath function '{}': argument #{} is not of type {}";
inline constexpr std::string_view kErrBoundsForm =
    "JMESPath function '{}': {} argument is out of bounds ({})";
inline constexpr std::string_view kErrTextForm = "JMESPath function '{}': {}";
inline constexpr std::string_view kErrTypesMismatch = "JMESPath function '{}': Types mismatch";
inline constexpr std::string_view kErrZeroDivisor = "JMESPath function '{}': Zero divisor passed";
inline constexpr std::string_view kErrNonIntModulo =
    "JMESPath function '{}': Non-integer argument(s) passed for modulo";
inline constexpr std::string_view kErrNonIntRound =
    "JMESPath function '{}': Non-integer argument(s) passed for round off";
inline constexpr std::string_view kErrArgument2 = "JMESPath function '{}': argument #2: {}";

// Fills the format with the function name first, then the further values.
template <class... Values>
Error formatError(fmt::format_string<std::string_view, Values...> format, std::string_view name,
                  Values&&... args) {
  return Error(fmt::vformat(format, fmt::make_format_args(name, args...)));
}

// The argument kinds handlers ask validateArg for; messages name them "string" and "float64".
enum class ArgKind { kString, kNumber };

// The argument at index when it exists and has the kind (null has none); otherwise the bounds
// form or the type form. Nothing is ever converted.
Result<velmora::jmespath::Value> validateArg(std::string_view name, Args args, size_t index,
                                             ArgKind kind);

// The text of a validated string argument; the caller has checked the kind.
inline const std::string& ArgString(Args args, size_t index) { return args[index].as_string(); }

// A double as a signed 64-bit integer: it must be finite, whole and within [-2^63, 2^63).
Result<int64_t> intNumber(double x);

// A text, number, boolean or integer host value as text. Numbers go through single precision
// first and are written in plain decimal notation ("16777216" for 16777217); null, arrays and
// objects give "error, undefined type cast".
Result<std::string> ifaceToString(const velmora::jmespath::Value& v);

}  // namespace velmora::pkg::engine::jmespath
