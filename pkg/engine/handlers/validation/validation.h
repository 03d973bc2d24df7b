#pragma once

// Start-up values of the validation handler.

namespace re2 {
class RE2;
}  // namespace re2

namespace velmora::pkg::engine::handlers::validation {

// Group 1 is the shortest text between "container" or "containers" and "must", without the
// white space around it.
const re2::RE2& ContainerMessageRegex();

}  // namespace velmora::pkg::engine::handlers::validation
