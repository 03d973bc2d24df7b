// The JSON reader takes every document from outside the process. Both of its forms must agree on
// what is valid, and a document they accept must survive a write and a second read unchanged.
#include <cstdint>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "platform/base/json_reader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto plain = velmora::ParseJSON(text);
  auto ordered = velmora::ParseOrderedJSON(text);
  // Only the order-keeping reader takes numbers beyond the double range.
  if (plain.has_value() ? !ordered.has_value()
                        : ordered.has_value() && plain.error().message().find("number overflow") ==
                                                     std::string::npos) {
    std::abort();
  }
  if (!plain) {
    return 0;
  }
  auto again = velmora::ParseOrderedJSON(ordered->dump());
  if (!again || *again != *ordered) {
    std::abort();
  }
  auto plainAgain = velmora::ParseJSON(plain->dump());
  if (!plainAgain || *plainAgain != *plain) {
    std::abort();
  }
  return 0;
}
