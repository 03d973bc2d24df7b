#pragma once

#include <string_view>

#include "pkg/logging/logging.h"

namespace velmora::pkg::version {

// The release version, source revision and source time recorded by the build; "---" for a value
// the build did not record.
std::string_view Version();
std::string_view Hash();
std::string_view Time();

// Logs at verbosity 2 "version" with the pairs "version", "hash" and "time".
void PrintVersionInfo(const logging::Logger& logger);

}  // namespace velmora::pkg::version
