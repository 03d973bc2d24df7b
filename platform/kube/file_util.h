#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "platform/base/result.h"

namespace velmora::platform::kube::internal {

// Largest kubeconfig, token, certificate or key file read: far above any real one (a CA bundle
// of every public authority is about 200 KB).
inline constexpr size_t kMaxFileBytes = 4 << 20;

// The whole of a regular file of at most kMaxFileBytes; the error names the file and the reason,
// never the content.
Result<std::string> ReadFile(const std::string& path);
// Standard base64 (padding optional); the error never echoes the input.
Result<std::string> DecodeBase64(std::string_view text);

}  // namespace velmora::platform::kube::internal
