#pragma once

#include <string>

#include "platform/base/error.h"

namespace velmora::pkg::engine::jmespath {

// The engine's compile message ("error parsing regexp: ...") for a pattern read as a POSIX
// expression, without Perl classes, word boundaries, non-capturing or named groups, flags or
// non-greedy repeats; no error when the pattern is valid.
Error CheckPOSIXSyntax(const std::string& pattern);

}  // namespace velmora::pkg::engine::jmespath
