#pragma once

#include <string>
#include <vector>

#include "api/velmora/v1/match.h"
#include "platform/jsonform/jsonform.h"

namespace velmora::api::velmora::v2beta1 {

using v1::ClusterResources;
using v1::FieldErrorList;
using v1::FieldPath;
using v1::ResourceFilter;
using v1::ResourceFilters;

// A match or exclude block of this version: filters combined by any or all, nothing inline.
struct MatchResources {
  ResourceFilters any;
  ResourceFilters all;

  // The entries of all, then those of any (a new list).
  std::vector<ResourceFilter> GetResourceFilters() const;
  // The kinds of each all entry, then of each any entry; duplicates stay.
  std::vector<std::string> GetKinds() const;
  FieldErrorList Validate(const FieldPath& path, bool namespaced,
                          const ClusterResources& cluster_resources) const;
  // One forbidden error per non-empty user list of each entry; no other check.
  FieldErrorList ValidateNoUserInfo(const FieldPath& path) const;
  // Validate, with each entry's user part going through ValidateNoUserInfo instead.
  FieldErrorList ValidateResourceWithNoUserInfo(const FieldPath& path, bool namespaced,
                                                const ClusterResources& cluster_resources) const;

  bool operator==(const MatchResources&) const = default;
};

}  // namespace velmora::api::velmora::v2beta1

namespace velmora::platform::jsonform {
VELMORA_JSONFORM_DECLARE(::velmora::api::velmora::v2beta1::MatchResources)
}  // namespace velmora::platform::jsonform
