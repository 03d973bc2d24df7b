#pragma once

#include <cstdint>

namespace velmora::pod_security_admission::api {

// A version of the pod security standards, as the minimum version of a check variant. The
// all-zero value is the zero version.
struct Version {
  int64_t major = 0;
  int64_t minor = 0;
  bool latest = false;

  bool operator==(const Version&) const = default;
};

// 1.minor, the form of every version in the check catalogue.
constexpr Version MajorMinorVersion(int64_t major, int64_t minor) { return {major, minor, false}; }

}  // namespace velmora::pod_security_admission::api
