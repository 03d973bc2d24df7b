#pragma once

#include <array>
#include <string>
#include <string_view>

#include "platform/apimachinery/field_errors.h"
#include "platform/jsonform/jsonform.h"
#include "pod-security-admission/api/level.h"

namespace velmora::api::velmora::v1 {

// Controls judged per container: an exclusion must name images.
inline constexpr std::array<std::string_view, 5> kContainerLevelControls = {
    "Capabilities", "Privileged Containers", "Host Ports", "/proc Mount Type",
    "Privilege Escalation"};
// Controls judged per pod: an exclusion must not name images.
inline constexpr std::array<std::string_view, 4> kPodLevelControls = {
    "Host Namespaces", "HostPath Volumes", "Sysctls", "Volume Types"};
// Controls of the restricted level.
inline constexpr std::array<std::string_view, 6> kRestrictedLevelControls = {
    "Volume Types", "Privilege Escalation", "Running as Non-root", "Running as Non-root user",
    "Seccomp",      "Capabilities"};

// One waived control of the pod security standards, for all or for named images, optionally
// narrowed to one restricted field and its values.
struct PodSecurityStandard {
  std::string control_name;  // "controlName", always written
  platform::jsonform::Slice<std::string> images;
  std::string restricted_field;  // "restrictedField"
  platform::jsonform::Slice<std::string> values;

  // The exclusion's findings at its own path: the image scope of the control, then the
  // restricted field and its values.
  platform::apimachinery::FieldErrorList Validate(
      const platform::apimachinery::FieldPath& path) const;

  bool operator==(const PodSecurityStandard&) const = default;
};

// A validate rule's pod security check: the level, the standards' version and the exclusions.
struct PodSecurity {
  pod_security_admission::api::Level level;
  std::string version;
  platform::jsonform::Slice<PodSecurityStandard> exclude;

  bool operator==(const PodSecurity&) const = default;
};

}  // namespace velmora::api::velmora::v1

namespace velmora::platform::jsonform {
VELMORA_JSONFORM_DECLARE(::velmora::api::velmora::v1::PodSecurityStandard)
VELMORA_JSONFORM_DECLARE(::velmora::api::velmora::v1::PodSecurity)
}  // namespace velmora::platform::jsonform
