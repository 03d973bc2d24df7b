#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "tools/local-apiserver/resource.h"

namespace velmora::tools::local_apiserver {

// The OpenAPI documents of the served resources, built from the resource table and each
// definition's schema: every path and verb with its query parameters (fieldValidation, dryRun,
// fieldManager, force, the list options) and the "x-kubernetes-group-version-kind" that clients
// look for.

// The v3 index: {"paths": {"api/v1": {"serverRelativeURL": "/openapi/v3/api/v1?hash=..."}}}.
nlohmann::json OpenAPIV3Index(const std::vector<Resource>& resources);
// The v3 document of one group/version ("" for the core group); null when nothing is served
// there.
nlohmann::json OpenAPIV3(const std::vector<Resource>& resources, const std::string& group,
                         const std::string& version, const std::string& git_version);
// The v2 document of everything served, in its JSON form.
nlohmann::json OpenAPIV2(const std::vector<Resource>& resources, const std::string& git_version);

}  // namespace velmora::tools::local_apiserver
