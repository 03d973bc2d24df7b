#pragma once

#include <nlohmann/json_fwd.hpp>
#include <string_view>

#include "platform/base/result.h"

namespace velmora {

// Deepest nesting of arrays and objects accepted in a JSON text from outside the process.
// Copying, comparing and writing a document recurse once per level, so the bound keeps a hostile
// document from overflowing the stack; no real object comes near it.
inline constexpr int kMaxJSONNesting = 1000;

// Parses a whole JSON text. Errors read "json: <reason>", a document nested deeper than
// kMaxJSONNesting "json: exceeded max depth of 1000".
Result<nlohmann::json> ParseJSON(std::string_view text);
// The same keeping the objects' key order.
Result<nlohmann::ordered_json> ParseOrderedJSON(std::string_view text);

}  // namespace velmora
