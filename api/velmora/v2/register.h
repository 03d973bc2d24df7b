#pragma once

#include <string_view>

#include "platform/apimachinery/scheme.h"
#include "platform/base/result.h"

namespace velmora::api::velmora::v2 {

inline constexpr std::string_view kGroupName = "velmora.io";
inline constexpr std::string_view kVersion = "v2";

// Registers CleanupPolicy, ClusterCleanupPolicy, GlobalContextEntry, PolicyException and
// UpdateRequest, each followed by its list kind, then the common kinds of the group/version.
Error AddToScheme(platform::apimachinery::Scheme& scheme);
// The same registration under its second name.
Error Install(platform::apimachinery::Scheme& scheme);

}  // namespace velmora::api::velmora::v2
