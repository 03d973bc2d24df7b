#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "api/velmora/v1/context.h"
#include "api/velmora/v1/validation.h"
#include "api/velmora/v2beta1/conditions.h"
#include "api/velmora/v2beta1/match.h"
#include "platform/apimachinery/condition.h"
#include "platform/apimachinery/meta.h"
#include "platform/apimachinery/object.h"
#include "platform/apimachinery/time.h"
#include "platform/base/result.h"
#include "platform/jsonform/jsonform.h"

// Clean-up policies: which resources the clean-up component deletes, and on what schedule. The
// spec and status records are the same in velmora.io/v2; that version declares its own kinds
// over them.
namespace velmora::api::velmora::v2beta1 {

using platform::apimachinery::Time;

// How dependants of a deleted resource are treated: "Orphan", "Background" or "Foreground".
using DeletionPropagation = std::string;

struct CleanupPolicySpec {
  platform::jsonform::Slice<v1::ContextEntry> context;
  MatchResources match_resources;                   // "match", always written
  std::optional<MatchResources> exclude_resources;  // "exclude"
  std::string schedule;                             // always written
  std::optional<AnyAllConditions> conditions;
  std::optional<DeletionPropagation> deletion_propagation_policy;  // "deletionPropagationPolicy"

  // Context, schedule, match, exclude and the match/exclude conflict, in that order; conditions
  // and the propagation policy are not checked.
  FieldErrorList Validate(const FieldPath& path, const ClusterResources& cluster_resources,
                          bool namespaced) const;
  // An exclude block that leaves nothing of the match block.
  FieldErrorList ValidateMatchExcludeConflict(const FieldPath& path) const;

  bool operator==(const CleanupPolicySpec&) const = default;
};

struct CleanupPolicyStatus {
  platform::jsonform::Slice<platform::apimachinery::Condition> conditions;
  Time last_execution_time;  // "lastExecutionTime", always written; zero when it never ran

  bool operator==(const CleanupPolicyStatus&) const = default;
};

// Only API calls, variables and global references may feed a clean-up policy's conditions.
FieldErrorList ValidateContext(const FieldPath& path,
                               const platform::jsonform::Slice<v1::ContextEntry>& context);
// The schedule must be a standard five-field cron expression or a descriptor.
FieldErrorList ValidateSchedule(const FieldPath& path, std::string_view schedule);

// The first instant strictly after t that the schedule matches (lenient cron form, read in UTC);
// the zero time for a zero t or a schedule that never fires again. Fails when the schedule does
// not parse, or when t lies beyond the range the search can represent.
Result<Time> NextExecutionTime(std::string_view schedule, const Time& t);
// The next run after the last one, or after the creation time when the policy never ran.
Result<Time> ExecutionTime(const platform::apimachinery::ObjectMeta& metadata,
                           const CleanupPolicySpec& spec, const CleanupPolicyStatus& status);
// The name's length, then the policy's settings on the path "spec".
FieldErrorList ValidateCleanupPolicy(const platform::apimachinery::ObjectMeta& metadata,
                                     const CleanupPolicySpec& spec, bool namespaced,
                                     const ClusterResources& cluster_resources);

struct CleanupPolicyTag {
  static constexpr std::string_view kKind = "CleanupPolicy";
  static constexpr bool kNamespaced = true;
};
struct ClusterCleanupPolicyTag {
  static constexpr std::string_view kKind = "ClusterCleanupPolicy";
  static constexpr bool kNamespaced = false;
};

// CleanupPolicy (namespaced) and ClusterCleanupPolicy (cluster-wide) of this version.
template <class Tag>
struct BasicCleanupPolicy : platform::apimachinery::ObjectBase<BasicCleanupPolicy<Tag>> {
  platform::apimachinery::TypeMeta type_meta;
  platform::apimachinery::ObjectMeta metadata;
  CleanupPolicySpec spec;
  CleanupPolicyStatus status;

  CleanupPolicySpec& GetSpec() { return spec; }
  const CleanupPolicySpec& GetSpec() const { return spec; }
  CleanupPolicyStatus& GetStatus() { return status; }
  const CleanupPolicyStatus& GetStatus() const { return status; }
  // The kind this record is, whatever the type metadata holds.
  std::string GetKind() const { return std::string(Tag::kKind); }
  // The stored apiVersion ("" when unset).
  const std::string& GetAPIVersion() const { return type_meta.api_version; }
  bool IsNamespaced() const { return Tag::kNamespaced; }
  Result<Time> GetExecutionTime() const { return ExecutionTime(metadata, spec, status); }
  Result<Time> GetNextExecutionTime(const Time& t) const {
    return NextExecutionTime(spec.schedule, t);
  }
  FieldErrorList Validate(const ClusterResources& cluster_resources) const {
    return ValidateCleanupPolicy(metadata, spec, Tag::kNamespaced, cluster_resources);
  }

  bool operator==(const BasicCleanupPolicy&) const = default;
};

using CleanupPolicy = BasicCleanupPolicy<CleanupPolicyTag>;
using ClusterCleanupPolicy = BasicCleanupPolicy<ClusterCleanupPolicyTag>;
using CleanupPolicyList = platform::apimachinery::List<CleanupPolicy>;
using ClusterCleanupPolicyList = platform::apimachinery::List<ClusterCleanupPolicy>;

}  // namespace velmora::api::velmora::v2beta1

namespace velmora::platform::jsonform {
VELMORA_JSONFORM_DECLARE(::velmora::api::velmora::v2beta1::CleanupPolicySpec)
VELMORA_JSONFORM_DECLARE(::velmora::api::velmora::v2beta1::CleanupPolicyStatus)
VELMORA_JSONFORM_DECLARE(::velmora::api::velmora::v2beta1::CleanupPolicy)
VELMORA_JSONFORM_DECLARE(::velmora::api::velmora::v2beta1::ClusterCleanupPolicy)
VELMORA_JSONFORM_DECLARE(::velmora::api::velmora::v2beta1::CleanupPolicyList)
VELMORA_JSONFORM_DECLARE(::velmora::api::velmora::v2beta1::ClusterCleanupPolicyList)
}  // namespace velmora::platform::jsonform
