#pragma once

#include <optional>
#include <string>
#include <vector>

#include "api/velmora/v1/validation.h"
#include "platform/api/rbac/v1/subject.h"
#include "platform/apimachinery/labels.h"
#include "platform/jsonform/jsonform.h"

namespace velmora::api::velmora::v1 {

// An admission operation ("CREATE", "UPDATE", "DELETE", "CONNECT").
using AdmissionOperation = std::string;

// The requesting users a filter names.
struct UserInfo {
  platform::jsonform::Slice<std::string> roles;          // "namespace:name"
  platform::jsonform::Slice<std::string> cluster_roles;  // "clusterRoles"
  platform::jsonform::Slice<platform::api::rbac::v1::Subject> subjects;

  // No roles, cluster roles or subjects (element counts; an empty list counts as none).
  bool IsEmpty() const;
  // ValidateSubjects on P.subjects, then ValidateRoles on P.roles.
  FieldErrorList Validate(const FieldPath& path) const;
  FieldErrorList ValidateSubjects(const FieldPath& subjects_path) const;
  FieldErrorList ValidateRoles(const FieldPath& roles_path) const;
  // One forbidden error per non-empty list: roles, clusterRoles, subjects.
  FieldErrorList ValidateNoUserInfo(const FieldPath& path) const;

  bool operator==(const UserInfo&) const = default;
};

// The resources a filter names.
struct ResourceDescription {
  platform::jsonform::Slice<std::string> kinds;
  std::string name;
  platform::jsonform::Slice<std::string> names;
  platform::jsonform::Slice<std::string> namespaces;
  platform::jsonform::Map<std::string> annotations;
  std::optional<platform::apimachinery::LabelSelector> selector;
  std::optional<platform::apimachinery::LabelSelector> namespace_selector;  // "namespaceSelector"
  platform::jsonform::Slice<AdmissionOperation> operations;

  bool IsEmpty() const;
  std::vector<std::string> GetOperations() const;
  // Name against names, the selector, and for a namespaced policy the namespaces and the
  // cluster-wide kinds.
  FieldErrorList Validate(const FieldPath& path, bool namespaced,
                          const ClusterResources& cluster_resources) const;

  bool operator==(const ResourceDescription&) const = default;
};

// A user part (inline) and the resources ("resources", always written).
struct ResourceFilter {
  UserInfo user_info;
  ResourceDescription resource_description;  // "resources"

  bool IsEmpty() const { return user_info.IsEmpty() && resource_description.IsEmpty(); }
  std::vector<std::string> GetOperations() const { return resource_description.GetOperations(); }
  FieldErrorList ValidateSubjects(const FieldPath& p) const {
    return user_info.ValidateSubjects(p);
  }
  FieldErrorList ValidateRoles(const FieldPath& p) const { return user_info.ValidateRoles(p); }
  FieldErrorList ValidateNoUserInfo(const FieldPath& p) const {
    return user_info.ValidateNoUserInfo(p);
  }

  bool operator==(const ResourceFilter&) const = default;
};

using ResourceFilters = platform::jsonform::Slice<ResourceFilter>;

// A rule's match or exclude block: filters combined by any or all, and one inline filter.
struct MatchResources {
  ResourceFilters any;
  ResourceFilters all;
  UserInfo user_info;
  ResourceDescription resource_description;  // "resources", always written

  // No filters, empty resources and an inline user part with every list absent.
  bool IsEmpty() const;
  // The kinds of the inline resources, then of each all entry, then of each any entry.
  std::vector<std::string> GetKinds() const;
  std::vector<std::string> GetOperations() const { return resource_description.GetOperations(); }
  FieldErrorList Validate(const FieldPath& path, bool namespaced,
                          const ClusterResources& cluster_resources) const;
  FieldErrorList ValidateSubjects(const FieldPath& p) const {
    return user_info.ValidateSubjects(p);
  }
  FieldErrorList ValidateRoles(const FieldPath& p) const { return user_info.ValidateRoles(p); }
  FieldErrorList ValidateNoUserInfo(const FieldPath& p) const {
    return user_info.ValidateNoUserInfo(p);
  }

  bool operator==(const MatchResources&) const = default;
};

// IsEmpty of a block that may be absent: an absent block is empty.
bool IsEmpty(const std::optional<MatchResources>& block);

}  // namespace velmora::api::velmora::v1

namespace velmora::platform::jsonform {
VELMORA_JSONFORM_DECLARE(::velmora::api::velmora::v1::UserInfo)
VELMORA_JSONFORM_DECLARE(::velmora::api::velmora::v1::ResourceDescription)
VELMORA_JSONFORM_DECLARE(::velmora::api::velmora::v1::ResourceFilter)
VELMORA_JSONFORM_DECLARE(::velmora::api::velmora::v1::MatchResources)
}  // namespace velmora::platform::jsonform
