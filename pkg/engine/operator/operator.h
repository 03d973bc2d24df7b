#pragma once

// Start-up values of the operator package: the range operands "low-high" and "low!-high", each
// an optionally signed number with an optional fraction and unit; groups 1 and 2 are the bounds.

namespace re2 {
class RE2;
}  // namespace re2

namespace velmora::pkg::engine::operator_ {

const re2::RE2& InRangeRegex();
const re2::RE2& NotInRangeRegex();

}  // namespace velmora::pkg::engine::operator_
