/*
 * Validates clean-up policies, works out when they run next and maps their records to JSON.
 * Validation gathers errors into one list instead of stopping at the first: name length, then
 * context, schedule, match, exclude and the conflict between the last two. Run times start from
 * the last execution, or from the creation time when there is none, and go through one search over
 * the cron schedule. The zero time means that no run is due, which is not a failure.
 */
#include "api/velmora/v2beta1/cleanup_policy.h"

#include <algorithm>
#include <chrono>
#include <string>

#include "ext/cron/cron.h"

namespace velmora::api::velmora::v2beta1 {

using platform::jsonform::Always, platform::jsonform::Inline, platform::jsonform::Omit;

// Fields are written in the order listed; Always keeps a key even when its value is empty, Omit
// drops it. The key and the member name may differ, as with "match" and match_resources.
constexpr auto JSONFields(const CleanupPolicySpec*) {
  using R = CleanupPolicySpec;
  return std::tuple{Omit("context", &R::context),
                    Always("match", &R::match_resources),
                    Omit("exclude", &R::exclude_resources),
                    Always("schedule", &R::schedule),
                    Omit("conditions", &R::conditions),
                    Omit("deletionPropagationPolicy", &R::deletion_propagation_policy)};
}

constexpr auto JSONFields(const CleanupPolicyStatus*) {
  using R = CleanupPolicyStatus;
  return std::tuple{Omit("conditions", &R::conditions),
                    Always("lastExecutionTime", &R::last_execution_time)};
}

template <class Tag>
constexpr auto JSONFields(const BasicCleanupPolicy<Tag>*) {
  using R = BasicCleanupPolicy<Tag>;
  // Inline puts apiVersion and kind at the top level of the object instead of under a key of their
  // own.
  return std::tuple{Inline(&R::type_meta), Always("metadata", &R::metadata),
                    Always("spec", &R::spec), Always("status", &R::status)};
}

FieldErrorList ValidateContext(const FieldPath& path,
                               const platform::jsonform::Slice<v1::ContextEntry>& context) {
  FieldErrorList errs;
  for (const v1::ContextEntry& entry : context) {
    // The registry is tested first, so an entry with both sources gives one error. Errors carry
    // the path and value of the whole list, without an index: two config maps give two equal
    // errors.
    if (entry.image_registry) {
      errs.push_back(platform::apimachinery::FieldInvalid(
          path, v1::FieldValue(context), "ImageRegistry is not allowed in CleanUp Policy"));
    } else if (entry.config_map) {
      errs.push_back(platform::apimachinery::FieldInvalid(
          path, v1::FieldValue(context), "ConfigMap is not allowed in CleanUp Policy"));
    }
  }
  return errs;
}

FieldErrorList ValidateSchedule(const FieldPath& path, std::string_view schedule) {
  // This parser accepts other forms than the lenient one in NextExecutionTime: "0 0 1 1 * 2030",
  // with a year as sixth field, is refused here but can be read there.
  if (ext::cron::ParseStandard(schedule)) {
    return {};
  }
  return {platform::apimachinery::FieldInvalid(
      path, std::string(schedule),
      "schedule spec in the cleanupPolicy is not in proper cron format")};
}

namespace {

// User information has no place in a clean-up policy; only a block without it is checked further.
FieldErrorList ValidateBlock(const MatchResources& block, const FieldPath& path, bool namespaced,
                             const ClusterResources& cluster_resources) {
  FieldErrorList errs = block.ValidateNoUserInfo(path);
  if (errs.empty()) {
    errs = block.Validate(path, namespaced, cluster_resources);
  }
  return errs;
}

}  // namespace

FieldErrorList CleanupPolicySpec::Validate(const FieldPath& path,
                                           const ClusterResources& cluster_resources,
                                           bool namespaced) const {
  FieldErrorList errs = ValidateContext(path.Child("context"), context);
  v1::Append(errs, ValidateSchedule(path.Child("schedule"), schedule));
  v1::Append(errs,
             ValidateBlock(match_resources, path.Child("match"), namespaced, cluster_resources));
  if (exclude_resources) {
    v1::Append(errs, ValidateBlock(*exclude_resources, path.Child("exclude"), namespaced,
                                   cluster_resources));
  }
  v1::Append(errs, ValidateMatchExcludeConflict(path));
  return errs;
}

// Catches only plain conflicts by comparing filters for equality; it does not work out which
// resources they select. A filter under "all" on either side ends the check without an error.
FieldErrorList CleanupPolicySpec::ValidateMatchExcludeConflict(const FieldPath& path) const {
  if (!exclude_resources || !exclude_resources->all.empty() || !match_resources.all.empty()) {
    return {};
  }
  const MatchResources& exclude = *exclude_resources;
  bool conflict = false;
  // One shared filter is enough: a match of Secret and Pod conflicts with an exclude of Pod,
  // though Secret would remain. An exclude of Pod narrowed to the name "x" is a different filter
  // and passes.
  if (!match_resources.any.empty() && !exclude.any.empty()) {
    for (const ResourceFilter& m : match_resources.any) {
      conflict =
          conflict || std::find(exclude.any.begin(), exclude.any.end(), m) != exclude.any.end();
    }
  } else {
    // An explicitly empty list is not an absent one: such an exclude block counts as given.
    conflict = !(exclude == MatchResources{});
  }
  if (!conflict) {
    return {};
  }
  return {platform::apimachinery::FieldInvalid(path, v1::FieldValue(*this),
                                               "CleanupPolicy is matching an empty set")};
}

Result<Time> NextExecutionTime(std::string_view schedule, const Time& t) {
  // Parsing comes before the test for a zero t, so a bad schedule fails even when there is no time
  // to start from.
  Result<ext::cron::Schedule> parsed = ext::cron::ParseLenient(schedule);
  if (!parsed) {
    return Fail(parsed.error());
  }
  if (t.IsZero()) {
    return Time{};
  }
  Result<std::chrono::system_clock::time_point> at = t.ClockTime();
  if (!at) {
    return Fail(at.error());
  }
  // The calendar is read in the zone of t, and the next run is given in it too.
  Result<std::chrono::sys_seconds> next = parsed->Next(*at, t.Offset());
  if (!next) {
    // A schedule that can never fire again, such as 30 February, is a normal outcome and gives the
    // zero time; other search errors are passed on.
    if (ext::cron::IsNoMatch(next.error())) {
      return Time{};
    }
    return Fail(next.error());
  }
  // The offset changes only how the instant is shown. For "0 12 * * *" after 10:20+02:00 the
  // search finds 10:00 UTC, which is returned as 12:00+02:00.
  return Time::FromUnix(next->time_since_epoch().count()).In(t.Offset());
}

Result<Time> ExecutionTime(const platform::apimachinery::ObjectMeta& metadata,
                           const CleanupPolicySpec& spec, const CleanupPolicyStatus& status) {
  // Once a run is recorded the creation time is not even parsed, so a malformed one matters only
  // before the first run.
  if (!status.last_execution_time.IsZero()) {
    return NextExecutionTime(spec.schedule, status.last_execution_time);
  }
  // Stays zero when the creation timestamp is empty, and NextExecutionTime then returns the zero
  // time.
  Time created;
  if (!metadata.creation_timestamp.empty()) {
    Result<Time> parsed = Time::Parse(metadata.creation_timestamp);
    if (!parsed) {
      return Fail(parsed.error());
    }
    created = *parsed;
  }
  return NextExecutionTime(spec.schedule, created);
}

FieldErrorList ValidateCleanupPolicy(const platform::apimachinery::ObjectMeta& metadata,
                                     const CleanupPolicySpec& spec, bool namespaced,
                                     const ClusterResources& cluster_resources) {
  FieldErrorList errs;
  // The size counts bytes, not characters, and 63 itself is allowed. The spec is checked even when
  // the name is too long.
  if (metadata.name.size() > 63) {
    errs.push_back(platform::apimachinery::FieldTooLong(FieldPath("metadata").Child("name"),
                                                        std::nullopt, 63));
  }
  v1::Append(errs, spec.Validate(FieldPath("spec"), cluster_resources, namespaced));
  return errs;
}

}  // namespace velmora::api::velmora::v2beta1

namespace velmora::platform::jsonform {
VELMORA_JSONFORM_DEFINE(::velmora::api::velmora::v2beta1::CleanupPolicySpec)
VELMORA_JSONFORM_DEFINE(::velmora::api::velmora::v2beta1::CleanupPolicyStatus)
VELMORA_JSONFORM_DEFINE(::velmora::api::velmora::v2beta1::CleanupPolicy)
VELMORA_JSONFORM_DEFINE(::velmora::api::velmora::v2beta1::ClusterCleanupPolicy)
VELMORA_JSONFORM_DEFINE(::velmora::api::velmora::v2beta1::CleanupPolicyList)
VELMORA_JSONFORM_DEFINE(::velmora::api::velmora::v2beta1::ClusterCleanupPolicyList)
}  // namespace velmora::platform::jsonform
