#pragma once

#include <vector>

#include "velmora-json/pkg/engine/template/caller.h"

namespace velmora::velmora_json::pkg::engine::template_ {

// The 41 default functions of the community edition, in its order. Those it shares with the
// standard language use the standard handlers.
std::vector<FunctionEntry> DefaultFunctions();

}  // namespace velmora::velmora_json::pkg::engine::template_
