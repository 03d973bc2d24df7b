// Image references come from every pod of the cluster and from policies. A reference that parses
// must split into an image record whose printed form parses again to the same record.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "pkg/config/configuration.h"
#include "pkg/utils/image/image.h"
#include "pkg/utils/image/reference.h"

namespace image = velmora::pkg::utils::image;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const auto config = velmora::pkg::config::NewDefaultConfiguration(true);
  std::string_view text(reinterpret_cast<const char*>(data), size);
  (void)image::ValidateDigest(text);
  auto ref = image::ParseReference(text);
  auto info = image::GetImageInfo(text, *config);
  if (!info) {
    return 0;
  }
  auto again = image::GetImageInfo(info->String(), *config);
  if (!again || again->String() != info->String()) {
    std::abort();
  }
  (void)ref;
  return 0;
}
