/*
 * Covers the parsing of filter and exclusion text, then the effect of that text once loaded into a
 * configuration. The parser tests compare complete results, so order and duplicates count. The
 * ToFilter and IsExcluded tests wrap their settings in a ConfigMap through MapWith, load it and
 * query the configuration. Most cases sit in tables whose failures print the input, so a new case
 * is usually one more row.
 */
#include "pkg/config/filter.h"

#include <gtest/gtest.h>

#include "pkg/config/configuration.h"
#include "pkg/logging/logging.h"
#include "pkg/logging/testing.h"

namespace velmora::pkg::config {
namespace {

using V = std::vector<std::string>;

// Expected filters list their fields in declaration order: Group, Version, Kind, Subresource,
// Namespace, Name. A selector with a kind alone takes "*" for group and version but an empty
// subresource.
TEST(ParseKinds, GroupsInTextOrder) {
  struct Case {
    std::string text;
    std::vector<filter> want;
  };
  const Case cases[] = {
      {"", {}},
      {"no groups here", {}},
      {"[Event,*,*] [Pod,kube-system,*]\n[Node]",
       {{"*", "*", "Event", "", "*", "*"},
        {"*", "*", "Pod", "", "kube-system", "*"},
        {"*", "*", "Node", "", "", ""}}},
      {"[Pod,ns]", {{"*", "*", "Pod", "", "ns", ""}}},
      // Parts are not trimmed: the blank belongs to the pattern.
      {"[Pod, ns ,x]", {{"*", "*", "Pod", "", " ns ", "x"}}},
      {"[apps/v1/Deployment/scale,*,*]", {{"apps", "v1", "Deployment", "scale", "*", "*"}}},
      {"[Pod/status]", {{"*", "*", "Pod", "status", "", ""}}},
      {"[]", {{}}},
      {"[,ns,name]", {{}}},
      // Unpartnered brackets are ignored; the inner pair forms the group.
      {"[[Pod]", {{"*", "*", "Pod", "", "", ""}}},
      {"[Pod]]", {{"*", "*", "Pod", "", "", ""}}},
      {"[Pod", {}},
      {"]Pod[", {}},
      // More than three parts: dropped.
      {"[Pod,a,b,c] [Node]", {{"*", "*", "Node", "", "", ""}}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(parseKinds(c.text), c.want) << c.text;
  }
}

TEST(ParseKinds, GroupsOfMoreThanThreePartsAreDroppedSilently) {
  logging::testing::Capture capture;
  ASSERT_FALSE(logging::Setup("json", "", 4, true));
  EXPECT_EQ(parseKinds("[Pod,a,b,c,d]"), std::vector<filter>{});
  // Flushing before the read matters: a record still buffered would otherwise be missed and the
  // check for silence would pass wrongly.
  logging::Flush();
  EXPECT_EQ(capture.Output(), "");
}

// Entries keep their text order within each list and repeats are not merged, as "y,y" shows, so
// users of the result must not expect distinct entries.
TEST(ParseExclusions, PlainAndNegatedEntries) {
  struct Case {
    std::string text;
    V plain;
    V negated;
  };
  const Case cases[] = {
      {"", {}, {}},
      {"a, !b, !, ,c", {"a", "c"}, {"b"}},
      {"! x ,y,y", {"y", "y"}, {"x"}},
      {"system:*,!system:admin", {"system:*"}, {"system:admin"}},
      {"!!a", {}, {"!a"}},
  };
  for (const Case& c : cases) {
    auto [plain, negated] = parseExclusions(c.text);
    EXPECT_EQ(plain, c.plain) << c.text;
    EXPECT_EQ(negated, c.negated) << c.text;
  }
}

nlohmann::json MapWith(nlohmann::json data) {
  return {{"apiVersion", "v1"},
          {"kind", "ConfigMap"},
          {"metadata", {{"name", "velmora"}, {"namespace", "velmora"}}},
          {"data", std::move(data)}};
}

TEST(ToFilter, FiltersOfALoadedMap) {
  // The argument false leaves the resource filters in force; SkippingFiltersAnswersFalse passes
  // true to turn them off.
  auto config = NewDefaultConfiguration(false);
  config->Load(MapWith({{"resourceFilters",
                         "[Event,*,*] [Pod] [Secret,kube-*,*] [ConfigMap,*,cm-?] "
                         "[Namespace,kube-system,none] [] [apps/v1/Deployment/scale,*,*]"}}));
  struct Case {
    clients::GroupVersionKind gvk;
    std::string subresource, ns, name;
    bool want;
  };
  // "[Event,*,*]" has "*" as its group, so it covers Event in both API groups, whereas
  // "apps/v1/Deployment/scale" fixes group, version and subresource, and changing the version or
  // dropping the subresource is enough to miss. The "?" in "cm-?" takes one character, which
  // admits cm-1 but not cm-10.
  const Case cases[] = {
      {{"", "v1", "Event"}, "", "default", "e1", true},
      {{"events.k8s.io", "v1", "Event"}, "", "", "", true},
      // A kind alone filters only a call without namespace and name.
      {{"", "v1", "Pod"}, "", "", "", true},
      {{"", "v1", "Pod"}, "", "default", "p", false},
      {{"", "v1", "Pod"}, "status", "", "", false},
      {{"", "v1", "Secret"}, "", "kube-public", "s", true},
      {{"", "v1", "Secret"}, "", "default", "s", false},
      {{"", "v1", "ConfigMap"}, "", "x", "cm-1", true},
      {{"", "v1", "ConfigMap"}, "", "x", "cm-10", false},
      // The Namespace object named by the namespace pattern, whatever the name pattern.
      {{"", "v1", "Namespace"}, "", "", "kube-system", true},
      {{"", "v1", "Namespace"}, "", "", "default", false},
      {{"other", "v1", "Namespace"}, "", "", "kube-system", false},
      // The empty group filters only the all-empty call.
      {{"", "", ""}, "", "", "", true},
      {{"apps", "v1", "Deployment"}, "scale", "ns", "d", true},
      {{"apps", "v1", "Deployment"}, "", "ns", "d", false},
      {{"apps", "v2", "Deployment"}, "scale", "ns", "d", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(config->ToFilter(c.gvk, c.subresource, c.ns, c.name), c.want)
        << c.gvk.group << "/" << c.gvk.version << "/" << c.gvk.kind << " " << c.subresource << " "
        << c.ns << "/" << c.name;
  }
}

// The two calls rule out a partial reading of the group. Cut to three parts it would cover
// namespace "a" with name "b"; cut to its kind it would cover the call without either.
TEST(ToFilter, FilterOfMoreThanThreePartsFiltersNothing) {
  auto config = NewDefaultConfiguration(false);
  config->Load(MapWith({{"resourceFilters", "[Pod,a,b,c]"}}));
  EXPECT_FALSE(config->ToFilter({"", "v1", "Pod"}, "", "a", "b"));
  EXPECT_FALSE(config->ToFilter({"", "v1", "Pod"}, "", "", ""));
}

// Without the flag the "[]" group would cover the all-empty call, as the test of the loaded map
// shows, so the false answer there comes from the flag and not from a lack of filters.
TEST(ToFilter, SkippingFiltersAnswersFalse) {
  auto config = NewDefaultConfiguration(true);
  config->Load(MapWith({{"resourceFilters", "[*,*,*] []"}}));
  EXPECT_FALSE(config->ToFilter({"", "v1", "Pod"}, "", "ns", "p"));
  EXPECT_FALSE(config->ToFilter({"", "", ""}, "", "", ""));
}

TEST(IsExcluded, InclusionsWinOverExclusions) {
  auto config = NewDefaultConfiguration(false);
  // With nothing loaded, an author with a user name, group, role and cluster role is still not
  // excluded.
  EXPECT_FALSE(config->IsExcluded("anyone", {"g"}, {"r"}, {"cr"}));
  config->Load(MapWith({{"excludeUsernames", "*, !alice"},
                        {"excludeGroups", "system:nodes"},
                        {"excludeRoles", "!ns:admin"},
                        {"excludeClusterRoles", "view-*"}}));
  struct Case {
    std::string user;
    V groups, roles, clusterroles;
    bool want;
  };
  // The plain "*" excludes bob, and "!alice" takes alice back. An inclusion counts across lists:
  // alice stays included although her group and cluster role both match plain patterns.
  const Case cases[] = {
      {"bob", {}, {}, {}, true},
      {"alice", {}, {}, {}, false},
      {"alice", {"system:nodes"}, {}, {"view-all"}, false},
      // An inclusion through a role takes back an excluded user.
      {"bob", {}, {"ns:admin"}, {}, false},
      {"bob", {}, {"ns:edit"}, {}, true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(config->IsExcluded(c.user, c.groups, c.roles, c.clusterroles), c.want) << c.user;
  }
  // A second Load replaces the earlier settings. excludeUsernames is absent now, so its "*" is
  // gone and "x" is excluded only through a group or a cluster role.
  config->Load(MapWith({{"excludeGroups", "system:nodes"}, {"excludeClusterRoles", "view-*"}}));
  EXPECT_TRUE(config->IsExcluded("x", {"a", "system:nodes"}, {}, {}));
  EXPECT_TRUE(config->IsExcluded("x", {}, {}, {"view-all"}));
  // "view-all" is passed as a role here, and the "view-*" pattern applies to cluster roles only.
  EXPECT_FALSE(config->IsExcluded("x", {"a"}, {"view-all"}, {"edit"}));
}

TEST(Match, FirstHitInFieldOrder) {
  // The braces follow the declaration order, groups before usernames, while matches() takes the
  // user name first.
  match m{{"g*"}, {"u"}, {"r"}, {"c"}};
  EXPECT_TRUE(m.matches("u", {}, {}, {}));
  EXPECT_TRUE(m.matches("x", {"other", "gx"}, {}, {}));
  EXPECT_TRUE(m.matches("x", {}, {"r"}, {}));
  EXPECT_TRUE(m.matches("x", {}, {}, {"c"}));
  // These values would hit if the lists were mixed up: "r" is given as a group, "c" as a role and
  // "u" as a cluster role.
  EXPECT_FALSE(m.matches("x", {"r"}, {"c"}, {"u"}));
  // No patterns is not the same as an empty pattern: even empty values find nothing to match.
  EXPECT_FALSE(match{}.matches("", {""}, {""}, {""}));
}

}  // namespace
}  // namespace velmora::pkg::config
