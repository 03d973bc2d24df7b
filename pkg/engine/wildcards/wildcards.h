#pragma once

#include <map>
#include <string>
#include <string_view>
#include <utility>

#include "platform/apimachinery/labels.h"
#include "platform/jsonform/presence.h"

// Label selectors whose matchLabels hold glob patterns, made concrete against a label map.
namespace velmora::pkg::engine::wildcards {

using Labels = platform::apimachinery::Labels;

// A copy of the selector whose matchLabels are rewritten by ReplaceWildcardsInMapKeyValues;
// matchExpressions are kept as they are and the given selector is left alone.
platform::apimachinery::LabelSelector ReplaceInSelector(
    const platform::apimachinery::LabelSelector& selector, const Labels& labels);

// Every entry whose key or value holds a wildcard becomes the label it finds (see
// ExpandWildcards, both flags set); the others are kept. The result is present even when the
// pattern map is absent or empty. Entries are visited in key order, so when two end up with the
// same key the later one in that order wins.
platform::jsonform::Map<std::string> ReplaceWildcardsInMapKeyValues(
    const platform::jsonform::Map<std::string>& patterns, const Labels& labels);

// The first label, in key order, whose key matches key_pattern and, with match_value, whose value
// matches value_pattern. Without one: with replace, both patterns with their wildcards turned
// into "0" (so the pair cannot match the labels it was looked up in); otherwise both unchanged.
std::pair<std::string, std::string> ExpandWildcards(std::string_view key_pattern,
                                                    std::string_view value_pattern,
                                                    const Labels& labels, bool match_value,
                                                    bool replace);

// The text with every "*" and every "?" replaced by "0".
std::string ReplaceWildCardChars(std::string_view text);

}  // namespace velmora::pkg::engine::wildcards
