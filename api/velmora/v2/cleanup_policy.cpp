/*
 * Describes the JSON form of the clean-up policies with one field table that serves both the
 * namespaced and the cluster-wide kind, then defines the JSON support for the two kinds and their
 * lists.
 */
#include "api/velmora/v2/cleanup_policy.h"

namespace velmora::api::velmora::v2 {

// The pointer parameter has no name because it is never read; its type alone selects this table.
template <class Tag>
constexpr auto JSONFields(const BasicCleanupPolicy<Tag>*) {
  using R = BasicCleanupPolicy<Tag>;
  using platform::jsonform::Always, platform::jsonform::Inline;
  // Inline puts the keys of the type metadata beside "metadata" instead of under a key of their
  // own. An unset status is still written, as "status":{"lastExecutionTime":null}.
  return std::tuple{Inline(&R::type_meta), Always("metadata", &R::metadata),
                    Always("spec", &R::spec), Always("status", &R::status)};
}

}  // namespace velmora::api::velmora::v2

namespace velmora::platform::jsonform {
VELMORA_JSONFORM_DEFINE(::velmora::api::velmora::v2::CleanupPolicy)
VELMORA_JSONFORM_DEFINE(::velmora::api::velmora::v2::ClusterCleanupPolicy)
VELMORA_JSONFORM_DEFINE(::velmora::api::velmora::v2::CleanupPolicyList)
VELMORA_JSONFORM_DEFINE(::velmora::api::velmora::v2::ClusterCleanupPolicyList)
}  // namespace velmora::platform::jsonform
