#pragma once

#include <string_view>

#include "api/velmora/v2beta1/global_context_entry.h"
#include "platform/apimachinery/scheme.h"
#include "platform/base/result.h"
#include "platform/jsonform/jsonform.h"

namespace velmora::api::velmora::v2alpha1 {

inline constexpr std::string_view kGroupName = "velmora.io";
inline constexpr std::string_view kVersion = "v2alpha1";

// The records of this version are those of v2beta1, the deprecated ready flag included.
using v2beta1::ExternalAPICall;
using v2beta1::GlobalContextEntryProjection;
using v2beta1::GlobalContextEntrySpec;
using v2beta1::GlobalContextEntryStatus;
using v2beta1::KubernetesResource;

struct GlobalContextEntryVersion {};

using GlobalContextEntry =
    v2beta1::BasicGlobalContextEntry<GlobalContextEntryStatus, GlobalContextEntryVersion>;
using GlobalContextEntryList = platform::apimachinery::List<GlobalContextEntry>;

// Registers GlobalContextEntry and GlobalContextEntryList, then the common kinds.
Error AddToScheme(platform::apimachinery::Scheme& scheme);
// The same registration under its second name.
Error Install(platform::apimachinery::Scheme& scheme);

}  // namespace velmora::api::velmora::v2alpha1

namespace velmora::platform::jsonform {
VELMORA_JSONFORM_DECLARE(::velmora::api::velmora::v2alpha1::GlobalContextEntry)
VELMORA_JSONFORM_DECLARE(::velmora::api::velmora::v2alpha1::GlobalContextEntryList)
}  // namespace velmora::platform::jsonform
