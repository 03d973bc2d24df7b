#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "api/velmora/v1/conditions.h"
#include "api/velmora/v1/context.h"
#include "api/velmora/v1/resource_spec.h"
#include "platform/base/result.h"
#include "platform/jsonform/jsonform.h"

namespace velmora::api::velmora::v1 {

struct ForEachMutation;

// Nested foreach entries; the JSON form is the bare list (null when absent).
struct ForEachMutationWrapper {
  platform::jsonform::Slice<ForEachMutation> items;

  Result<std::string> MarshalJSON() const;
  // On failure the held list is kept.
  Error UnmarshalJSON(std::string_view text);

  bool operator==(const ForEachMutationWrapper&) const = default;
};

// The order in which foreach elements are taken ("Ascending", "Descending").
using ForeachOrder = std::string;

// A mutation applied to each element of a list.
struct ForEachMutation {
  std::string list;
  std::optional<ForeachOrder> order;
  platform::jsonform::Slice<ContextEntry> context;
  std::optional<AnyAllConditions> any_all_conditions;  // "preconditions", object form only
  std::optional<platform::jsonform::Any> raw_patch_strategic_merge;  // "patchStrategicMerge"
  std::string patches_json6902;                                      // "patchesJson6902"
  std::optional<ForEachMutationWrapper> for_each_mutation;           // "foreach"

  // The nested entries, or an empty list.
  std::vector<ForEachMutation> GetForEachMutation() const;
  // The held patch, or nothing; setting nothing removes the holder.
  std::optional<nlohmann::json> GetPatchStrategicMerge() const;
  void SetPatchStrategicMerge(std::optional<nlohmann::json> v);

  bool operator==(const ForEachMutation&) const = default;
};

// A rule's mutate block.
struct Mutation {
  std::optional<bool> mutate_existing_on_policy_update;  // "mutateExistingOnPolicyUpdate"
  platform::jsonform::Slice<TargetResourceSpec> targets;
  std::optional<platform::jsonform::RawJSON> raw_patch_strategic_merge;  // "patchStrategicMerge"
  std::string patches_json6902;                                          // "patchesJson6902"
  platform::jsonform::Slice<ForEachMutation> for_each_mutation;          // "foreach"

  std::optional<nlohmann::json> GetPatchStrategicMerge() const;
  void SetPatchStrategicMerge(const std::optional<nlohmann::json>& v);

  bool operator==(const Mutation&) const = default;
};

}  // namespace velmora::api::velmora::v1

namespace velmora::platform::jsonform {
VELMORA_JSONFORM_DECLARE(::velmora::api::velmora::v1::ForEachMutation)
VELMORA_JSONFORM_DECLARE(::velmora::api::velmora::v1::Mutation)

template <>
struct Codec<::velmora::api::velmora::v1::ForEachMutationWrapper> {
  using Type = ::velmora::api::velmora::v1::ForEachMutationWrapper;
  static bool Read(const nlohmann::json& v, Type& out, ReadFailure& f);
  static bool Read(const nlohmann::ordered_json& v, Type& out, ReadFailure& f);
  static Error Write(std::string& out, const Type& v);
  static bool IsEmpty(const Type&) { return false; }
};
}  // namespace velmora::platform::jsonform
