#pragma once

#include <memory>
#include <nlohmann/json.hpp>
#include <string_view>

#include "tools/local-apiserver/api.h"

namespace velmora::tools::local_apiserver {

// Which answers an Accept header allows: objects or lists reduced to their metadata
// ("application/json;as=PartialObjectMetadata[List];g=meta.k8s.io;v=v1"), and whole objects.
struct AcceptedForms {
  bool metadata_object = false;
  bool metadata_list = false;
  bool whole = true;  // a media range without "as=" (or no Accept at all)
};
AcceptedForms ParseAccept(std::string_view accept);

// The metadata of an object as PartialObjectMetadata; a Status passes unchanged.
nlohmann::json PartialObject(const nlohmann::json& object);
// A list as PartialObjectMetadataList, its items reduced to their metadata.
nlohmann::json PartialList(const nlohmann::json& list);
// Reduces the body of a successful answer (object or list) to metadata; errors pass unchanged.
ApiResponse ReducedToMetadata(ApiResponse response, bool list);

}  // namespace velmora::tools::local_apiserver
