#pragma once

#include <string>
#include <string_view>

#include "platform/base/result.h"

namespace velmora::platform::kube::internal {

// The whole file; the error names the file and the system's reason, never the content.
Result<std::string> ReadFile(const std::string& path);
// Standard base64 (padding optional); the error never echoes the input.
Result<std::string> DecodeBase64(std::string_view text);

}  // namespace velmora::platform::kube::internal
