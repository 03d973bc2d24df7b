/*
 * Gives ephemeral reports their JSON form and registers their kinds with a scheme. The field lists
 * come before the codec definitions that use them, and the summary and results are nested under
 * "spec" through the spec's own list.
 */
#include "api/reports/v1/types.h"

namespace velmora::api::reports::v1 {

using platform::jsonform::Always, platform::jsonform::Inline, platform::jsonform::Omit;

constexpr auto JSONFields(const EphemeralReportSpec*) {
  using R = EphemeralReportSpec;
  // An owner with nothing set is still written, with empty strings for its apiVersion, kind, name
  // and uid, whereas empty results leave no key.
  return std::tuple{Always("owner", &R::owner), Always("summary", &R::summary),
                    Omit("results", &R::results)};
}

template <class Tag>
constexpr auto JSONFields(const BasicEphemeralReport<Tag>*) {
  using R = BasicEphemeralReport<Tag>;
  return std::tuple{Inline(&R::type_meta), Always("metadata", &R::metadata),
                    Always("spec", &R::spec)};
}

}  // namespace velmora::api::reports::v1

namespace velmora::platform::jsonform {
// The names start at the global namespace because the macro is used inside the jsonform namespace.
VELMORA_JSONFORM_DEFINE(::velmora::api::reports::v1::EphemeralReportSpec)
VELMORA_JSONFORM_DEFINE(::velmora::api::reports::v1::EphemeralReport)
VELMORA_JSONFORM_DEFINE(::velmora::api::reports::v1::ClusterEphemeralReport)
VELMORA_JSONFORM_DEFINE(::velmora::api::reports::v1::EphemeralReportList)
VELMORA_JSONFORM_DEFINE(::velmora::api::reports::v1::ClusterEphemeralReportList)
}  // namespace velmora::platform::jsonform

namespace velmora::api::reports::v1 {

Error AddToScheme(platform::apimachinery::Scheme& scheme) {
  const platform::apimachinery::GroupVersion gv{std::string(kGroupName), std::string(kVersion)};
  scheme.AddKnownType<ClusterEphemeralReport>(gv, "ClusterEphemeralReport");
  scheme.AddKnownType<ClusterEphemeralReportList>(gv, "ClusterEphemeralReportList");
  scheme.AddKnownType<EphemeralReport>(gv, "EphemeralReport");
  scheme.AddKnownType<EphemeralReportList>(gv, "EphemeralReportList");
  // Adds the shared kinds after the four report kinds, under the same group and version.
  platform::apimachinery::AddToGroupVersion(scheme, gv);
  return {};
}

Error Install(platform::apimachinery::Scheme& scheme) { return AddToScheme(scheme); }

}  // namespace velmora::api::reports::v1
