#pragma once

#include <array>

namespace re2 {
class RE2;
}

namespace velmora::velmora_json::pkg::engine::assert {

// The four patterns that classify assertion keys, compiled once and kept in this order:
// "^~(\w+)?\.(.*)"           a key that binds a foreach ("~name.rest"),
// "(.*)\s*->\s*(\w+)$"       a text bound to a name ("text -> name"),
// "^\\(.+)\\$"               an escaped key ("\key\"),
// "^\((?:(\w+):)?(.+)\)$"    a projected key ("(name:expression)").
const std::array<const re2::RE2*, 4>& AssertionPatterns();

const re2::RE2& ForeachPattern();
const re2::RE2& BindingPattern();
const re2::RE2& EscapePattern();
const re2::RE2& ProjectionPattern();

}  // namespace velmora::velmora_json::pkg::engine::assert
