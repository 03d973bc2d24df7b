/*
 * Compiles the four regular expressions for assertion keys once and hands them out by reference.
 * The named accessors read fixed positions of the table in AssertionPatterns, so a reordered table
 * changes what they return.
 */
#include "velmora-json/pkg/engine/assert/patterns.h"

#include <re2/re2.h>

namespace velmora::velmora_json::pkg::engine::assert {

const std::array<const re2::RE2*, 4>& AssertionPatterns() {
  // The expressions are never deleted, so references to them stay valid until the process ends,
  // even during static destruction.
  static const std::array<const re2::RE2*, 4> patterns = {
      new re2::RE2(R"(^~(\w+)?\.(.*))"),
      new re2::RE2(R"((.*)\s*->\s*(\w+)$)"),
      new re2::RE2(R"(^\\(.+)\\$)"),
      new re2::RE2(R"(^\((?:(\w+):)?(.+)\)$)"),
  };
  return patterns;
}

const re2::RE2& ForeachPattern() { return *AssertionPatterns()[0]; }
const re2::RE2& BindingPattern() { return *AssertionPatterns()[1]; }
const re2::RE2& EscapePattern() { return *AssertionPatterns()[2]; }
const re2::RE2& ProjectionPattern() { return *AssertionPatterns()[3]; }

// Compiled while the process starts, as the template package compiles its own pattern.
[[maybe_unused]] const bool kCompiledAtStart = !AssertionPatterns().empty();

}  // namespace velmora::velmora_json::pkg::engine::assert
