/*
 * Compiles the shared policy body for the v1 rule and holds the two checks of the pod-controllers
 * annotation. Those checks read the value differently: the validation compares it exactly, the
 * presence query ignores case.
 */
#include "api/velmora/v1/spec.h"

#include <algorithm>
#include <cctype>

#include "api/velmora/v1/spec_impl.h"

namespace velmora::api::velmora::v1 {

constexpr auto JSONFields(const WebhookConfiguration*) {
  using R = WebhookConfiguration;
  using platform::jsonform::Omit;
  return std::tuple{Omit("failurePolicy", &R::failure_policy),
                    Omit("timeoutSeconds", &R::timeout_seconds),
                    Omit("matchConditions", &R::match_conditions)};
}

// These match the extern template declarations in spec.h, which keep including sources from
// instantiating the templates themselves; without them those sources would fail to link.
template struct BasicSpec<Rule>;
template Findings ValidatePolicy<Rule>(const platform::apimachinery::ObjectMeta&,
                                       const BasicSpec<Rule>&, bool, const ClusterResources&);

FieldErrorList ValidateAutogenAnnotation(const FieldPath& path,
                                         const std::map<std::string, std::string>& annotations) {
  FieldErrorList errs;
  auto it = annotations.find(std::string(kPodControllersAnnotation));
  // Only the exact value is refused: All passes.
  if (it != annotations.end() && it->second == "all") {
    errs.push_back(platform::apimachinery::FieldForbidden(
        path,
        "Autogen annotation does not support 'all' anymore, remove the annotation or set it "
        "to a valid value"));
  }
  return errs;
}

bool HasAutoGenAnnotation(const platform::apimachinery::ObjectMeta& metadata) {
  auto it = metadata.annotations.find(std::string(kPodControllersAnnotation));
  // Absence means false, but an empty value counts as present and gives true.
  if (it == metadata.annotations.end()) {
    return false;
  }
  std::string lower = it->second;
  // Going through unsigned char matters, as tolower is undefined for negative char values. None
  // becomes none and gives false.
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return lower != "none";
}

}  // namespace velmora::api::velmora::v1

namespace velmora::platform::jsonform {
VELMORA_JSONFORM_DEFINE(::velmora::api::velmora::v1::WebhookConfiguration)
VELMORA_JSONFORM_DEFINE(::velmora::api::velmora::v1::Spec)
}  // namespace velmora::platform::jsonform
