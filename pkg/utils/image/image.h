#pragma once

#include <string>
#include <string_view>
#include <tuple>

#include "platform/base/result.h"
#include "platform/jsonform/jsonform.h"

namespace velmora::pkg::config {
class Configuration;
}

// Image references as policies name them, normalised with the engine configuration's default
// registry.
namespace velmora::pkg::utils::image {

struct ImageInfo {
  std::string
      Registry;  // host with port; empty when neither the reference nor the configuration gives one
  std::string Name;  // last segment of Path
  std::string Path;  // repository path below the registry
  std::string Tag;   // "latest" when the reference has neither tag nor digest
  std::string Digest;
  std::string Reference;         // as String() printed it before a "_" segment moved to Registry
  std::string ReferenceWithTag;  // registry, path and tag; ends in ":" with a digest only

  // Registry "/" Path (or Path alone), then "@" digest when there is one, else ":" tag.
  std::string String() const;

  bool operator==(const ImageInfo&) const = default;
};

constexpr auto JSONFields(const ImageInfo*) {
  using platform::jsonform::Always, platform::jsonform::Omit;
  return std::tuple{Omit("registry", &ImageInfo::Registry),
                    Always("name", &ImageInfo::Name),
                    Always("path", &ImageInfo::Path),
                    Omit("tag", &ImageInfo::Tag),
                    Omit("digest", &ImageInfo::Digest),
                    Omit("reference", &ImageInfo::Reference),
                    Omit("referenceWithTag", &ImageInfo::ReferenceWithTag)};
}

// Splits an image reference. A reference without a registry of its own gets the configuration's
// default registry, which stays in the record only while registry mutation is on. Fails with
// "bad image: <full reference>, defaultRegistry: <registry>, enableDefaultRegistryMutation:
// <bool>: <parser error>".
Result<ImageInfo> GetImageInfo(std::string_view image, const config::Configuration& cfg);

}  // namespace velmora::pkg::utils::image
