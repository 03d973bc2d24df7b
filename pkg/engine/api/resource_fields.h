#pragma once

#include <nlohmann/json.hpp>
#include <string>

namespace velmora::pkg::engine::api::internal {

// The text at key of an unstructured object; empty when absent or not text.
std::string TextAt(const nlohmann::json& object, const char* key);
// The text at metadata.<key>; empty when absent or not text.
std::string MetadataText(const nlohmann::json& object, const char* key);

}  // namespace velmora::pkg::engine::api::internal
