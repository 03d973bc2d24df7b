// Kubeconfig files are given on the command line or found in the home folder. Files they name
// are resolved against a folder that does not exist, so only the text itself is read.
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/kube/kubeconfig.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto config = velmora::platform::kube::KubeconfigFromBytes(text, "/nonexistent/kubeconfig");
  if (!config) {
    (void)config.error().message();
  }
  return 0;
}
