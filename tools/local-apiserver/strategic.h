#pragma once

#include <nlohmann/json.hpp>

#include "tools/local-apiserver/status.h"

namespace velmora::tools::local_apiserver {

// A strategic merge patch over `target`, guided by the kind's schema (see schema.h): maps merge
// as in a merge patch; a list whose schema names "x-kubernetes-patch-strategy: merge" merges by
// its "x-kubernetes-patch-merge-key" (items by key, "$patch: delete" removes one) or, for a list
// of plain values, as a set; every other list is replaced. "$patch: replace|delete" on a map,
// "$retainKeys" and "$deleteFromPrimitiveList/<field>" are honoured; "$setElementOrder/<field>"
// is accepted and ignored.
ApiResult<nlohmann::json> StrategicMerge(nlohmann::json target, const nlohmann::json& patch,
                                         const nlohmann::json* schema);

}  // namespace velmora::tools::local_apiserver
