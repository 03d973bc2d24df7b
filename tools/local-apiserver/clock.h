#pragma once

#include <string>

namespace velmora::tools::local_apiserver {

// The current time in RFC 3339 to the second, UTC ("2024-05-01T10:00:00Z").
std::string NowRFC3339();

}  // namespace velmora::tools::local_apiserver
