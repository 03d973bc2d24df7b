#pragma once

#include <string>
#include <string_view>

// Unicode simple case mapping and folding: one character always maps to one character. Invalid
// UTF-8 bytes read as U+FFFD, each on its own.
namespace velmora::pkg::engine::jmespath {

std::string ToUpper(std::string_view text);
std::string ToLower(std::string_view text);

// Whether a and b are equal character by character under simple case folding (so 'ß' never
// equals "ss").
bool EqualFold(std::string_view a, std::string_view b);

}  // namespace velmora::pkg::engine::jmespath
