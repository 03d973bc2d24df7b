#pragma once

#include <string>
#include <vector>

#include "tools/local-apiserver/api.h"
#include "tools/local-apiserver/managed.h"

namespace velmora::tools::local_apiserver {

// The write verbs of one request on one resource: create, update, the four kinds of patch
// (server-side apply among them), delete and deletecollection, on the resource or its status.
// Every one honours dryRun=All, fieldValidation and fieldManager; a resource with a status
// subresource keeps its status out of main writes and everything else out of status writes.
class Writer {
 public:
  // `subresource` is "" or "status".
  Writer(Store& store, const ApiConfig& config, const ApiRequest& req, Resource res, std::string ns,
         std::string subresource);

  ApiResponse Create();
  ApiResponse Update(const std::string& name);
  ApiResponse Patch(const std::string& name);
  ApiResponse Delete(const std::string& name);
  ApiResponse DeleteCollection();

 private:
  // Reads dryRun, fieldValidation and fieldManager; an error for a value the server does not
  // know.
  ApiResult<void> ReadParams();
  ApiResponse Finish(int status, const ApiResult<nlohmann::json>& result);
  // Warnings, or the Strict failure, for fields the schema does not declare.
  ApiResult<void> Validate(const nlohmann::json& object);
  // What a write of `next` over `current` may change: status only, or everything but status.
  nlohmann::json Scope(const nlohmann::json& current, nlohmann::json next) const;
  // A new object's server-side fields.
  ApiResult<nlohmann::json> PrepareNew(nlohmann::json object);
  ApiResponse Apply(const std::string& name);

  Store& store_;
  const ApiConfig& config_;
  const ApiRequest& req_;
  const Resource res_;
  const std::string ns_;
  const std::string subresource_;
  bool dry_run_ = false;
  std::string validation_;
  Manager manager_;
  std::vector<std::string> warnings_;
};

}  // namespace velmora::tools::local_apiserver
