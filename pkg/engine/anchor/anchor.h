#pragma once

// Start-up values of the anchor package.

namespace re2 {
class RE2;
}  // namespace re2

namespace velmora::pkg::engine::anchor {

// A key in parentheses with an optional modifier before it, one of + < = X ^; the named groups
// "modifier" and "key" give the two parts.
const re2::RE2& AnchorRegex();

}  // namespace velmora::pkg::engine::anchor
