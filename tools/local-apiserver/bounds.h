#pragma once

#include <cstddef>
#include <nlohmann/json.hpp>
#include <string_view>

#include "tools/local-apiserver/status.h"

namespace velmora::tools::local_apiserver {

// How big a document from a client may grow. Nesting is bounded before anything walks a
// document recursively (dump, copy, compare); size is bounded wherever one request can multiply
// what it sent (a JSON patch copying a subtree into itself).
struct DocumentLimits {
  size_t max_depth = 512;
  size_t max_bytes = 3 * 1024 * 1024;  // of the compact JSON text
};

// The deepest nesting of arrays and objects in a JSON text; stops counting past `limit`.
size_t JSONNesting(std::string_view text, size_t limit);

// Parses a JSON text whose nesting is within the limit.
ApiResult<nlohmann::json> ParseBounded(std::string_view text, const DocumentLimits& limits);

// The length of the compact JSON text of a value (its depth must be bounded).
size_t JSONSize(const nlohmann::json& value);
size_t JSONDepth(const nlohmann::json& value);

// Checks that an object to be stored is within the limits.
ApiResult<void> CheckDocument(const nlohmann::json& value, const DocumentLimits& limits);

// Applies a JSON patch one operation at a time, so that a patch that makes the document grow
// past the limits (copies of copies) fails before it takes the memory.
ApiResult<nlohmann::json> ApplyJSONPatch(nlohmann::json document, const nlohmann::json& patch,
                                         const DocumentLimits& limits);

}  // namespace velmora::tools::local_apiserver
