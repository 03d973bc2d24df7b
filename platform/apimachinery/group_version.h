#pragma once

#include <string>
#include <string_view>

#include "platform/base/result.h"

namespace velmora::platform::apimachinery {

struct GroupVersionKind;
struct GroupVersionResource;

struct GroupVersion {
  std::string group;
  std::string version;

  bool Empty() const { return group.empty() && version.empty(); }
  // "version" for the core group, else "group/version".
  std::string String() const;
  GroupVersionKind WithKind(std::string_view kind) const;
  GroupVersionResource WithResource(std::string_view resource) const;

  bool operator==(const GroupVersion&) const = default;
  auto operator<=>(const GroupVersion&) const = default;
};

struct GroupVersionKind {
  std::string group;
  std::string version;
  std::string kind;

  GroupVersion ToGroupVersion() const { return {group, version}; }
  // "group/version, Kind=kind".
  std::string String() const;

  bool operator==(const GroupVersionKind&) const = default;
  auto operator<=>(const GroupVersionKind&) const = default;
};

struct GroupVersionResource {
  std::string group;
  std::string version;
  std::string resource;

  GroupVersion ToGroupVersion() const { return {group, version}; }
  // "group/version, Resource=resource".
  std::string String() const;

  bool operator==(const GroupVersionResource&) const = default;
  auto operator<=>(const GroupVersionResource&) const = default;
};

// "" (and "/") give the empty group/version; "v1" the core group's v1; "group/version" both
// parts; more than one "/" fails with "unexpected GroupVersion string: <text>".
Result<GroupVersion> ParseGroupVersion(std::string_view text);

// The group/version/kind named by an object's apiVersion and kind; an unparsable apiVersion
// gives the empty group and version.
GroupVersionKind FromAPIVersionAndKind(std::string_view api_version, std::string_view kind);

}  // namespace velmora::platform::apimachinery
