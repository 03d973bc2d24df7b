/*
 * Registers this version's kinds with a scheme, which can then create typed objects from a group,
 * version and kind name. The name and the C++ type are paired by hand on each line, so a new kind
 * needs a line for its record and another for its list.
 */
#include "api/velmora/v2/register.h"

#include <string>

#include "api/velmora/v2/cleanup_policy.h"
#include "api/velmora/v2/global_context_entry.h"
#include "api/velmora/v2/policy_exception.h"
#include "api/velmora/v2/update_request.h"

namespace velmora::api::velmora::v2 {

Error AddToScheme(platform::apimachinery::Scheme& scheme) {
  const platform::apimachinery::GroupVersion gv{std::string(kGroupName), std::string(kVersion)};
  // The registration test expects these ten names first and in this order, so the common kinds are
  // added after them.
  scheme.AddKnownType<CleanupPolicy>(gv, "CleanupPolicy");
  scheme.AddKnownType<CleanupPolicyList>(gv, "CleanupPolicyList");
  scheme.AddKnownType<ClusterCleanupPolicy>(gv, "ClusterCleanupPolicy");
  scheme.AddKnownType<ClusterCleanupPolicyList>(gv, "ClusterCleanupPolicyList");
  scheme.AddKnownType<GlobalContextEntry>(gv, "GlobalContextEntry");
  scheme.AddKnownType<GlobalContextEntryList>(gv, "GlobalContextEntryList");
  scheme.AddKnownType<PolicyException>(gv, "PolicyException");
  scheme.AddKnownType<PolicyExceptionList>(gv, "PolicyExceptionList");
  scheme.AddKnownType<UpdateRequest>(gv, "UpdateRequest");
  scheme.AddKnownType<UpdateRequestList>(gv, "UpdateRequestList");
  platform::apimachinery::AddToGroupVersion(scheme, gv);
  // None of the calls above hands back an error, so this is always the empty Error, which tests as
  // false.
  return {};
}

Error Install(platform::apimachinery::Scheme& scheme) { return AddToScheme(scheme); }

}  // namespace velmora::api::velmora::v2
