#pragma once

#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "pkg/logging/logging.h"

namespace velmora::pkg::config {

struct WatchedMap;

// The data of a configuration map: its text values by key.
class MapData {
 public:
  // Null when the key is absent.
  const std::string* Find(std::string_view key) const;
  // The empty text when the key is absent.
  const std::string& FindOr(std::string_view key) const;
  // Logs every key whose value is not a text (such a value is read as absent).
  void LogNonText(const logging::Logger& logger) const;

 private:
  friend WatchedMap ReadWatchedMap(const nlohmann::json& configMap);
  std::map<std::string, std::string, std::less<>> values_;
  std::vector<std::string> non_text_;
};

// What a load reads of a ConfigMap object.
struct WatchedMap {
  std::string name;
  std::string ns;
  MapData data;  // a map without data reads as empty
};

WatchedMap ReadWatchedMap(const nlohmann::json& configMap);

}  // namespace velmora::pkg::config
