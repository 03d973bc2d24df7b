// A registry answers an unauthenticated request with a WWW-Authenticate header whose realm,
// service and scope the client follows.
#include <cstdint>
#include <string_view>

#include "pkg/registryclient/remote/challenge.h"

namespace remote = velmora::pkg::registryclient::remote;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view header(reinterpret_cast<const char*>(data), size);
  auto challenge = remote::ParseChallenge(header);
  for (const auto& [name, value] : challenge.params) {
    (void)remote::QueryEscape(value);
  }
  return 0;
}
