/*
 * Compiles the pattern once, on first call; "containers a, b must" gives "a, b" as group 1.
 */
#include "pkg/engine/handlers/validation/validation.h"

#include <re2/re2.h>

namespace velmora::pkg::engine::handlers::validation {

const re2::RE2& ContainerMessageRegex() {
  static const re2::RE2 regex(R"(container(?:s)?\s*(.*?)\s*must)");
  return regex;
}

}  // namespace velmora::pkg::engine::handlers::validation
