/*
 * Registers the v2alpha1 entry and list kinds with a scheme and defines their JSON conversion;
 * Install only forwards to AddToScheme.
 */
#include "api/velmora/v2alpha1/global_context_entry.h"

#include <string>

namespace velmora::api::velmora::v2alpha1 {

Error AddToScheme(platform::apimachinery::Scheme& scheme) {
  const platform::apimachinery::GroupVersion gv{std::string(kGroupName), std::string(kVersion)};
  scheme.AddKnownType<GlobalContextEntry>(gv, "GlobalContextEntry");
  scheme.AddKnownType<GlobalContextEntryList>(gv, "GlobalContextEntryList");
  platform::apimachinery::AddToGroupVersion(scheme, gv);
  return {};
}

Error Install(platform::apimachinery::Scheme& scheme) { return AddToScheme(scheme); }

}  // namespace velmora::api::velmora::v2alpha1

namespace velmora::platform::jsonform {
// The version tag makes these types distinct from the v2beta1 ones, so they get JSON definitions
// of their own.
VELMORA_JSONFORM_DEFINE(::velmora::api::velmora::v2alpha1::GlobalContextEntry)
VELMORA_JSONFORM_DEFINE(::velmora::api::velmora::v2alpha1::GlobalContextEntryList)
}  // namespace velmora::platform::jsonform
