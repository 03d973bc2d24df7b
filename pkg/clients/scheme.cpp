/*
 * Fills the scheme that tells a client which kinds exist in each group/version. An accessor name
 * is first matched to a typed registration; failing that, the kinds are read from the rows of the
 * clientset table. The shared scheme is built once, by running the registrations in a fixed order
 * after the core metadata kinds, and is handed out as a const reference.
 */
#include "pkg/clients/scheme.h"

#include <fmt/core.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "api/policies.velmora.io/v1beta1/kinds.h"
#include "api/policyreport/v1alpha2/types.h"
#include "api/reports/v1/types.h"
#include "api/velmora/v1/policy.h"
#include "api/velmora/v2/register.h"
#include "api/velmora/v2alpha1/global_context_entry.h"
#include "api/velmora/v2beta1/policy.h"
#include "pkg/clients/tables.h"

namespace velmora::pkg::clients {

void AddMetaKinds(Scheme& scheme, std::string_view group, std::string_view version) {
  platform::apimachinery::AddToGroupVersion(scheme, {std::string(group), std::string(version)});
}

namespace {

// The group/versions whose kinds have typed records register those, so the scheme creates them.
AddToSchemeFunc TypedAddToScheme(std::string_view group_accessor) {
  if (group_accessor == "VelmoraV1") {
    return api::velmora::v1::AddToScheme;
  }
  if (group_accessor == "VelmoraV2") {
    return api::velmora::v2::AddToScheme;
  }
  if (group_accessor == "VelmoraV2alpha1") {
    return api::velmora::v2alpha1::AddToScheme;
  }
  if (group_accessor == "VelmoraV2beta1") {
    return api::velmora::v2beta1::AddToScheme;
  }
  if (group_accessor == "PoliciesV1beta1") {
    return api::policies_velmora_io::v1beta1::AddToScheme;
  }
  if (group_accessor == "Wgpolicyk8sV1alpha2") {
    return api::policyreport::v1alpha2::AddToScheme;
  }
  if (group_accessor == "ReportsV1") {
    return api::reports::v1::AddToScheme;
  }
  // The null result becomes an empty function, which tests false in EngineAddToScheme and sends it
  // on to the table.
  return nullptr;
}

}  // namespace

AddToSchemeFunc EngineAddToScheme(std::string_view group_accessor) {
  if (AddToSchemeFunc typed = TypedAddToScheme(group_accessor)) {
    return typed;
  }
  // The closure holds only a view of the accessor, so the text behind it must outlive the returned
  // function. The names in EngineRegistrationOrder are string literals and meet this.
  return [group_accessor](Scheme& scheme) -> Error {
    for (const GroupRow& group : VelmoraTable().groups) {
      if (group.accessor != group_accessor) {
        continue;
      }
      for (const ResourceRow& row : group.resources) {
        scheme.AddKnownType(group.group, group.version, row.kind);
        // A row of kind "Example" would also register "ExampleList", the kind its list responses
        // carry.
        scheme.AddKnownType(group.group, group.version, fmt::format("{}List", row.kind));
      }
      AddMetaKinds(scheme, group.group, group.version);
      return {};
    }
    // An unknown accessor is reported when the registration runs, not when it is made.
    return Error::Format("no group/version {} to register", group_accessor);
  };
}

const std::vector<std::string_view>& EngineRegistrationOrder() {
  static const std::vector<std::string_view> order = {
      "VelmoraV1",       "VelmoraV2",           "VelmoraV2alpha1", "VelmoraV2beta1",
      "PoliciesV1beta1", "Wgpolicyk8sV1alpha2", "ReportsV1",
  };
  return order;
}

Error AddAllToScheme(Scheme& scheme, const std::vector<AddToSchemeFunc>& registrations) {
  for (const AddToSchemeFunc& add : registrations) {
    // Kinds added before the failure stay in the scheme, so after an error the caller holds a
    // partly filled one.
    if (Error err = add(scheme); err) {
      return err;
    }
  }
  return {};
}

const Scheme& ClientsetScheme() {
  // Initialization of a local static runs once even if several threads arrive together; the others
  // wait until the scheme is complete.
  static const Scheme scheme = [] {
    Scheme s;
    AddMetaKinds(s, "", "v1");
    std::vector<AddToSchemeFunc> registrations;
    for (std::string_view accessor : EngineRegistrationOrder()) {
      registrations.push_back(EngineAddToScheme(accessor));
    }
    if (Error err = AddAllToScheme(s, registrations); err) {
      // The message is written straight to stderr because abort ends the process without running
      // destructors or exit handlers.
      std::fprintf(stderr, "%s\n", err.message().c_str());
      std::abort();
    }
    return s;
  }();
  return scheme;
}

}  // namespace velmora::pkg::clients
