#pragma once

// The controls of the pod security standards, by the names policies use for them, and the checks
// that implement each control.

#include <string>
#include <unordered_map>
#include <vector>

namespace velmora::pkg::pss::utils {

using ControlToCheckIDs = std::unordered_map<std::string, std::vector<std::string>>;
using CheckIDToControl = std::unordered_map<std::string, std::string>;

// The 15 control names with the identifiers of their checks; read-only. One registered check
// ("hostProbesAndHostLifecycle") belongs to no control.
const ControlToCheckIDs& PSSControlsToCheckIDs();

// The reverse table, from check identifier to control name, built on the first call; every call
// returns that same table.
const CheckIDToControl& PSSCheckIDToControlName();

// Builds a new reverse table from PSSControlsToCheckIDs.
CheckIDToControl initPSSControlNameToIdsMapping();

}  // namespace velmora::pkg::pss::utils
