#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "tools/local-apiserver/status.h"

namespace velmora::tools::local_apiserver {

// Field ownership in metadata.managedFields, kept simple: one entry per manager, operation
// ("Apply" or "Update") and subresource, listing the leaf fields it set in the FieldsV1 form
// ({"f:data": {"f:key": {}}}). Lists are owned whole; maps field by field.

struct Manager {
  std::string name;
  std::string api_version;
  std::string subresource;  // "" or "status"
};

// After a create, update or patch by `manager`: it owns what it changed, and nobody owns what is
// gone. Returns `after` with its managedFields set.
nlohmann::json RecordUpdate(const nlohmann::json& before, nlohmann::json after,
                            const Manager& manager);

// A server-side apply of `applied` (the manager's whole intent) over `current` (null when absent):
// fields the manager applied before and leaves out now are removed unless another manager owns
// them. A field another manager owns with a different value is a conflict (409) unless `force`,
// which takes it over. `gr` and `name` name the object in the conflict Status.
ApiResult<nlohmann::json> ApplyIntent(const nlohmann::json& current, const nlohmann::json& applied,
                                      const Manager& manager, bool force, const GroupResource& gr,
                                      const std::string& name);

}  // namespace velmora::tools::local_apiserver
