#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace velmora::pkg::autogen::v1::internal {

// The group/version/kind of a pod controller or of Pod ("Deployment" → "apps/v1/Deployment");
// any other kind unchanged.
std::string KindWithGroupVersion(std::string_view kind);

// Each kind of the list through KindWithGroupVersion, in order.
std::vector<std::string> KindsWithGroupVersion(const std::vector<std::string>& kinds);

}  // namespace velmora::pkg::autogen::v1::internal
