/*
 * Tests the label and field selector parsers and the fault rules of the local API server. The
 * matching tests are tables: a row holds an input and the expected result, a loop builds the
 * selector or rule from it and calls Matches, and the row's text is streamed into the assertion so
 * that a failure names its case. Separate loops feed malformed text to the parsers and expect an
 * error. No server is started and the tests share no state.
 */
#include "tools/local-apiserver/selector.h"

#include <gtest/gtest.h>

#include "tools/local-apiserver/fault.h"

namespace velmora::tools::local_apiserver {
namespace {

using nlohmann::json;

// The size label is "3", so "size > 3" and "size<3" both fail: the comparisons are strict, and the
// label's text is read as a number.
TEST(LabelSelectorTest, MatchesLikeTheRealServer) {
  const json labels = {{"app", "web"}, {"tier", "front"}, {"example.com/team", "a"}, {"size", "3"}};
  struct Case {
    std::string selector;
    bool matches;
  };
  const Case cases[] = {
      {"", true},
      {"app=web", true},
      {"app==web", true},
      {"app=db", false},
      {"app!=db", true},
      {"missing!=x", true},  // != selects objects without the label
      {"app", true},
      {"missing", false},
      {"!missing", true},
      {"!app", false},
      {"app in (db, web)", true},
      {"app in (db)", false},
      {"app notin (db)", true},
      {"missing notin (db)", true},
      {"app notin (web,db)", false},
      {"app=web,tier=front", true},
      {"app=web,tier=back", false},
      {" app = web , example.com/team in (a) ", true},
      {"example.com/team=a", true},
      {"app.kubernetes.io/managed-by=velmora", false},
      {"size>1", true},
      {"size > 3", false},
      {"size<5", true},
      {"size<3", false},
      {"size>-10", true},
      {"size>1,size<5", true},
      {"app>1", false},  // a label that is not an integer never compares
      {"missing<5", false},
      {"size>1,app=web", true},
  };
  for (const Case& c : cases) {
    auto selector = ParseLabelSelector(c.selector);
    // The streamed message is evaluated only on failure, so error() is not called on a result that
    // holds a selector.
    ASSERT_TRUE(selector) << c.selector << ": " << selector.error();
    EXPECT_EQ(selector->Matches(labels), c.matches) << c.selector;
  }
  auto exists = ParseLabelSelector("app");
  ASSERT_TRUE(exists);
  // A null value stands for an object without metadata.labels: "app" needs the label and fails,
  // while "app!=web" below holds without it.
  EXPECT_FALSE(exists->Matches(nullptr));
  auto not_equal = ParseLabelSelector("app!=web");
  ASSERT_TRUE(not_equal);
  EXPECT_TRUE(not_equal->Matches(nullptr));
}

TEST(LabelSelectorTest, RejectsMalformedSelectors) {
  for (const char* text :
       {"app=", "=web", "app in web", "app in (a", "app=a b", "a,", "a=b=c", "app>x", "app<",
        "app>1.5", "app>>1", "app>(1)", "-bad=x", "app=bad value"}) {
    auto selector = ParseLabelSelector(text);
    // Compared as a std::string, because == on two const char* would compare addresses.
    if (std::string(text) == "app=") {
      // An empty value is a valid value.
      EXPECT_TRUE(selector) << text;
      continue;
    }
    // ASSERT rather than EXPECT: error() on a result that holds a selector is undefined, so the
    // test must stop here.
    ASSERT_FALSE(selector) << text;
    EXPECT_TRUE(selector.error().starts_with("unable to parse requirement: ")) << selector.error();
  }
}

TEST(FieldSelectorTest, MatchesNameAndNamespaceWithEscapes) {
  struct Case {
    std::string selector;
    std::string name;
    std::string ns;
    bool matches;
  };
  const Case cases[] = {
      {"", "a", "b", true},
      {"metadata.name=a", "a", "b", true},
      {"metadata.name==a", "a", "b", true},
      {"metadata.name!=a", "a", "b", false},
      {"metadata.namespace=b", "a", "b", true},
      {"metadata.name=a,metadata.namespace=c", "a", "b", false},
      {"metadata.name=x\\,y\\=z\\\\", "x,y=z\\", "", true},
      {"metadata.name=x\\,y", "x", "", false},
  };
  for (const Case& c : cases) {
    auto selector = ParseFieldSelector(c.selector);
    ASSERT_TRUE(selector) << c.selector << ": " << selector.error();
    EXPECT_EQ(selector->Matches(c.name, c.ns), c.matches) << c.selector;
  }
  // In order: an unsupported field, no operator, an unescaped "=" in the value, a trailing
  // backslash, an unknown escape and an empty last term.
  for (const char* bad : {"spec.x=1", "metadata.name", "metadata.name=a=b", "metadata.name=a\\",
                          "metadata.name=\\q", "metadata.name=a,"}) {
    EXPECT_FALSE(ParseFieldSelector(bad)) << bad;
  }
  EXPECT_EQ(ParseFieldSelector("status.phase=x").error(),
            "field label not supported: status.phase");
}

// A pattern without wildcards is a prefix. With wildcards it must cover the whole path, and "*"
// also runs across slashes: in the leases rows it stands for
// "coordination.k8s.io/v1/namespaces/a".
TEST(FaultRuleTest, PathPatternsAndQueries) {
  struct Case {
    std::string pattern;
    std::string path;
    bool matches;
  };
  const Case cases[] = {
      {"/version", "/version", true},
      {"/api", "/api/v1/namespaces", true},
      {"/api", "/apis/x", false},  // a prefix ends at a segment boundary
      {"/api/", "/api/v1", true},
      {"/apis/*/leases/*", "/apis/coordination.k8s.io/v1/namespaces/a/leases/b", true},
      {"/apis/*/leases", "/apis/coordination.k8s.io/v1/namespaces/a/leases/b", false},
      {"/api/v?/namespaces", "/api/v1/namespaces", true},
      {"*", "/anything", true},
  };
  for (const Case& c : cases) {
    FaultRule rule{.path = c.pattern, .status = 500};
    EXPECT_EQ(rule.Matches("GET", c.path, ""), c.matches) << c.pattern << " " << c.path;
  }
  // Method, path and query must all match; the two refusals below each change one of them.
  FaultRule rule{.method = "DELETE", .path = "/apis", .query = "labelSelector", .status = 500};
  EXPECT_TRUE(rule.Matches("DELETE", "/apis/x", "labelSelector=a"));
  EXPECT_FALSE(rule.Matches("GET", "/apis/x", "labelSelector=a"));
  EXPECT_FALSE(rule.Matches("DELETE", "/apis/x", "limit=1"));
}

TEST(FaultRuleTest, ParsesAndRejectsRules) {
  auto rules = ParseFaultRules(
      R"([{"method":"GET","path":"/version","status":500,"times":2},
          {"path":"/api","status":403,"reason":"Forbidden","message":"no","times":"always"},
          {"path":"/apis","delay_ms":50}])");
  ASSERT_TRUE(rules) << rules.error();
  ASSERT_EQ(rules->size(), 3u);
  EXPECT_EQ((*rules)[0].times, 2);
  // "always" is stored as -1, which the server's countdown leaves alone.
  EXPECT_EQ((*rules)[1].times, -1);
  EXPECT_EQ((*rules)[1].reason, "Forbidden");
  EXPECT_EQ((*rules)[2].status, 0);
  EXPECT_EQ((*rules)[2].delay_ms, 50);

  // In order: not an array, neither status nor delay, a path without a leading slash, a status
  // that is no error, zero uses, an unknown key and a status given as a string.
  for (const char* bad :
       {R"({})", R"([{"path":"/x"}])", R"([{"path":"x","status":500}])",
        R"([{"path":"/x","status":200}])", R"([{"path":"/x","status":500,"times":0}])",
        R"([{"path":"/x","status":500,"color":"red"}])", R"([{"path":"/x","status":"500"}])"}) {
    EXPECT_FALSE(ParseFaultRules(bad)) << bad;
  }
}

}  // namespace
}  // namespace velmora::tools::local_apiserver
