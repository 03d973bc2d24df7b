/*
 * Maps match and exclude filters to and from JSON, tells whether a block names anything, and
 * checks it for rule errors. Validation of a block starts in MatchResources, which walks its any
 * and all entries and then its own inline part, handing each piece to UserInfo or
 * ResourceDescription with the path its errors should carry. Checks append to a FieldErrorList and
 * carry on, so one pass can report several problems in a fixed order.
 */
#include "api/velmora/v1/match.h"

#include <fmt/core.h>

#include <algorithm>

#include "pkg/utils/kube/kube.h"

namespace velmora::api::velmora::v1 {

using platform::apimachinery::FieldForbidden, platform::apimachinery::FieldInvalid,
    platform::apimachinery::FieldRequired;
using platform::jsonform::Always, platform::jsonform::Inline, platform::jsonform::Omit;

// The unnamed pointer only picks the overload by type and is never read. Fields are written in
// tuple order, and Omit leaves out an empty list.
constexpr auto JSONFields(const UserInfo*) {
  using R = UserInfo;
  return std::tuple{Omit("roles", &R::roles), Omit("clusterRoles", &R::cluster_roles),
                    Omit("subjects", &R::subjects)};
}

// The optional selectors count by presence: `"namespaceSelector":{}` is written back, while an
// empty list is dropped.
constexpr auto JSONFields(const ResourceDescription*) {
  using R = ResourceDescription;
  return std::tuple{Omit("kinds", &R::kinds),
                    Omit("name", &R::name),
                    Omit("names", &R::names),
                    Omit("namespaces", &R::namespaces),
                    Omit("annotations", &R::annotations),
                    Omit("selector", &R::selector),
                    Omit("namespaceSelector", &R::namespace_selector),
                    Omit("operations", &R::operations)};
}

// Inline puts roles, clusterRoles and subjects beside `resources` instead of under a key of their
// own. Always writes `resources` even when it is empty, as `{}`.
constexpr auto JSONFields(const ResourceFilter*) {
  using R = ResourceFilter;
  return std::tuple{Inline(&R::user_info), Always("resources", &R::resource_description)};
}

constexpr auto JSONFields(const MatchResources*) {
  using R = MatchResources;
  return std::tuple{Omit("any", &R::any), Omit("all", &R::all), Inline(&R::user_info),
                    Always("resources", &R::resource_description)};
}

bool UserInfo::IsEmpty() const {
  return roles.empty() && cluster_roles.empty() && subjects.empty();
}

FieldErrorList UserInfo::Validate(const FieldPath& path) const {
  FieldErrorList errs = ValidateSubjects(path.Child("subjects"));
  Append(errs, ValidateRoles(path.Child("roles")));
  return errs;
}

// One subject can yield several errors: `{"kind":"","name":""}` gives a required error for kind
// and another for name. Kind is compared case-sensitively, so "user" is invalid.
FieldErrorList UserInfo::ValidateSubjects(const FieldPath& subjects_path) const {
  FieldErrorList errs;
  for (size_t i = 0; i < subjects.size(); ++i) {
    const auto& subject = subjects[i];
    const FieldPath at = subjects_path.Index(i);
    if (subject.kind.empty()) {
      errs.push_back(FieldRequired(at.Child("kind"), ""));
    } else if (subject.kind != "User" && subject.kind != "Group" &&
               subject.kind != "ServiceAccount") {
      errs.push_back(FieldInvalid(at.Child("kind"), subject.kind,
                                  "kind must be 'User', 'Group', or 'ServiceAccount'"));
    }
    if (subject.name.empty()) {
      errs.push_back(FieldRequired(at.Child("name"), ""));
    }
    // Only service accounts need a namespace; for other kinds the field is not looked at.
    if (subject.kind == "ServiceAccount" && subject.namespace_.empty()) {
      errs.push_back(
          FieldRequired(at.Child("namespace"),
                        fmt::format("namespace is required when Kind is {}", "ServiceAccount")));
    }
  }
  return errs;
}

FieldErrorList UserInfo::ValidateRoles(const FieldPath& roles_path) const {
  FieldErrorList errs;
  for (size_t i = 0; i < roles.size(); ++i) {
    // Only the number of colons counts: "ns:name" and ":" pass, while "x" has none and "a:b:c" has
    // two, so both are rejected. Entries of clusterRoles are not held to this format.
    if (std::count(roles[i].begin(), roles[i].end(), ':') != 1) {
      errs.push_back(FieldInvalid(roles_path.Index(i), roles[i],
                                  "Role is expected to be in namespace:name format"));
    }
  }
  return errs;
}

FieldErrorList UserInfo::ValidateNoUserInfo(const FieldPath& path) const {
  FieldErrorList errs;
  constexpr std::string_view kForbidden = "Usage of user info is forbidden";
  if (!roles.empty()) {
    errs.push_back(FieldForbidden(path.Child("roles"), std::string(kForbidden)));
  }
  if (!cluster_roles.empty()) {
    errs.push_back(FieldForbidden(path.Child("clusterRoles"), std::string(kForbidden)));
  }
  if (!subjects.empty()) {
    errs.push_back(FieldForbidden(path.Child("subjects"), std::string(kForbidden)));
  }
  return errs;
}

// Selectors count by presence, so `"selector":{}` makes the description non-empty although it
// holds no requirement.
bool ResourceDescription::IsEmpty() const {
  return kinds.empty() && names.empty() && namespaces.empty() && operations.empty() &&
         name.empty() && annotations.empty() && !selector && !namespace_selector;
}

std::vector<std::string> ResourceDescription::GetOperations() const { return operations.items(); }

FieldErrorList ResourceDescription::Validate(const FieldPath& path, bool namespaced,
                                             const ClusterResources& cluster_resources) const {
  FieldErrorList errs;
  // The conflict lies between two fields, so the error sits on the description's own path and
  // carries the whole description as its value.
  if (!name.empty() && !names.empty()) {
    errs.push_back(
        FieldInvalid(path, FieldValue(*this), "Both name and names can not be specified together"));
  }
  // A selector with wildcards skips the conversion, so `app: web-*` gives no error here. Otherwise
  // a failed conversion, for example over an unknown operator, is reported, and so is a selector
  // that converts to no requirements, such as `{}`.
  if (selector && !pkg::utils::kube::LabelSelectorContainsWildcard(*selector)) {
    Result<platform::apimachinery::Selector> converted =
        platform::apimachinery::LabelSelectorAsSelector(&*selector);
    if (!converted) {
      errs.push_back(
          FieldInvalid(path.Child("selector"), FieldValue(*selector), converted.error().message()));
    } else if (converted->requirements().empty()) {
      errs.push_back(FieldInvalid(path.Child("selector"), FieldValue(*selector),
                                  "The requirements are not specified in selector"));
    }
  }
  if (namespaced) {
    if (!namespaces.empty()) {
      errs.push_back(FieldForbidden(path.Child("namespaces"),
                                    "Filtering namespaces not allowed in namespaced policies"));
    }
    // Kinds are looked up by their exact text. With "Namespace" in the set, `["Pod","Namespace"]`
    // gives one error, at kinds[1].
    for (size_t i = 0; i < kinds.size(); ++i) {
      if (cluster_resources.contains(kinds[i])) {
        errs.push_back(FieldForbidden(
            path.Child("kinds").Index(i),
            fmt::format("Cluster wide resource '{}' not allowed in namespaced policy", kinds[i])));
      }
    }
  }
  return errs;
}

// The user lists are tested with is_nil, not by count as in UserInfo::IsEmpty, so `"roles":[]`
// makes the block non-empty. Any and all go by count, so one entry is enough even if that entry is
// itself empty.
bool MatchResources::IsEmpty() const {
  return any.empty() && all.empty() && resource_description.IsEmpty() && user_info.roles.is_nil() &&
         user_info.cluster_roles.is_nil() && user_info.subjects.is_nil();
}

bool IsEmpty(const std::optional<MatchResources>& block) { return !block || block->IsEmpty(); }

// Duplicates are kept, so a kind named in two filters appears twice in the result.
std::vector<std::string> MatchResources::GetKinds() const {
  std::vector<std::string> kinds = resource_description.kinds.items();
  for (const ResourceFilters* filters : {&all, &any}) {
    for (const ResourceFilter& f : *filters) {
      kinds.insert(kinds.end(), f.resource_description.kinds.begin(),
                   f.resource_description.kinds.end());
    }
  }
  return kinds;
}

FieldErrorList MatchResources::Validate(const FieldPath& path, bool namespaced,
                                        const ClusterResources& cluster_resources) const {
  FieldErrorList errs;
  // This does not end the check: the entries of both lists are still validated below.
  if (!any.empty() && !all.empty()) {
    errs.push_back(FieldInvalid(path, FieldValue(*this), "Can't specify any and all together"));
  }
  // Pairing each list with its JSON key gives paths such as `p.any[0]`, and the pointers avoid
  // copying the lists. Errors from an entry's resources carry no `resources` step, as in
  // `p.any[0].namespaces`.
  for (const auto& [name, filters] : {std::pair{"any", &any}, std::pair{"all", &all}}) {
    for (size_t i = 0; i < filters->size(); ++i) {
      const FieldPath at = path.Child(name).Index(i);
      Append(errs, (*filters)[i].user_info.Validate(at));
      Append(errs, (*filters)[i].resource_description.Validate(at, namespaced, cluster_resources));
    }
  }
  // The inline part is checked even when any or all is set, and its errors sit directly on `path`.
  Append(errs, user_info.Validate(path));
  Append(errs, resource_description.Validate(path, namespaced, cluster_resources));
  return errs;
}

}  // namespace velmora::api::velmora::v1

namespace velmora::platform::jsonform {
// These stay below the JSONFields overloads, whose deduced return types cannot be used before
// their bodies have been seen.
VELMORA_JSONFORM_DEFINE(::velmora::api::velmora::v1::UserInfo)
VELMORA_JSONFORM_DEFINE(::velmora::api::velmora::v1::ResourceDescription)
VELMORA_JSONFORM_DEFINE(::velmora::api::velmora::v1::ResourceFilter)
VELMORA_JSONFORM_DEFINE(::velmora::api::velmora::v1::MatchResources)
}  // namespace velmora::platform::jsonform
