/*
 * Keeps JSON documents within a nesting depth and a byte size. Text is scanned for nesting before
 * the parser builds a value from it, while built values are measured by recursive walks. A patch
 * is applied step by step against running estimates, and its result then goes through the same
 * exact check as any object to be stored. Failures come back as API errors in the result, not as
 * exceptions.
 */
#include "tools/local-apiserver/bounds.h"

#include <fmt/core.h>

#include <algorithm>

namespace velmora::tools::local_apiserver {

using nlohmann::json;

namespace {

ApiError TooLarge(const DocumentLimits& limits) {
  return MakeError(
      413, "RequestEntityTooLarge",
      fmt::format("the object is larger than the limit of {} bytes", limits.max_bytes));
}

ApiError TooDeep(const DocumentLimits& limits) {
  return BadRequest(fmt::format("the object is nested more than {} levels deep", limits.max_depth));
}

// Each slash starts one step down, and a slash inside a key is written ~1, so the count is the
// number of containers around the target. Putting [1] at "/a/b" gives 2 + 1 = 3 levels.
size_t PointerDepth(const std::string& pointer) {
  return static_cast<size_t>(std::count(pointer.begin(), pointer.end(), '/'));
}

}  // namespace

// Works with a counter instead of recursion, so hostile nesting can't exhaust the stack. It
// doesn't validate: brackets are counted without matching their kinds, and malformed text is left
// to the parser.
size_t JSONNesting(std::string_view text, size_t limit) {
  size_t depth = 0;
  size_t deepest = 0;
  bool in_string = false;
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (in_string) {
      if (c == '\\') {
        // Skips the escaped character, so \" doesn't end the string.
        ++i;
      } else if (c == '"') {
        in_string = false;
      }
      continue;
    }
    if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      deepest = std::max(deepest, ++depth);
      if (deepest > limit) {
        // The result here is limit + 1, not the full depth, so callers can only compare it with
        // the limit.
        return deepest;
      }
    } else if ((c == ']' || c == '}') && depth > 0) {
      // A stray closing bracket at depth 0 is ignored, since the unsigned counter would wrap
      // around.
      --depth;
    }
  }
  return deepest;
}

ApiResult<json> ParseBounded(std::string_view text, const DocumentLimits& limits) {
  if (JSONNesting(text, limits.max_depth) > limits.max_depth) {
    return std::unexpected(TooDeep(limits));
  }
  // With false as the last argument, bad text yields a discarded value instead of an exception.
  json parsed = json::parse(text, nullptr, false);
  if (parsed.is_discarded()) {
    return std::unexpected(
        BadRequest("the body of the request was in an unknown format - accepted media types "
                   "include: application/json"));
  }
  return parsed;
}

size_t JSONSize(const json& value) {
  switch (value.type()) {
    case json::value_t::object: {
      // Two braces plus a comma between members; the empty case avoids 0 - 1. With 3 more per key
      // for quotes and colon, {"a":1,"b":2} gives 3 + 5 + 5 = 13.
      size_t size = 2 + (value.empty() ? 0 : value.size() - 1);
      for (const auto& [key, item] : value.items()) {
        size += key.size() + 3 + JSONSize(item);
      }
      return size;
    }
    case json::value_t::array: {
      size_t size = 2 + (value.empty() ? 0 : value.size() - 1);
      for (const json& item : value) {
        size += JSONSize(item);
      }
      return size;
    }
    case json::value_t::string:
      return value.get_ref<const std::string&>().size() + 2;
    default:
      return value.dump().size();
  }
}

// A scalar is 0 and an empty array 1, the same scale as JSONNesting.
size_t JSONDepth(const json& value) {
  if (!value.is_structured()) {
    return 0;
  }
  size_t deepest = 0;
  for (const json& item : value) {
    deepest = std::max(deepest, JSONDepth(item));
  }
  return deepest + 1;
}

ApiResult<void> CheckDocument(const json& value, const DocumentLimits& limits) {
  if (JSONDepth(value) > limits.max_depth) {
    return std::unexpected(TooDeep(limits));
  }
  if (JSONSize(value) > limits.max_bytes) {
    return std::unexpected(TooLarge(limits));
  }
  return {};
}

// Works on its own copy, so a patch that fails halfway returns no partial result.
ApiResult<json> ApplyJSONPatch(json document, const json& patch, const DocumentLimits& limits) {
  if (!patch.is_array()) {
    return std::unexpected(BadRequest("a JSON patch must be an array of operations"));
  }
  // Upper bounds of the document's size and depth as the operations go: only add, replace, copy
  // and move can raise them, by what they put at their path. What an operation replaces is not
  // taken off, so the running bound may pass the limit by as much again before it fails; the
  // stored result is measured exactly.
  const size_t max_bytes = 2 * limits.max_bytes;
  size_t size = JSONSize(document);
  size_t depth = JSONDepth(document);
  try {
    for (const json& op : patch) {
      if (!op.is_object() || !op.contains("op") || !op.contains("path") || !op["op"].is_string() ||
          !op["path"].is_string()) {
        return std::unexpected(
            MakeError(422, "Invalid", "each JSON patch operation needs \"op\" and \"path\""));
      }
      const std::string& name = op["op"].get_ref<const std::string&>();
      const std::string& path = op["path"].get_ref<const std::string&>();
      // Stays null for other operations and for a missing "value" or "from"; the patch call below
      // then decides.
      const json* added = nullptr;
      if (name == "add" || name == "replace") {
        added = op.contains("value") ? &op["value"] : nullptr;
      } else if ((name == "copy" || name == "move") && op.contains("from") &&
                 op["from"].is_string()) {
        json::json_pointer from(op["from"].get<std::string>());
        // Points into the document itself, so it must be used before the patch below changes that
        // document.
        added = document.contains(from) ? &document.at(from) : nullptr;
      }
      if (added != nullptr) {
        depth = std::max(depth, PointerDepth(path) + JSONDepth(*added));
        // A move takes the value from its old place, so its size isn't counted again, but the new
        // path may lie deeper.
        if (name != "move") {
          // With the default limits, a 1 MiB document repeatedly copied whole into itself is
          // estimated at about 2, 4, then 8 MiB; the third copy exceeds 6 MiB and is refused
          // before it is made.
          size += JSONSize(*added) + path.size();
        }
        if (depth > limits.max_depth) {
          return std::unexpected(TooDeep(limits));
        }
        if (size > max_bytes) {
          return std::unexpected(TooLarge(limits));
        }
      }
      // Applied singly, so the next operation's "from" is looked up in the result so far.
      document.patch_inplace(json::array({op}));
    }
  } catch (const json::exception& e) {
    // Malformed pointers, missing targets and failed "test" operations end up here.
    return std::unexpected(MakeError(422, "Invalid", e.what()));
  }
  if (auto checked = CheckDocument(document, limits); !checked) {
    return std::unexpected(checked.error());
  }
  return document;
}

}  // namespace velmora::tools::local_apiserver
