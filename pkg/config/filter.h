#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "pkg/logging/logging.h"

// What the engine leaves alone: resources named by kind, namespace and name, and authors of
// requests named by user, group, role or cluster role. Every field is a glob pattern.
namespace velmora::pkg::config {

struct filter {
  std::string Group;
  std::string Version;
  std::string Kind;
  std::string Subresource;
  std::string Namespace;
  std::string Name;

  bool operator==(const filter&) const = default;
};

struct match {
  std::vector<std::string> groups;
  std::vector<std::string> usernames;
  std::vector<std::string> roles;
  std::vector<std::string> clusterroles;

  // True at the first pattern that matches the author.
  bool matches(std::string_view username, const std::vector<std::string>& groups,
               const std::vector<std::string>& roles,
               const std::vector<std::string>& clusterroles) const;

  bool operator==(const match&) const = default;
};

// The filters of a text such as "[Event,*,*] [Pod,kube-system,*]\n[Node]": one for each
// bracketed group, in text order; text outside the groups is ignored. A group holds a kind
// selector, then optionally a namespace and a name, separated by "," and not trimmed. A group
// of more than three parts is dropped.
std::vector<filter> parseKinds(std::string_view text);

// A filter from a kind selector ("Pod", "apps/v1/Deployment", "Pod/status"), namespace and name.
// An empty kind selector gives six empty patterns.
filter newFilter(std::string_view kind, std::string_view ns, std::string_view name);

// The plain and the "!" entries of an exclusion list such as "a, !b, c", trimmed, in text order.
std::pair<std::vector<std::string>, std::vector<std::string>> parseExclusions(
    std::string_view text);

// Whether the filter covers the resource (a Namespace object is also covered through its name).
bool FilterMatches(const filter& f, std::string_view group, std::string_view version,
                   std::string_view kind, std::string_view subresource, std::string_view ns,
                   std::string_view name);

// The filters as log text: a JSON list of records with the fields above.
logging::RawJSON FiltersForLog(const std::vector<filter>& filters);

}  // namespace velmora::pkg::config
