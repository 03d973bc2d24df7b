#include "pkg/engine/api/engine_response.h"

namespace velmora::pkg::engine::api {

nlohmann::json ToJSON(const PatchOperation& operation) {
  nlohmann::json out{{"op", operation.op}, {"path", operation.path}};
  if (operation.value) {
    out["value"] = *operation.value;
  } else if (operation.op == "add" || operation.op == "replace") {
    out["value"] = nullptr;
  }
  return out;
}

nlohmann::json ToJSON(const std::vector<PatchOperation>& patch) {
  nlohmann::json out = nlohmann::json::array();
  for (const PatchOperation& operation : patch) {
    out.push_back(ToJSON(operation));
  }
  return out;
}

std::vector<PatchOperation> EngineResponse::GetPatches() const {
  // A side that holds no object is not a document to diff against: patching towards it would
  // wipe the resource instead of describing a mutation.
  if (!resource.is_object() || !patched_resource.is_object()) {
    return {};
  }
  std::vector<PatchOperation> patch;
  try {
    for (const nlohmann::json& entry : nlohmann::json::diff(resource, patched_resource)) {
      PatchOperation operation{.op = entry.at("op").get<std::string>(),
                               .path = entry.at("path").get<std::string>()};
      if (auto value = entry.find("value"); value != entry.end()) {
        operation.value = *value;
      }
      patch.push_back(std::move(operation));
    }
  } catch (const nlohmann::json::exception&) {
    return {};
  }
  return patch;
}

}  // namespace velmora::pkg::engine::api
