#pragma once

#include <filesystem>
#include <nlohmann/json.hpp>
#include <string_view>
#include <vector>

#include "platform/base/result.h"

namespace velmora::tools::local_apiserver {

// The objects of a text holding one JSON value or a stream of YAML documents. Empty documents
// are skipped; a JSON array and a "List" kind give their elements in order.
Result<std::vector<nlohmann::json>> ParseObjects(std::string_view text);

// The objects of a file, or of every regular *.yaml, *.yml and *.json file of a directory in
// name order.
Result<std::vector<nlohmann::json>> ReadObjects(const std::filesystem::path& path);

}  // namespace velmora::tools::local_apiserver
