/*
 * Converts between the text and struct forms of group, version and kind or resource.
 * ParseGroupVersion decides by the number of slashes, and FromAPIVersionAndKind builds on it but
 * turns a parse failure into empty parts.
 */
#include "platform/apimachinery/group_version.h"

#include <fmt/core.h>

#include <algorithm>

namespace velmora::platform::apimachinery {

std::string GroupVersion::String() const {
  if (group.empty()) {
    return version;
  }
  return fmt::format("{}/{}", group, version);
}

GroupVersionKind GroupVersion::WithKind(std::string_view kind) const {
  return {group, version, std::string(kind)};
}

GroupVersionResource GroupVersion::WithResource(std::string_view resource) const {
  return {group, version, std::string(resource)};
}

std::string GroupVersionKind::String() const {
  // The slash stays even for an empty group: version v1 and kind Pod give "/v1, Kind=Pod".
  return fmt::format("{}/{}, Kind={}", group, version, kind);
}

std::string GroupVersionResource::String() const {
  return fmt::format("{}/{}, Resource={}", group, version, resource);
}

Result<GroupVersion> ParseGroupVersion(std::string_view text) {
  if (text.empty() || text == "/") {
    return GroupVersion{};
  }
  switch (std::count(text.begin(), text.end(), '/')) {
    case 0:
      return GroupVersion{"", std::string(text)};
    case 1: {
      const size_t slash = text.find('/');
      // Either side may be empty: "apps/" parses to group "apps" with no version.
      return GroupVersion{std::string(text.substr(0, slash)), std::string(text.substr(slash + 1))};
    }
    default:
      return Fail(Error::Format("unexpected GroupVersion string: {}", text));
  }
}

GroupVersionKind FromAPIVersionAndKind(std::string_view api_version, std::string_view kind) {
  Result<GroupVersion> gv = ParseGroupVersion(api_version);
  if (!gv) {
    // The error is dropped, but the kind survives.
    return {"", "", std::string(kind)};
  }
  return gv->WithKind(kind);
}

}  // namespace velmora::platform::apimachinery
