/*
 * Turns an image name into its parts: a name without a registry gets the default one as a prefix,
 * the full name is parsed, a missing tag is filled in, and the prefix is taken out again when
 * mutation is off. Parsing sees the prefixed name in both modes, so errors quote it even with
 * mutation off.
 */
#include "pkg/utils/image/image.h"

#include <fmt/format.h>

#include <algorithm>
#include <cctype>

#include "pkg/config/configuration.h"
#include "pkg/utils/image/reference.h"

namespace velmora::pkg::utils::image {
namespace {

// A registry needs a slash after it: "nginx:1.25" has a colon but no slash and still gets the
// default. Upper case also marks a registry, as in "Foo/bar", because repository names must be
// lowercase.
bool HasOwnRegistry(std::string_view image) {
  const size_t slash = image.find('/');
  if (slash == std::string_view::npos) {
    return false;
  }
  const std::string_view first = image.substr(0, slash);
  return first.find_first_of(".:") != std::string_view::npos || first == "localhost" ||
         ToLowerUnicode(first) != first;
}

std::string AddDefaultRegistry(std::string_view image, const config::Configuration& cfg) {
  if (HasOwnRegistry(image)) {
    return std::string(image);
  }
  return fmt::format("{}/{}", cfg.GetDefaultRegistry(), image);
}

}  // namespace

std::string ImageInfo::String() const {
  const std::string base = Registry.empty() ? Path : fmt::format("{}/{}", Registry, Path);
  if (!Digest.empty()) {
    return fmt::format("{}@{}", base, Digest);
  }
  return fmt::format("{}:{}", base, Tag);
}

Result<ImageInfo> GetImageInfo(std::string_view image, const config::Configuration& cfg) {
  const std::string full = AddDefaultRegistry(image, cfg);
  Result<Reference> ref = ParseReference(full);
  if (!ref) {
    return Fail(WrapText(
        ref.error(),
        fmt::format("bad image: {}, defaultRegistry: {}, enableDefaultRegistryMutation: {}: {}",
                    full, cfg.GetDefaultRegistry(), cfg.GetEnableDefaultRegistryMutation(),
                    ref.error().message())));
  }
  ImageInfo info;
  info.Registry = ref->domain;
  info.Path = ref->path;
  const size_t last = info.Path.rfind('/');
  info.Name = last == std::string::npos ? info.Path : info.Path.substr(last + 1);
  info.Tag = ref->tag;
  info.Digest = ref->digest;
  if (info.Tag.empty() && info.Digest.empty()) {
    info.Tag = "latest";
  }
  // The two differ only when a registry was added, so one written in the image itself is kept.
  if (full != image && !cfg.GetEnableDefaultRegistryMutation()) {
    info.Registry.clear();
  }
  info.ReferenceWithTag = info.Registry.empty()
                              ? fmt::format("{}:{}", info.Path, info.Tag)
                              : fmt::format("{}/{}:{}", info.Registry, info.Path, info.Tag);
  info.Reference = info.String();
  // A repository path such as "my_org/app" left without a registry keeps its first segment as
  // the registry; the printed references above stay as they were.
  if (info.Registry.empty()) {
    // A lone "my_org" has no slash and stays a path. Name needs no change, as the last segment
    // remains in Path.
    const size_t slash = info.Path.find('/');
    if (slash != std::string::npos && info.Path.substr(0, slash).find('_') != std::string::npos) {
      info.Registry = info.Path.substr(0, slash);
      info.Path = info.Path.substr(slash + 1);
    }
  }
  return info;
}

}  // namespace velmora::pkg::utils::image
