#pragma once

#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "tools/local-apiserver/status.h"

namespace velmora::tools::local_apiserver {

// One served group/version/resource.
struct Resource {
  std::string group;  // "" for the core group
  std::string version;
  std::string plural;
  std::string singular;
  std::string kind;
  std::string list_kind;
  bool namespaced = false;
  bool custom = false;  // served from a CustomResourceDefinition
  std::vector<std::string> short_names;
  bool has_status = false;  // served with a status subresource
  // Custom resources: the version's openAPIV3Schema, when it has one.
  std::shared_ptr<const nlohmann::json> schema;

  std::string APIVersion() const { return group.empty() ? version : group + "/" + version; }
  GroupResource GR() const { return {group, plural}; }
  // Objects of all served versions of one group/resource share one storage.
  std::string StorageKey() const { return group + "/" + plural; }
};

// The resources served from the start.
std::vector<Resource> BuiltinResources();

inline constexpr char kCRDGroup[] = "apiextensions.k8s.io";

// Checks a CustomResourceDefinition, fills the defaults the real server fills (singular,
// listKind) and its status (accepted names, Established), and returns the resources it serves.
ApiResult<std::vector<Resource>> PrepareCRD(nlohmann::json& crd);

}  // namespace velmora::tools::local_apiserver
