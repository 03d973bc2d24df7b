/*
 * Gives pod security blocks their JSON form and checks each exclusion for fields that do not fit
 * together. Validation looks up the control name in the container level and pod level lists to
 * decide whether images are required or forbidden, then checks that restrictedField and values
 * come as a pair.
 */
#include "api/velmora/v1/pod_security.h"

#include <algorithm>

namespace velmora::api::velmora::v1 {

using platform::jsonform::Always, platform::jsonform::Omit;

constexpr auto JSONFields(const PodSecurityStandard*) {
  using R = PodSecurityStandard;
  return std::tuple{Always("controlName", &R::control_name), Omit("images", &R::images),
                    Omit("restrictedField", &R::restricted_field), Omit("values", &R::values)};
}

constexpr auto JSONFields(const PodSecurity*) {
  using R = PodSecurity;
  return std::tuple{Omit("level", &R::level), Omit("version", &R::version),
                    Omit("exclude", &R::exclude)};
}

namespace {
// N is deduced, so lists of different lengths can share this search. Names must match exactly,
// including case.
template <size_t N>
bool In(const std::array<std::string_view, N>& list, std::string_view name) {
  return std::find(list.begin(), list.end(), name) != list.end();
}
}  // namespace

platform::apimachinery::FieldErrorList PodSecurityStandard::Validate(
    const platform::apimachinery::FieldPath& path) const {
  using platform::apimachinery::FieldForbidden, platform::apimachinery::FieldInvalid;
  platform::apimachinery::FieldErrorList errs;
  // A container level control needs images and a pod level one must have none. A name in neither
  // list gets no images check. The error is placed on controlName, whose value decides the rule.
  if (In(kContainerLevelControls, control_name) && images.empty()) {
    errs.push_back(
        FieldInvalid(path.Child("controlName"), control_name,
                     "exclude.images must be specified for the container level control"));
  } else if (In(kPodLevelControls, control_name) && !images.empty()) {
    errs.push_back(FieldInvalid(path.Child("controlName"), control_name,
                                "exclude.images must not be specified for the pod level control"));
  }
  // The error names the absent half of the pair: a restrictedField without values is reported at
  // `values`, and the reverse case below at `restrictedField`. At most one of the two can apply,
  // so the method returns no more than two errors.
  if (!restricted_field.empty() && values.empty()) {
    errs.push_back(FieldForbidden(path.Child("values"), "values is required"));
  }
  if (restricted_field.empty() && !values.empty()) {
    errs.push_back(FieldForbidden(path.Child("restrictedField"), "restrictedField is required"));
  }
  return errs;
}

}  // namespace velmora::api::velmora::v1

namespace velmora::platform::jsonform {
VELMORA_JSONFORM_DEFINE(::velmora::api::velmora::v1::PodSecurityStandard)
VELMORA_JSONFORM_DEFINE(::velmora::api::velmora::v1::PodSecurity)
}  // namespace velmora::platform::jsonform
