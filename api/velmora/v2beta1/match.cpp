/*
 * Gathers the resource filters and kinds of a match block and validates it. Both full validations
 * share ValidateEntries and differ in the user check they pass in, while ValidateNoUserInfo looks
 * at the user part alone. Errors are collected across the filters, not cut off at the first.
 */
#include "api/velmora/v2beta1/match.h"

namespace velmora::api::velmora::v2beta1 {

using platform::jsonform::Omit;

constexpr auto JSONFields(const MatchResources*) {
  using R = MatchResources;
  return std::tuple{Omit("any", &R::any), Omit("all", &R::all)};
}

// Copies the filters, those of "all" before those of "any". The validators below walk the lists
// the other way round.
std::vector<ResourceFilter> MatchResources::GetResourceFilters() const {
  std::vector<ResourceFilter> out(all.begin(), all.end());
  out.insert(out.end(), any.begin(), any.end());
  return out;
}

// Kinds follow the filter order, and a kind named by two filters appears twice.
std::vector<std::string> MatchResources::GetKinds() const {
  std::vector<std::string> kinds;
  for (const ResourceFilter& f : GetResourceFilters()) {
    kinds.insert(kinds.end(), f.resource_description.kinds.begin(),
                 f.resource_description.kinds.end());
  }
  return kinds;
}

namespace {

template <class UserCheck>
FieldErrorList ValidateEntries(const MatchResources& m, const FieldPath& path, bool namespaced,
                               const ClusterResources& cluster_resources, UserCheck user_check) {
  FieldErrorList errs;
  // Using both lists is an error on the block itself, but the filters of both are still checked
  // below.
  if (!m.any.empty() && !m.all.empty()) {
    errs.push_back(platform::apimachinery::FieldInvalid(path, v1::FieldValue(m),
                                                        "Can't specify any and all together"));
  }
  // Visits "any" and then "all", building the path as it goes: the second filter of "any" is
  // reported under any[1]. Pointers keep the lists from being copied.
  for (const auto& [name, filters] : {std::pair{"any", &m.any}, std::pair{"all", &m.all}}) {
    for (size_t i = 0; i < filters->size(); ++i) {
      const FieldPath at = path.Child(name).Index(i);
      // For each filter the user errors come before the resource errors, and both use the same
      // path.
      v1::Append(errs, user_check((*filters)[i].user_info, at));
      v1::Append(errs,
                 (*filters)[i].resource_description.Validate(at, namespaced, cluster_resources));
    }
  }
  return errs;
}

}  // namespace

FieldErrorList MatchResources::Validate(const FieldPath& path, bool namespaced,
                                        const ClusterResources& cluster_resources) const {
  return ValidateEntries(*this, path, namespaced, cluster_resources,
                         [](const v1::UserInfo& u, const FieldPath& p) { return u.Validate(p); });
}

FieldErrorList MatchResources::ValidateResourceWithNoUserInfo(
    const FieldPath& path, bool namespaced, const ClusterResources& cluster_resources) const {
  // Same walk as Validate, but the user part goes through ValidateNoUserInfo; resource
  // descriptions are still checked in full.
  return ValidateEntries(
      *this, path, namespaced, cluster_resources,
      [](const v1::UserInfo& u, const FieldPath& p) { return u.ValidateNoUserInfo(p); });
}

// Leaves out the resource descriptions and the check against using both lists, so it does not
// replace a full validation.
FieldErrorList MatchResources::ValidateNoUserInfo(const FieldPath& path) const {
  FieldErrorList errs;
  for (const auto& [name, filters] : {std::pair{"any", &any}, std::pair{"all", &all}}) {
    for (size_t i = 0; i < filters->size(); ++i) {
      v1::Append(errs, (*filters)[i].user_info.ValidateNoUserInfo(path.Child(name).Index(i)));
    }
  }
  return errs;
}

}  // namespace velmora::api::velmora::v2beta1

namespace velmora::platform::jsonform {
VELMORA_JSONFORM_DEFINE(::velmora::api::velmora::v2beta1::MatchResources)
}  // namespace velmora::platform::jsonform
