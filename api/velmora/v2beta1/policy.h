#pragma once

#include <string>
#include <string_view>

#include "api/velmora/v1/policy.h"
#include "api/velmora/v1/spec.h"
#include "api/velmora/v2beta1/rule.h"
#include "platform/apimachinery/meta.h"
#include "platform/apimachinery/object.h"
#include "platform/apimachinery/scheme.h"
#include "platform/jsonform/jsonform.h"

namespace velmora::api::velmora::v2beta1 {

inline constexpr std::string_view kGroupName = "velmora.io";
inline constexpr std::string_view kVersion = "v2beta1";

// The spec of this version: the fields and checks of v1 over the rules of this version.
using Spec = v1::BasicSpec<Rule>;

// ClusterPolicy and Policy of this version. No conversion to or from v1 exists.
template <class Tag>
struct BasicPolicy : platform::apimachinery::ObjectBase<BasicPolicy<Tag>> {
  platform::apimachinery::TypeMeta type_meta;
  platform::apimachinery::ObjectMeta metadata;
  Spec spec;
  v1::PolicyStatus status;

  bool AdmissionProcessingEnabled() const { return spec.AdmissionProcessingEnabled(); }
  bool BackgroundProcessingEnabled() const { return spec.BackgroundProcessingEnabled(); }
  bool IsReady() const { return status.IsReady(); }
  bool HasAutoGenAnnotation() const { return v1::HasAutoGenAnnotation(metadata); }
  // Both kinds count any non-empty mutate block, targets or not.
  bool HasMutateOrValidateOrGenerate() const { return spec.HasMutateOrValidateOrGenerate(); }
  bool HasMutate() const { return spec.HasMutate(); }
  bool HasValidate() const { return spec.HasValidate(); }
  bool HasGenerate() const { return spec.HasGenerate(); }
  bool HasVerifyImages() const { return spec.HasVerifyImages(); }
  Spec& GetSpec() { return spec; }
  const Spec& GetSpec() const { return spec; }
  // The stored kind ("" when unset).
  const std::string& GetKind() const { return type_meta.kind; }
  // A ClusterPolicy with a namespace in its metadata counts as namespaced; a Policy always does.
  bool IsNamespaced() const { return Tag::kNamespaced || !metadata.namespace_.empty(); }
  Findings Validate(const v1::ClusterResources& cluster_resources) const {
    return v1::ValidatePolicy(metadata, spec, IsNamespaced(), cluster_resources);
  }

  bool operator==(const BasicPolicy&) const = default;
};

struct ClusterPolicyTag {
  static constexpr bool kNamespaced = false;
};
struct PolicyTag {
  static constexpr bool kNamespaced = true;
};

using ClusterPolicy = BasicPolicy<ClusterPolicyTag>;
using Policy = BasicPolicy<PolicyTag>;
using ClusterPolicyList = platform::apimachinery::List<ClusterPolicy>;
using PolicyList = platform::apimachinery::List<Policy>;

// Registers the kinds of velmora.io/v2beta1 in their order (PolicyList last), each as its typed
// record, then the common kinds.
Error AddToScheme(platform::apimachinery::Scheme& scheme);
// The same registration under its second name.
Error Install(platform::apimachinery::Scheme& scheme);

}  // namespace velmora::api::velmora::v2beta1

namespace velmora::api::velmora::v1 {
extern template struct BasicSpec<v2beta1::Rule>;
extern template Findings ValidatePolicy<v2beta1::Rule>(const platform::apimachinery::ObjectMeta&,
                                                       const BasicSpec<v2beta1::Rule>&, bool,
                                                       const ClusterResources&);
}  // namespace velmora::api::velmora::v1

namespace velmora::platform::jsonform {
VELMORA_JSONFORM_DECLARE(::velmora::api::velmora::v2beta1::Spec)
VELMORA_JSONFORM_DECLARE(::velmora::api::velmora::v2beta1::ClusterPolicy)
VELMORA_JSONFORM_DECLARE(::velmora::api::velmora::v2beta1::Policy)
VELMORA_JSONFORM_DECLARE(::velmora::api::velmora::v2beta1::ClusterPolicyList)
VELMORA_JSONFORM_DECLARE(::velmora::api::velmora::v2beta1::PolicyList)
}  // namespace velmora::platform::jsonform
