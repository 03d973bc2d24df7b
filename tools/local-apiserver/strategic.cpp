/*
 * Walks a patch and its target together: StrategicMerge hands the patch to MergeMap, which calls
 * itself for nested maps and plain values and MergeList for arrays, while MergeList goes back to
 * MergeMap for items matched by key. The schema pointer descends alongside the data and may be
 * null, in which case lists are replaced. A null result from MergeMap tells its caller to drop the
 * key, and an error at any depth ends the whole merge.
 */
#include "tools/local-apiserver/strategic.h"

#include <fmt/core.h>

#include <algorithm>

#include "tools/local-apiserver/schema.h"

namespace velmora::tools::local_apiserver {

using nlohmann::json;

namespace {

constexpr std::string_view kDeleteFromPrimitiveList = "$deleteFromPrimitiveList/";

// The directives of one map, taken out of it.
json Strip(const json& patch) {
  json out = json::object();
  for (const auto& [key, value] : patch.items()) {
    if (!key.starts_with("$")) {
      out[key] = value;
    }
  }
  return out;
}

// Looks for "merge" inside the text instead of comparing for equality, so a combined strategy such
// as "merge,retainKeys" counts too. A null schema means no merging.
bool MergeStrategy(const json* schema) {
  return schema != nullptr &&
         schema->value("x-kubernetes-patch-strategy", "").find("merge") != std::string::npos;
}

ApiResult<json> MergeMap(json target, const json& patch, const json* schema);

ApiResult<json> MergeList(const json& target, const json& patch, const json* schema) {
  if (!MergeStrategy(schema) || !target.is_array()) {
    return patch;
  }
  const json* items = ChildSchema(schema, "[]");
  std::string key = schema->value("x-kubernetes-patch-merge-key", "");
  json out = target;
  for (const json& item : patch) {
    if (key.empty() || !item.is_object()) {
      // Without a merge key, or for a plain value, the list acts as a set: [a, b] patched with [b,
      // c] gives [a, b, c].
      if (std::find(out.begin(), out.end(), item) == out.end()) {
        out.push_back(item);
      }
      continue;
    }
    if (!item.contains(key)) {
      return std::unexpected(BadRequest(
          fmt::format("map: {} does not contain declared merge key: {}", item.dump(), key)));
    }
    // The contains test must come before have[key], because operator[] on a const json requires
    // the key to exist.
    auto same = std::find_if(out.begin(), out.end(), [&](const json& have) {
      return have.is_object() && have.contains(key) && have[key] == item[key];
    });
    if (item.value("$patch", "") == "delete") {
      if (same != out.end()) {
        out.erase(same);
      }
      continue;
    }
    if (same == out.end()) {
      // Merging into an empty object, instead of pushing the item as it is, keeps directives and
      // null fields out of the stored list.
      auto merged = MergeMap(json::object(), item, items);
      if (!merged) {
        return merged;
      }
      out.push_back(std::move(*merged));
      continue;
    }
    // The matched item keeps its position in the list and the fields that the patch leaves out.
    auto merged = MergeMap(*same, item, items);
    if (!merged) {
      return merged;
    }
    *same = std::move(*merged);
  }
  return out;
}

ApiResult<json> MergeMap(json target, const json& patch, const json* schema) {
  if (!patch.is_object()) {
    return patch;
  }
  std::string directive = patch.value("$patch", "");
  if (directive == "replace") {
    return Strip(patch);
  }
  if (directive == "delete") {
    return json(nullptr);
  }
  if (!directive.empty()) {
    return std::unexpected(BadRequest(fmt::format("unknown patch type: {}", directive)));
  }
  if (!target.is_object()) {
    target = json::object();
  }
  // Runs before the patch's own keys are merged, so with target {a, b} and keep list [b, c], a is
  // dropped, b is merged and c can still be added below.
  if (patch.contains("$retainKeys") && patch["$retainKeys"].is_array()) {
    const json& keep = patch["$retainKeys"];
    for (auto it = target.begin(); it != target.end();) {
      it = std::find(keep.begin(), keep.end(), it.key()) == keep.end() ? target.erase(it)
                                                                       : std::next(it);
    }
  }
  for (const auto& [key, value] : patch.items()) {
    // Keys are visited in sorted order and "$" sorts before letters, so these removals happen
    // before the same field's list is merged: [a, b] with a removed and [c] merged gives [b, c].
    if (key.starts_with(kDeleteFromPrimitiveList)) {
      std::string field = key.substr(kDeleteFromPrimitiveList.size());
      if (target.contains(field) && target[field].is_array() && value.is_array()) {
        json& list = target[field];
        for (auto it = list.begin(); it != list.end();) {
          it = std::find(value.begin(), value.end(), *it) != value.end() ? list.erase(it)
                                                                         : std::next(it);
        }
      }
      continue;
    }
    if (key.starts_with("$")) {
      continue;
    }
    if (value.is_null()) {
      target.erase(key);
      continue;
    }
    const json* child = ChildSchema(schema, key);
    // An absent key is passed on as null, which MergeMap turns into an empty object when the patch
    // value is a map.
    ApiResult<json> merged = value.is_array() ? MergeList(target.value(key, json()), value, child)
                                              : MergeMap(target.value(key, json()), value, child);
    if (!merged) {
      return merged;
    }
    if (merged->is_null()) {
      target.erase(key);
    } else {
      target[key] = std::move(*merged);
    }
  }
  return target;
}

}  // namespace

ApiResult<json> StrategicMerge(json target, const json& patch, const json* schema) {
  if (!patch.is_object()) {
    return std::unexpected(BadRequest("a strategic merge patch must be a JSON object"));
  }
  auto merged = MergeMap(std::move(target), patch, schema);
  // A top-level "$patch: delete" makes MergeMap return null, which has no parent key to be erased
  // from, so it is refused here.
  if (merged && !merged->is_object()) {
    return std::unexpected(BadRequest("a strategic merge patch cannot delete the whole object"));
  }
  return merged;
}

}  // namespace velmora::tools::local_apiserver
