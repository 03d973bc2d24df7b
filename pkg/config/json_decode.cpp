/*
 * Converts JSON values into typed C++ values and returns a type mismatch as an error. Parse turns
 * text into a JSON value, Member picks a field from an object, and the converters check the type
 * before they read it. Null is accepted: String gives "" for it and the other converters an empty
 * optional, which keeps null distinct from an empty list or map.
 */
#include "pkg/config/json_decode.h"

#include <fmt/core.h>

#include "platform/base/json_reader.h"

namespace velmora::pkg::config::json_decode {

// Map values come from the cluster: nesting is bounded like every other outside document.
Result<nlohmann::json> Parse(std::string_view text) { return ParseJSON(text); }

// The message names the JSON type and not the value: an object given to Bool yields "cannot
// unmarshal object into a boolean".
Error Mismatch(const nlohmann::json& value, std::string_view target) {
  return Error(fmt::format("cannot unmarshal {} into {}", value.type_name(), target));
}

Result<std::string> String(const nlohmann::json& value) {
  if (value.is_null()) {
    return std::string();
  }
  if (!value.is_string()) {
    return Fail(Mismatch(value, "a text"));
  }
  return value.get<std::string>();
}

// A JSON false is a filled optional holding false, so callers must test presence separately from
// the value.
Result<std::optional<bool>> Bool(const nlohmann::json& value) {
  if (value.is_null()) {
    return std::optional<bool>();
  }
  if (!value.is_boolean()) {
    return Fail(Mismatch(value, "a boolean"));
  }
  return std::optional<bool>(value.get<bool>());
}

Result<std::optional<std::vector<std::string>>> StringList(const nlohmann::json& value) {
  if (value.is_null()) {
    return std::optional<std::vector<std::string>>();
  }
  if (!value.is_array()) {
    return Fail(Mismatch(value, "a list of texts"));
  }
  std::vector<std::string> list;
  for (const auto& item : value) {
    // Null items become "": ["a", null] gives "a" and "". The first item of another type fails the
    // whole list.
    auto text = String(item);
    if (!text) {
      return Fail(text.error());
    }
    list.push_back(std::move(*text));
  }
  return std::optional(std::move(list));
}

Result<std::optional<std::vector<double>>> NumberList(const nlohmann::json& value) {
  if (value.is_null()) {
    return std::optional<std::vector<double>>();
  }
  if (!value.is_array()) {
    return Fail(Mismatch(value, "a list of numbers"));
  }
  std::vector<double> list;
  for (const auto& item : value) {
    // Null counts as 0 so that later items keep their positions: [1, null, 2.5] gives 1, 0, 2.5.
    if (item.is_null()) {
      list.push_back(0);
      continue;
    }
    if (!item.is_number()) {
      return Fail(Mismatch(item, "a number"));
    }
    list.push_back(item.get<double>());
  }
  return std::optional(std::move(list));
}

Result<std::optional<std::map<std::string, std::string>>> StringMap(const nlohmann::json& value) {
  if (value.is_null()) {
    return std::optional<std::map<std::string, std::string>>();
  }
  if (!value.is_object()) {
    return Fail(Mismatch(value, "a map of texts"));
  }
  std::map<std::string, std::string> map;
  for (const auto& [key, item] : value.items()) {
    auto text = String(item);
    if (!text) {
      return Fail(text.error());
    }
    map[key] = std::move(*text);
  }
  return std::optional(std::move(map));
}

// An absent key and a non-object both give null, since find returns end() for either. The result
// may refer into object and must not outlive it; kNull is static so that its reference stays valid
// too.
const nlohmann::json& Member(const nlohmann::json& object, std::string_view key) {
  static const nlohmann::json kNull;
  auto it = object.find(key);
  return it == object.end() ? kNull : *it;
}

}  // namespace velmora::pkg::config::json_decode
