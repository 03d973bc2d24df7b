#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/result.h"

// Readers of the value texts of the configuration maps. Each accepts exactly the forms the
// cluster tooling writes and reports what it refused in its error.
namespace velmora::pkg::config {

// "1", "t", "T", "TRUE", "true", "True" and "0", "f", "F", "FALSE", "false", "False".
Result<bool> ParseBool(std::string_view text);

// A signed 64-bit integer in base 10: an optional sign and digits, nothing else.
Result<int64_t> ParseInt64(std::string_view text);

// A double: decimal and exponent forms, hexadecimal floats (with a "p" exponent), "inf" and
// "infinity" in any case, all with an optional sign, and "nan" in any case without one.
// Independent of the locale.
// A finite text beyond the double range is refused.
Result<double> ParseFloat64(std::string_view text);

// A Kubernetes resource quantity ("100Mi", "2Gi", "1.5", "5e3", "250m") as whole units, any
// fraction rounded away from zero. A quantity beyond the signed 64-bit range is refused.
Result<int64_t> ParseQuantityValue(std::string_view text);

// The text without the white space at its ends.
std::string_view TrimSpace(std::string_view text);

// The pieces of text between its commas, trimmed of white space, empty ones dropped.
std::vector<std::string> SplitTrimmed(std::string_view text);

// Whether text is a DNS host name: labels of 1 to 63 letters, digits, "_" and "-" (not
// beginning with "-") joined by ".", at most 255 characters without the dots, an optional
// final "." or "_", and no IP address.
bool IsDNSHostname(std::string_view text);

}  // namespace velmora::pkg::config
