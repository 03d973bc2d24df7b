/*
 * Table-driven tests for the three free helpers: splitting object paths, deriving a kind from a
 * resource name and rendering a label selector. They call the functions directly, so no client or
 * cluster is needed.
 */
#include "pkg/clients/dclient/client.h"

#include <gtest/gtest.h>

namespace velmora::pkg::clients::dclient {
namespace {

TEST(ObjectPathTest, ReadsClusterApiPaths) {
  struct Case {
    std::string path;
    ObjectPath want;
  };
  // The "scale" row shows that pieces after the name are dropped. The last four rows give an empty
  // result: "apis/apps" has two pieces where the group form needs three, and "version" is not a
  // known prefix.
  const Case cases[] = {
      {"api/v1/namespaces/default/pods/web", {"", "v1", "default", "pods", "web"}},
      {"api/v1/nodes/n1", {"", "v1", "", "nodes", "n1"}},
      {"apis/apps/v1/deployments/x", {"apps", "v1", "", "deployments", "x"}},
      {"apis/apps/v1/namespaces/ns/deployments/x/scale", {"apps", "v1", "ns", "deployments", "x"}},
      {"api/v1/pods", {"", "v1", "", "pods", ""}},
      {"api/v1/namespaces/default", {"", "v1", "default", "", ""}},
      {"apis/apps", {}},
      {"api", {}},
      {"version/x/y", {}},
      {"", {}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ParseObjectPath(c.path), c.want) << c.path;
  }
}

TEST(KindFromResourceTest, SingularisesByItsSuffixRules) {
  // "services" and "leases" pin the plain "es" rule, "data" matches no suffix, and "s" becomes
  // empty before the upper-casing step.
  const std::pair<std::string, std::string> cases[] = {
      {"pods", "Pod"},
      {"policies", "Policy"},
      {"ingresses", "Ingress"},
      {"services", "Servic"},
      {"leases", "Leas"},
      {"endpoints", "Endpoint"},
      {"status", "Statu"},
      {"data", "Data"},
      {"s", ""},
      {"", ""},
  };
  for (const auto& [resource, kind] : cases) {
    EXPECT_EQ(KindFromResource(resource), kind) << resource;
  }
}

TEST(FormatLabelSelectorTest, RendersRequirementsOrMarkers) {
  using platform::apimachinery::LabelSelector;
  using platform::apimachinery::LabelSelectorRequirement;
  LabelSelector labels;
  // Given as b then a, but expected as "a=1,b=2", so the text must not follow the order written
  // here.
  labels.match_labels = {{"b", "2"}, {"a", "1"}};
  LabelSelector expression;
  expression.match_expressions = {LabelSelectorRequirement{"env", "In", {"dev", "prod"}}};
  LabelSelector bad;
  // "Near" is not a selector operator, which forces the conversion to fail.
  bad.match_expressions = {LabelSelectorRequirement{"env", "Near", {"dev"}}};
  const std::pair<LabelSelector, std::string> cases[] = {
      {LabelSelector{}, "<none>"},
      {labels, "a=1,b=2"},
      {expression, "env in (dev,prod)"},
      {bad, "<error>"},
  };
  for (const auto& [selector, want] : cases) {
    EXPECT_EQ(FormatLabelSelector(selector), want);
  }
}

}  // namespace
}  // namespace velmora::pkg::clients::dclient
