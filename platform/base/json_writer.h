#pragma once

#include <nlohmann/json_fwd.hpp>
#include <string>
#include <string_view>

#include "platform/base/result.h"

namespace velmora {

// The one JSON text form of the program: no spaces; object keys in the value's own order (sorted
// for nlohmann::json, insertion order for ordered_json); "<", ">", "&", U+2028 and U+2029 escaped;
// invalid UTF-8 written as \ufffd; numbers in the shortest form that reads back as the same
// double, plain when 0 or 1e-6 <= |x| < 1e21, else in exponent form ("1e+21", "1.5e-7");
// integers exact; NaN and infinities fail with "json: unsupported value: NaN" (+Inf, -Inf).
Result<std::string> MarshalJSON(const nlohmann::json& value);
Result<std::string> MarshalJSON(const nlohmann::ordered_json& value);
Error AppendJSON(std::string& out, const nlohmann::json& value);
Error AppendJSON(std::string& out, const nlohmann::ordered_json& value);

// Building blocks for writers of other value models.
void AppendJSONString(std::string& out, std::string_view text);
Error AppendJSONNumber(std::string& out, double number);
void AppendJSONInteger(std::string& out, long long number);
void AppendJSONUnsigned(std::string& out, unsigned long long number);

}  // namespace velmora
