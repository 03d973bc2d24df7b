#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "api/velmora/v1/conditions.h"
#include "api/velmora/v1/context.h"
#include "api/velmora/v1/resource_spec.h"
#include "api/velmora/v1/validation.h"
#include "platform/apimachinery/labels.h"
#include "platform/jsonform/jsonform.h"

namespace velmora::api::velmora::v1 {

// "Data" or "Clone".
using GenerateType = std::string;

// A single source resource.
struct CloneFrom {
  std::string namespace_;  // "namespace"
  std::string name;

  bool operator==(const CloneFrom&) const = default;
};

// Several source resources, by kind, from one namespace.
struct CloneList {
  std::string namespace_;  // "namespace"
  platform::jsonform::Slice<std::string> kinds;
  std::optional<platform::apimachinery::LabelSelector> selector;

  bool operator==(const CloneList&) const = default;
};

// The target resource and its content.
struct GeneratePattern : ResourceSpecQueries<GeneratePattern> {
  ResourceSpec resource_spec;
  std::optional<platform::jsonform::RawJSON> raw_data;  // "data"
  CloneFrom clone;                                      // always written
  CloneList clone_list;                                 // "cloneList", always written

  const ResourceSpec& Spec() const { return resource_spec; }
  // "Data" when data is present, otherwise "Clone".
  GenerateType GetType() const;
  std::optional<nlohmann::json> GetData() const;
  void SetData(const std::optional<nlohmann::json>& v);
  Findings Validate(const FieldPath& path, bool namespaced, std::string_view policy_namespace,
                    const ClusterResources& cluster_resources) const;
  FieldErrorList ValidateCloneList(const FieldPath& path, bool namespaced,
                                   std::string_view policy_namespace,
                                   const ClusterResources& cluster_resources) const;
  // Why the target does not fit a namespaced policy in policy_namespace, or no error.
  Error validateNamespacedTargetsScope(const ClusterResources& cluster_resources,
                                       std::string_view policy_namespace) const;

  bool operator==(const GeneratePattern&) const = default;
};

// The pattern queries of a record that holds a GeneratePattern inline (D::Pattern() gives it).
template <class D>
struct GeneratePatternQueries : ResourceSpecQueries<D> {
  GenerateType GetType() const { return Pattern().GetType(); }
  std::optional<nlohmann::json> GetData() const { return Pattern().GetData(); }
  void SetData(const std::optional<nlohmann::json>& v) {
    static_cast<D&>(*this).generate_pattern.SetData(v);
  }
  FieldErrorList ValidateCloneList(const FieldPath& path, bool namespaced,
                                   std::string_view policy_namespace,
                                   const ClusterResources& cluster_resources) const {
    return Pattern().ValidateCloneList(path, namespaced, policy_namespace, cluster_resources);
  }

  bool operator==(const GeneratePatternQueries&) const = default;

 private:
  const GeneratePattern& Pattern() const { return static_cast<const D&>(*this).generate_pattern; }
};

// One target per element of a list.
struct ForEachGeneration : GeneratePatternQueries<ForEachGeneration> {
  std::string list;
  platform::jsonform::Slice<ContextEntry> context;
  std::optional<AnyAllConditions> any_all_conditions;  // "preconditions", object form only
  GeneratePattern generate_pattern;                    // inline

  const ResourceSpec& Spec() const { return generate_pattern.resource_spec; }
  Findings Validate(const FieldPath& path, bool namespaced, std::string_view policy_namespace,
                    const ClusterResources& cluster_resources) const {
    return generate_pattern.Validate(path, namespaced, policy_namespace, cluster_resources);
  }

  bool operator==(const ForEachGeneration&) const = default;
};

// A rule's generate block.
struct Generation : GeneratePatternQueries<Generation> {
  std::optional<bool> generate_existing;  // "generateExisting"
  bool synchronize = false;
  bool orphan_downstream_on_policy_delete = false;  // "orphanDownstreamOnPolicyDelete"
  GeneratePattern generate_pattern;                 // inline
  platform::jsonform::Slice<ForEachGeneration> for_each_generation;  // "foreach"

  const ResourceSpec& Spec() const { return generate_pattern.resource_spec; }
  // One content source at most; then the inline pattern, or each foreach entry.
  Findings Validate(const FieldPath& path, bool namespaced, std::string_view policy_namespace,
                    const ClusterResources& cluster_resources) const;

  bool operator==(const Generation&) const = default;
};

}  // namespace velmora::api::velmora::v1

namespace velmora::platform::jsonform {
VELMORA_JSONFORM_DECLARE(::velmora::api::velmora::v1::CloneFrom)
VELMORA_JSONFORM_DECLARE(::velmora::api::velmora::v1::CloneList)
VELMORA_JSONFORM_DECLARE(::velmora::api::velmora::v1::GeneratePattern)
VELMORA_JSONFORM_DECLARE(::velmora::api::velmora::v1::ForEachGeneration)
VELMORA_JSONFORM_DECLARE(::velmora::api::velmora::v1::Generation)
}  // namespace velmora::platform::jsonform
