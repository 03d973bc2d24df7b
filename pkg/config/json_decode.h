#pragma once

#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/result.h"

// Decoding of the JSON values of configuration keys into plain records, as lenient as the
// cluster's own decoders: unknown object keys are ignored and null reads as absent (or as the
// empty text inside a list or map); a value of another type is an error naming both types.
namespace velmora::pkg::config::json_decode {

Result<nlohmann::json> Parse(std::string_view text);

// "cannot unmarshal <JSON type> into <target>".
Error Mismatch(const nlohmann::json& value, std::string_view target);

Result<std::string> String(const nlohmann::json& value);
Result<std::optional<bool>> Bool(const nlohmann::json& value);
Result<std::optional<std::vector<std::string>>> StringList(const nlohmann::json& value);
Result<std::optional<std::vector<double>>> NumberList(const nlohmann::json& value);
Result<std::optional<std::map<std::string, std::string>>> StringMap(const nlohmann::json& value);

// The member `key` of an object, or null when absent.
const nlohmann::json& Member(const nlohmann::json& object, std::string_view key);

}  // namespace velmora::pkg::config::json_decode
