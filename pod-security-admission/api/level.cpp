/*
 * Decides whether a text names a pod security level by comparing it with three constants.
 */
#include "pod-security-admission/api/level.h"

namespace velmora::pod_security_admission::api {

bool Valid(std::string_view level) {
  return level == kLevelPrivileged || level == kLevelBaseline || level == kLevelRestricted;
}

}  // namespace velmora::pod_security_admission::api
