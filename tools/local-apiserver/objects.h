#pragma once

// What the read and write paths of the API share: answers, parameters and the checks of an
// object a client sends.
#include <nlohmann/json.hpp>
#include <string>

#include "tools/local-apiserver/api.h"

namespace velmora::tools::local_apiserver {

std::string Param(const ApiRequest& req, const std::string& key);
bool TrueParam(const ApiRequest& req, const std::string& key);

ApiResponse Reply(int status, const nlohmann::json& body);
ApiResponse ReplyError(const ApiError& err);

// The object as a client of this group/version sees it.
nlohmann::json Present(const Resource& res, nlohmann::json object);

// Checks what a client sent as a whole object for this resource and namespace, and fills in
// apiVersion, kind and the namespace.
ApiResult<nlohmann::json> CheckObject(const Resource& res, const std::string& ns,
                                      nlohmann::json object);
ApiResult<std::string> CheckName(const Resource& res, const std::string& name);

// The labelSelector and fieldSelector of a request.
ApiResult<std::pair<LabelSelector, FieldSelector>> Selectors(const ApiRequest& req);

// Five characters for generateName.
std::string RandomSuffix();

}  // namespace velmora::tools::local_apiserver
