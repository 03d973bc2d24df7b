/*
 * Reads optional text fields from loosely shaped JSON without failing: a missing key or a value of
 * the wrong type gives "". MetadataText passes the nested value to TextAt, which also covers
 * metadata that is not an object.
 */
#include "pkg/engine/api/resource_fields.h"

namespace velmora::pkg::engine::api::internal {

std::string TextAt(const nlohmann::json& object, const char* key) {
  if (!object.is_object()) {
    return "";
  }
  auto it = object.find(key);
  return it != object.end() && it->is_string() ? it->get<std::string>() : "";
}

std::string MetadataText(const nlohmann::json& object, const char* key) {
  if (!object.is_object()) {
    return "";
  }
  auto metadata = object.find("metadata");
  return metadata == object.end() ? "" : TextAt(*metadata, key);
}

}  // namespace velmora::pkg::engine::api::internal
