/*
 * Reads a ConfigMap's JSON into its name, namespace and text values, leaving a part empty where
 * the JSON does not have the expected shape. Values that are not texts are kept apart by key, so
 * that lookups miss them and LogNonText can still name them.
 */
#include "pkg/config/watched_map.h"

namespace velmora::pkg::config {

namespace {

// A missing key and a value of another type both give the empty text, so the caller cannot tell
// them apart.
std::string TextMember(const nlohmann::json& object, std::string_view key) {
  if (!object.is_object()) {
    return {};
  }
  auto it = object.find(key);
  return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
}

}  // namespace

const std::string* MapData::Find(std::string_view key) const {
  auto it = values_.find(key);
  return it == values_.end() ? nullptr : &it->second;
}

const std::string& MapData::FindOr(std::string_view key) const {
  // Static, because the returned reference must outlive the call.
  static const std::string kEmpty;
  const std::string* value = Find(key);
  return value == nullptr ? kEmpty : *value;
}

void MapData::LogNonText(const logging::Logger& logger) const {
  for (const std::string& key : non_text_) {
    logger.Error(Error("the value is not a text"), "ignoring configuration key", "key", key);
  }
}

WatchedMap ReadWatchedMap(const nlohmann::json& configMap) {
  WatchedMap map;
  if (!configMap.is_object()) {
    return map;
  }
  if (auto md = configMap.find("metadata"); md != configMap.end()) {
    map.name = TextMember(*md, "name");
    map.ns = TextMember(*md, "namespace");
  }
  auto data = configMap.find("data");
  if (data == configMap.end() || !data->is_object()) {
    return map;
  }
  for (const auto& [key, value] : data->items()) {
    if (value.is_string()) {
      map.data.values_.emplace(key, value.get<std::string>());
    } else {
      map.data.non_text_.push_back(key);
    }
  }
  return map;
}

}  // namespace velmora::pkg::config
