/*
 * Turns filter and exclusion text into glob patterns and tests resources and request authors
 * against such patterns. parseKinds cuts bracketed groups out of the text and hands their parts to
 * newFilter, which splits the kind selector; FilterMatches then compares the six patterns with one
 * resource. parseExclusions separates the entries marked "!" from the plain ones and leaves it to
 * the caller which of them win. No state is kept between calls.
 */
#include "pkg/config/filter.h"

#include <nlohmann/json.hpp>

#include "ext/wildcard/wildcard.h"
#include "pkg/config/environment.h"
#include "pkg/config/value_parsers.h"
#include "pkg/utils/kube/kube.h"

namespace velmora::pkg::config {

namespace {

using ext::wildcard::Match;

// Empty parts are kept: "" gives one empty part and "a," gives "a" and "". There is thus at least
// one part, and the default case in parseKinds means four or more. The views point into text and
// must not outlive it.
std::vector<std::string_view> SplitAll(std::string_view text, char sep) {
  std::vector<std::string_view> parts;
  size_t start = 0;
  while (true) {
    size_t at = text.find(sep, start);
    if (at == std::string_view::npos) {
      parts.push_back(text.substr(start));
      return parts;
    }
    parts.push_back(text.substr(start, at - start));
    start = at + 1;
  }
}

// An empty list on either side gives false, so an author without roles is not matched even by the
// role pattern "*".
bool AnyMatches(const std::vector<std::string>& patterns, const std::vector<std::string>& values) {
  for (const std::string& pattern : patterns) {
    for (const std::string& value : values) {
      if (Match(pattern, value)) {
        return true;
      }
    }
  }
  return false;
}

}  // namespace

bool match::matches(std::string_view username, const std::vector<std::string>& author_groups,
                    const std::vector<std::string>& author_roles,
                    const std::vector<std::string>& author_clusterroles) const {
  for (const std::string& pattern : usernames) {
    if (Match(pattern, username)) {
      return true;
    }
  }
  return AnyMatches(groups, author_groups) || AnyMatches(roles, author_roles) ||
         AnyMatches(clusterroles, author_clusterroles);
}

std::vector<filter> parseKinds(std::string_view text) {
  std::vector<filter> filters;
  size_t pos = 0;
  while (true) {
    size_t open = text.find('[', pos);
    if (open == std::string_view::npos) {
      return filters;
    }
    // Looking for either bracket catches a second "[" before the group closes. In "[[Pod]" open is
    // 0 and close is 1, so the scan restarts at 1 and takes "Pod".
    size_t close = text.find_first_of("[]", open + 1);
    if (close == std::string_view::npos) {
      return filters;
    }
    if (text[close] == '[') {
      // An unpartnered "[": the group, if any, starts at the later one.
      pos = close;
      continue;
    }
    // For "[]" the length is 1 - 0 - 1 = 0. SplitAll then gives one empty part, so an all-empty
    // filter is added, not skipped.
    std::string_view inside = text.substr(open + 1, close - open - 1);
    pos = close + 1;
    std::vector<std::string_view> parts = SplitAll(inside, ',');
    switch (parts.size()) {
      // Absent parts stay empty and do not become "*", so "[Pod]" does not cover a Pod that has a
      // namespace or a name.
      case 1:
        filters.push_back(newFilter(parts[0], "", ""));
        break;
      case 2:
        filters.push_back(newFilter(parts[0], parts[1], ""));
        break;
      case 3:
        filters.push_back(newFilter(parts[0], parts[1], parts[2]));
        break;
      default:
        // Text that fits no format is ignored, silently: parsing a filter never fails.
        break;
    }
  }
}

filter newFilter(std::string_view kind, std::string_view ns, std::string_view name) {
  // Without a kind the namespace and name are discarded too: "[,ns,name]" gives the same filter as
  // "[]".
  if (kind.empty()) {
    return filter{};
  }
  utils::kube::KindSelector selector = utils::kube::ParseKindSelector(kind);
  return filter{std::move(selector.group), std::move(selector.version),
                std::move(selector.kind),  std::move(selector.subresource),
                std::string(ns),           std::string(name)};
}

std::pair<std::vector<std::string>, std::vector<std::string>> parseExclusions(
    std::string_view text) {
  std::vector<std::string> plain;
  std::vector<std::string> negated;
  for (std::string& piece : SplitTrimmed(text)) {
    // front() needs a non-empty piece, so this relies on SplitTrimmed leaving empty ones out.
    if (piece.front() != '!') {
      plain.push_back(std::move(piece));
      continue;
    }
    // Blanks may follow the mark, hence the second trim: "! x" gives "x" and a lone "!" gives
    // nothing. Only the first mark is removed, so "!!a" negates "!a".
    std::string_view rest = TrimSpace(std::string_view(piece).substr(1));
    if (!rest.empty()) {
      negated.emplace_back(rest);
    }
  }
  return {std::move(plain), std::move(negated)};
}

bool FilterMatches(const filter& f, std::string_view group, std::string_view version,
                   std::string_view kind, std::string_view subresource, std::string_view ns,
                   std::string_view name) {
  if (!Match(f.Group, group) || !Match(f.Version, version) || !Match(f.Kind, kind) ||
      !Match(f.Subresource, subresource)) {
    return false;
  }
  if (Match(f.Namespace, ns) && Match(f.Name, name)) {
    return true;
  }
  // Here the namespace pattern is tried on the object's own name and the name pattern is not
  // consulted: "[Namespace,kube-system,none]" covers the Namespace kube-system. The resource
  // itself must be the core v1 kind; a Namespace of another group does not qualify.
  return group.empty() && version == "v1" && kind == "Namespace" && Match(f.Namespace, name);
}

logging::RawJSON FiltersForLog(const std::vector<filter>& filters) {
  // ordered_json keeps the fields in the order written here, where the default json type would
  // sort them by key.
  nlohmann::ordered_json list = nlohmann::ordered_json::array();
  for (const filter& f : filters) {
    list.push_back(nlohmann::ordered_json{{"Group", f.Group},
                                          {"Version", f.Version},
                                          {"Kind", f.Kind},
                                          {"Subresource", f.Subresource},
                                          {"Namespace", f.Namespace},
                                          {"Name", f.Name}});
  }
  // The indent of -1 gives one compact line. The replace handler substitutes invalid UTF-8 in a
  // pattern, where the default strict handler would throw.
  return logging::RawJSON{
      list.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace)};
}

}  // namespace velmora::pkg::config
