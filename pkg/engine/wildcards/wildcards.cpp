/*
 * Turns glob patterns in a selector's matchLabels into concrete labels. ReplaceInSelector passes
 * the map to ReplaceWildcardsInMapKeyValues, which sends entries with a wildcard through
 * ExpandWildcards and copies the others.
 */
#include "pkg/engine/wildcards/wildcards.h"

#include "ext/wildcard/wildcard.h"

namespace velmora::pkg::engine::wildcards {

using platform::apimachinery::LabelSelector;

LabelSelector ReplaceInSelector(const LabelSelector& selector, const Labels& labels) {
  LabelSelector out = selector;
  out.match_labels = ReplaceWildcardsInMapKeyValues(selector.match_labels, labels);
  return out;
}

platform::jsonform::Map<std::string> ReplaceWildcardsInMapKeyValues(
    const platform::jsonform::Map<std::string>& patterns, const Labels& labels) {
  auto out = platform::jsonform::Map<std::string>::Empty();
  for (const auto& [key, value] : patterns) {
    if (ext::wildcard::ContainsWildcard(key) || ext::wildcard::ContainsWildcard(value)) {
      // With labels {"app": "web-1"}, the entry "app": "web-*" becomes "app": "web-1", while
      // "app": "db-*" finds nothing and becomes "app": "db-0".
      auto [k, v] = ExpandWildcards(key, value, labels, true, true);
      out[k] = std::move(v);
    } else {
      out[key] = value;
    }
  }
  return out;
}

std::pair<std::string, std::string> ExpandWildcards(std::string_view key_pattern,
                                                    std::string_view value_pattern,
                                                    const Labels& labels, bool match_value,
                                                    bool replace) {
  for (const auto& [key, value] : labels) {
    // Key and value must match on the same label; a key match alone is enough only when
    // match_value is false.
    if (ext::wildcard::Match(key_pattern, key) &&
        (!match_value || ext::wildcard::Match(value_pattern, value))) {
      return {key, value};
    }
  }
  if (replace) {
    return {ReplaceWildCardChars(key_pattern), ReplaceWildCardChars(value_pattern)};
  }
  return {std::string(key_pattern), std::string(value_pattern)};
}

std::string ReplaceWildCardChars(std::string_view text) {
  std::string out(text);
  // Replaces one character by one, so "a?b*c" becomes "a0b0c" and the length stays the same.
  for (char& c : out) {
    if (c == '*' || c == '?') {
      c = '0';
    }
  }
  return out;
}

}  // namespace velmora::pkg::engine::wildcards
