#pragma once

#include <string_view>

// Glob matching of names, namespaces, kinds, users and labels: `*` stands for any run of
// characters (none included), `?` for exactly one. Every other character, backslash and brackets
// included, stands for itself; matching is case-sensitive.
namespace velmora::ext::wildcard {

// Whether name matches pattern. Both are UTF-8 and compared by Unicode code point; a byte that
// does not start a valid UTF-8 sequence counts as one U+FFFD. The empty pattern matches only the
// empty name. Runs in at most len(pattern) * len(name) steps, whatever the pattern.
bool Match(std::string_view pattern, std::string_view name);

// Whether text holds `*` or `?`.
bool ContainsWildcard(std::string_view text);

}  // namespace velmora::ext::wildcard
