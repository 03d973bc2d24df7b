/*
 * Registers the policy kind and its list in a Scheme under the names held by SchemeGroupVersion,
 * then adds the common kinds of that group and version. AddToScheme and Install both run the
 * builder of GetSchemeBuilder, whose list holds addKnownTypes alone.
 */
#include "velmora-json/pkg/apis/policy/v1alpha1/types.h"

namespace velmora::velmora_json::pkg::apis::policy::v1alpha1 {
namespace {

using platform::apimachinery::GroupVersion;
using platform::apimachinery::Scheme;

Error addKnownTypes(Scheme& scheme) {
  const GroupVersion gv{std::string(SchemeGroupVersion::kGroup),
                        std::string(SchemeGroupVersion::kVersion)};
  scheme.AddKnownType<ValidatingPolicy>(gv, "ValidatingPolicy");
  scheme.AddKnownType<ValidatingPolicyList>(gv, "ValidatingPolicyList");
  platform::apimachinery::AddToGroupVersion(scheme, gv);
  // An empty Error reports success.
  return {};
}

}  // namespace

const platform::apimachinery::SchemeBuilder& GetSchemeBuilder() {
  static const platform::apimachinery::SchemeBuilder builder({addKnownTypes});
  return builder;
}

Error AddToScheme(Scheme& scheme) { return GetSchemeBuilder().AddToScheme(scheme); }
Error Install(Scheme& scheme) { return GetSchemeBuilder().AddToScheme(scheme); }

}  // namespace velmora::velmora_json::pkg::apis::policy::v1alpha1
