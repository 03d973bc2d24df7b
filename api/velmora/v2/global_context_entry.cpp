/*
 * Lists the JSON fields of this version's global context status and defines the JSON support for
 * that status, for the entry that holds it and for the entry list.
 */
#include "api/velmora/v2/global_context_entry.h"

namespace velmora::api::velmora::v2 {

constexpr auto JSONFields(const GlobalContextEntryStatus*) {
  using R = GlobalContextEntryStatus;
  using platform::jsonform::Always, platform::jsonform::Omit;
  // An empty condition list leaves no key, but an unset refresh time is written as null, so a
  // fresh status becomes {"lastRefreshTime":null}.
  return std::tuple{Omit("conditions", &R::conditions),
                    Always("lastRefreshTime", &R::last_refresh_time)};
}

}  // namespace velmora::api::velmora::v2

namespace velmora::platform::jsonform {
VELMORA_JSONFORM_DEFINE(::velmora::api::velmora::v2::GlobalContextEntryStatus)
VELMORA_JSONFORM_DEFINE(::velmora::api::velmora::v2::GlobalContextEntry)
VELMORA_JSONFORM_DEFINE(::velmora::api::velmora::v2::GlobalContextEntryList)
}  // namespace velmora::platform::jsonform
