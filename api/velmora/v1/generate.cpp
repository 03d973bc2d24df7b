/*
 * Maps generate blocks to and from JSON and checks that their targets and clone sources fit the
 * policy's scope. Generation::Validate is the outer step: it rejects a block with several content
 * sources, then hands the inline pattern, or the foreach entries one by one, to
 * GeneratePattern::Validate, which also appends the result of ValidateCloneList. After the source
 * check, problems are collected rather than stopping at the first. Scope is decided by looking up
 * "apiVersion/kind" text, such as "v1/Namespace", in cluster_resources; a kind that is not in the
 * set is treated as namespaced.
 */
#include "api/velmora/v1/generate.h"

#include <fmt/core.h>

#include "pkg/engine/variables/regex/regex.h"

namespace velmora::api::velmora::v1 {

using platform::apimachinery::FieldForbidden;
using platform::jsonform::Always, platform::jsonform::Inline, platform::jsonform::Omit;

constexpr auto JSONFields(const CloneFrom*) {
  using R = CloneFrom;
  return std::tuple{Omit("namespace", &R::namespace_), Omit("name", &R::name)};
}

constexpr auto JSONFields(const CloneList*) {
  using R = CloneList;
  return std::tuple{Omit("namespace", &R::namespace_), Omit("kinds", &R::kinds),
                    Omit("selector", &R::selector)};
}

constexpr auto JSONFields(const GeneratePattern*) {
  using R = GeneratePattern;
  // The target's keys sit at the pattern's own level. With both clone records always written, an
  // empty pattern becomes {"clone":{},"cloneList":{}}.
  return std::tuple{Inline(&R::resource_spec), Omit("data", &R::raw_data),
                    Always("clone", &R::clone), Always("cloneList", &R::clone_list)};
}

constexpr auto JSONFields(const ForEachGeneration*) {
  using R = ForEachGeneration;
  return std::tuple{Omit("list", &R::list), Omit("context", &R::context),
                    Omit("preconditions", &R::any_all_conditions), Inline(&R::generate_pattern)};
}

constexpr auto JSONFields(const Generation*) {
  using R = Generation;
  // generateExisting is an optional, so an explicit false is kept, while synchronize and
  // orphanDownstreamOnPolicyDelete are plain flags whose false is dropped.
  return std::tuple{Omit("generateExisting", &R::generate_existing),
                    Omit("synchronize", &R::synchronize),
                    Omit("orphanDownstreamOnPolicyDelete", &R::orphan_downstream_on_policy_delete),
                    Inline(&R::generate_pattern), Omit("foreach", &R::for_each_generation)};
}

// Looks only at whether data is present, so a pattern with no source at all also reports "Clone".
GenerateType GeneratePattern::GetType() const { return raw_data ? "Data" : "Clone"; }

std::optional<nlohmann::json> GeneratePattern::GetData() const {
  return platform::jsonform::FromJSON(raw_data);
}

void GeneratePattern::SetData(const std::optional<nlohmann::json>& v) {
  raw_data = platform::jsonform::ToJSON(v);
}

// Returns the first mismatch found: a cluster-wide target, then a clone source outside the
// policy's namespace, or else a target outside it. Sources in cloneList are covered by
// ValidateCloneList instead.
Error GeneratePattern::validateNamespacedTargetsScope(const ClusterResources& cluster_resources,
                                                      std::string_view policy_namespace) const {
  const ResourceSpec& target = resource_spec;
  if (cluster_resources.contains(target.api_version + "/" + target.kind)) {
    return Error::Format("the target must be a namespaced resource: {}/{}", target.api_version,
                         target.kind);
  }
  if (target.namespace_ == policy_namespace) {
    // The source namespace is compared only when a clone name is given, so patterns that use data
    // or cloneList pass this point.
    if (!clone.name.empty() && clone.namespace_ != policy_namespace) {
      return Error::Format(
          "a namespaced policy cannot clone resources from other namespaces, expected: {}, "
          "received: {}",
          policy_namespace, clone.namespace_);
    }
    return {};
  }
  return Error::Format(
      "a namespaced policy cannot generate resources in other namespaces, expected: {}, "
      "received: {}",
      policy_namespace, target.namespace_);
}

Findings GeneratePattern::Validate(const FieldPath& path, bool namespaced,
                                   std::string_view policy_namespace,
                                   const ClusterResources& cluster_resources) const {
  Findings out;
  const ResourceSpec& target = resource_spec;
  if (namespaced) {
    // An Error tests true when it holds a failure. Whatever the cause, the finding is filed under
    // "namespace", and the space that ends the message is part of the text the tests compare.
    if (Error err = validateNamespacedTargetsScope(cluster_resources, policy_namespace)) {
      out.errors.push_back(
          FieldForbidden(path.Child("namespace"),
                         fmt::format("target resource scope mismatched: {} ", err.message())));
    }
  }
  // Without a kind the scope cannot be looked up, so this check is skipped; the missing kind is
  // reported further down unless cloneList names kinds.
  if (!target.kind.empty()) {
    const bool cluster_wide = cluster_resources.contains(target.api_version + "/" + target.kind);
    if (cluster_wide && !target.namespace_.empty()) {
      out.errors.push_back(FieldForbidden(
          path.Child("namespace"), "target namespace must not be set for a cluster-wide resource"));
    } else if (!cluster_wide && target.namespace_.empty()) {
      // Independent of the scope check above: in a namespaced policy, a v1/ConfigMap target with
      // no namespace yields both errors.
      out.errors.push_back(FieldForbidden(
          path.Child("namespace"), "target namespace must be set for a namespaced resource"));
    }
  }
  // Only the fields copied here are searched for variables. Those in the target's name, namespace
  // or data therefore raise no warning, as in a target named "{{n}}".
  GeneratePattern sources;
  sources.resource_spec.api_version = target.api_version;
  sources.resource_spec.kind = target.kind;
  sources.clone = clone;
  sources.clone_list = clone_list;
  // This is a warning and not an error, so it does not add to the reasons for rejecting the rule.
  if (pkg::engine::variables::regex::ObjectHasVariables(sources)) {
    out.warnings.push_back(
        fmt::format("variables in {} would lead to incorrect synchronization behavior",
                    path.Child("clone/cloneList").String()));
  }
  // The target must be fully named only when cloneList gives no kinds. The three checks are
  // independent, so an empty pattern reports kind, name and apiVersion together.
  if (clone_list.kinds.empty()) {
    if (target.kind.empty()) {
      out.errors.push_back(FieldForbidden(path.Child("kind"), "kind can not be empty"));
    }
    if (target.name.empty()) {
      out.errors.push_back(FieldForbidden(path.Child("name"), "name can not be empty"));
    }
    if (target.api_version.empty()) {
      out.errors.push_back(FieldForbidden(path.Child("apiVersion"), "apiVersion can not be empty"));
    }
  }
  Append(out.errors, ValidateCloneList(path, namespaced, policy_namespace, cluster_resources));
  return out;
}

// Checks that the listed kinds share one scope and that the list's namespace suits it. An empty
// list yields no errors, which lets Validate call this unconditionally.
FieldErrorList GeneratePattern::ValidateCloneList(const FieldPath& path, bool namespaced,
                                                  std::string_view policy_namespace,
                                                  const ClusterResources& cluster_resources) const {
  FieldErrorList errs;
  const CloneList& list = clone_list;
  if (list.kinds.empty()) {
    return errs;
  }
  const FieldPath kinds_path = path.Child("cloneList", "kinds");
  const FieldPath namespace_path = path.Child("cloneList", "namespace");
  if (namespaced) {
    for (const std::string& kind : list.kinds) {
      if (cluster_resources.contains(kind)) {
        errs.push_back(FieldForbidden(
            kinds_path,
            fmt::format("the source in cloneList must be a namespaced resource: {}", kind)));
      }
      // Runs once per kind, so two kinds with the list namespace "other" under policy namespace
      // "team-a" give two identical errors.
      if (list.namespace_ != policy_namespace) {
        errs.push_back(FieldForbidden(
            namespace_path,
            fmt::format("a namespaced policy cannot clone resources from other namespace, "
                        "expected: {}, received: {}",
                        policy_namespace, list.namespace_)));
      }
    }
  }
  // The first kind sets the scope the others must match; the early return above guarantees that it
  // exists.
  const bool cluster_wide = cluster_resources.contains(list.kinds[0]);
  for (size_t i = 1; i < list.kinds.size(); ++i) {
    if (cluster_resources.contains(list.kinds[i]) != cluster_wide) {
      errs.push_back(FieldForbidden(kinds_path, "mixed scope of target resources is forbidden"));
      // One mismatch is enough, so mixed scope is reported once however many kinds differ.
      break;
    }
  }
  if (cluster_wide) {
    // In a namespaced policy the cluster-wide kind was already reported in the loop above, so its
    // namespace is not reported as well.
    if (!namespaced && !list.namespace_.empty()) {
      errs.push_back(FieldForbidden(namespace_path,
                                    "namespace is forbidden for cluster-wide target resources"));
    }
  } else if (list.namespace_.empty()) {
    errs.push_back(
        FieldForbidden(namespace_path, "namespace is required for namespaced target resources"));
  }
  return errs;
}

Findings Generation::Validate(const FieldPath& path, bool namespaced,
                              std::string_view policy_namespace,
                              const ClusterResources& cluster_resources) const {
  const GeneratePattern& p = generate_pattern;
  // Counts sources by presence, not content. In {"data":{},"cloneList":{"kinds":[]}} the kinds
  // list is empty but not nil, so the sum is 2 and the block is rejected.
  const int sources = static_cast<int>(p.GetData().has_value()) +
                      static_cast<int>(!p.clone.namespace_.empty() || !p.clone.name.empty()) +
                      static_cast<int>(!p.clone_list.kinds.is_nil()) +
                      static_cast<int>(!for_each_generation.is_nil());
  if (sources > 1) {
    // Returns at once, so a block with competing sources gets this single error and no further
    // errors or warnings.
    return Findings{
        .errors = {FieldForbidden(
            path,
            "only one of generate patterns(data, clone, cloneList and foreach) can be specified")}};
  }
  // With foreach present, the inline pattern is not validated, so a stray "kind" beside the list
  // raises nothing.
  if (for_each_generation.is_nil()) {
    return p.Validate(path, namespaced, policy_namespace, cluster_resources);
  }
  Findings out;
  for (size_t i = 0; i < for_each_generation.size(); ++i) {
    // The index goes into the path, giving locations such as spec.rules[0].foreach[0].namespace.
    Append(out, for_each_generation[i].Validate(path.Child("foreach").Index(i), namespaced,
                                                policy_namespace, cluster_resources));
  }
  return out;
}

}  // namespace velmora::api::velmora::v1

namespace velmora::platform::jsonform {
VELMORA_JSONFORM_DEFINE(::velmora::api::velmora::v1::CloneFrom)
VELMORA_JSONFORM_DEFINE(::velmora::api::velmora::v1::CloneList)
VELMORA_JSONFORM_DEFINE(::velmora::api::velmora::v1::GeneratePattern)
VELMORA_JSONFORM_DEFINE(::velmora::api::velmora::v1::ForEachGeneration)
VELMORA_JSONFORM_DEFINE(::velmora::api::velmora::v1::Generation)
}  // namespace velmora::platform::jsonform
