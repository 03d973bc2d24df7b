/*
 * Builds this version's global context entry by giving the v2beta1 template a status type of its
 * own, while the spec records are reused as they are. Readiness is held only in the condition
 * list: SetReady records it there and IsReady reads it back, so there is no second value to keep
 * in step. The refresh time is separate and changes only when it is updated itself.
 */
#pragma once

#include <string>

#include "api/velmora/v2beta1/global_context_entry.h"
#include "platform/apimachinery/time.h"
#include "platform/jsonform/jsonform.h"

namespace velmora::api::velmora::v2 {

using v2beta1::ExternalAPICall;
using v2beta1::GlobalContextEntryProjection;
using v2beta1::GlobalContextEntrySpec;
using v2beta1::KubernetesResource;

// The status of this version: no deprecated ready flag.
struct GlobalContextEntryStatus {
  v2beta1::StatusConditions conditions;
  platform::apimachinery::Time last_refresh_time;  // "lastRefreshTime", always written

  // The default time is taken afresh at each call; passing a fixed one makes the recorded
  // transition time predictable. The refresh time is left as it was.
  void SetReady(bool is_ready, std::string message,
                platform::apimachinery::Time now = platform::apimachinery::Time::Now()) {
    v2beta1::SetReadyCondition(conditions, is_ready, std::move(message), now);
  }
  bool IsReady() const { return v2beta1::IsReadyCondition(conditions); }
  void UpdateRefreshTime(platform::apimachinery::Time now = platform::apimachinery::Time::Now()) {
    last_refresh_time = now;
  }

  bool operator==(const GlobalContextEntryStatus&) const = default;
};

// Holds no data; it serves only as the version argument of the entry template below.
struct GlobalContextEntryVersion {};

using GlobalContextEntry =
    v2beta1::BasicGlobalContextEntry<GlobalContextEntryStatus, GlobalContextEntryVersion>;
using GlobalContextEntryList = platform::apimachinery::List<GlobalContextEntry>;

}  // namespace velmora::api::velmora::v2

namespace velmora::platform::jsonform {
VELMORA_JSONFORM_DECLARE(::velmora::api::velmora::v2::GlobalContextEntryStatus)
VELMORA_JSONFORM_DECLARE(::velmora::api::velmora::v2::GlobalContextEntry)
VELMORA_JSONFORM_DECLARE(::velmora::api::velmora::v2::GlobalContextEntryList)
}  // namespace velmora::platform::jsonform
