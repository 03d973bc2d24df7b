#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include "platform/base/result.h"

namespace velmora {

using Duration = std::chrono::nanoseconds;

// Parses duration text such as "2s", "1h30m", "-1.5ms", "300us" (units ns, us, µs, ms, s, m, h).
// Errors read as `time: invalid duration "x"`; a value beyond the 64-bit nanosecond range is
// invalid too.
Result<Duration> ParseDuration(std::string_view text);

// Formats as "2s", "15m0s", "1h0m0s", "1.5ms", "0s", "-3.2µs".
std::string FormatDuration(Duration d);

}  // namespace velmora
