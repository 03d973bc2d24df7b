#pragma once

#include <string>
#include <string_view>

#include "pkg/config/configuration.h"
#include "platform/base/result.h"

namespace velmora::pkg::engine::jmespath {

// What image_normalize needs of the image-reference utilities: the normalised text of a reference
// read under the engine configuration (registry and path, then "@" and the digest or ":" and the
// tag), or the reader's error ("bad image: ...").
class ImageReader {
 public:
  virtual ~ImageReader() = default;
  virtual Result<std::string> Normalize(std::string_view reference,
                                        const config::Configuration& configuration) const = 0;
};

}  // namespace velmora::pkg::engine::jmespath
