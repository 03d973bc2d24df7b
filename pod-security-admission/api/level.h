#pragma once

#include <string>
#include <string_view>

namespace velmora::pod_security_admission::api {

// A level of the pod security standards. Kept as its text so that records holding one read and
// write it as the plain JSON string the cluster uses.
using Level = std::string;

inline constexpr std::string_view kLevelPrivileged = "privileged";
inline constexpr std::string_view kLevelBaseline = "baseline";
inline constexpr std::string_view kLevelRestricted = "restricted";

// True for exactly "privileged", "baseline" and "restricted" (case counts, nothing is trimmed).
bool Valid(std::string_view level);

}  // namespace velmora::pod_security_admission::api
