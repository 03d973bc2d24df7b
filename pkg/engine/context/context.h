#pragma once

// Start-up values of the evaluation context. Its JSON codec is the platform's canonical writer
// (sorted keys, HTML-sensitive characters escaped), which needs no value of its own.

#include "pkg/logging/logging.h"

namespace re2 {
class RE2;
}  // namespace re2

namespace velmora::pkg::engine::context {

// The child "context" of the process-wide logger.
const logging::Logger& Logger();
// Names that a variable may not take: request, service account values, foreach elements,
// images and function calls.
const re2::RE2& ReservedNamesRegex();

}  // namespace velmora::pkg::engine::context
