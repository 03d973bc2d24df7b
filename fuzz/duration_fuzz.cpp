// Duration texts come from policies, flags and configuration maps. A text that parses must print
// as a text that parses back to the same value.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "platform/base/duration.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto d = velmora::ParseDuration(text);
  if (!d) {
    return 0;
  }
  std::string printed = velmora::FormatDuration(*d);
  auto again = velmora::ParseDuration(printed);
  if (!again || *again != *d) {
    std::abort();
  }
  return 0;
}
