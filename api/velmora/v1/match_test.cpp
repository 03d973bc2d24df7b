/*
 * Pins down how match blocks are read, written, validated and tested for emptiness. Each test
 * parses JSON text into a block, runs one operation and compares the outcome with literal text or
 * values. Error lists are compared as rendered strings in order, so a changed message, path or
 * check order fails the test.
 */
#include "api/velmora/v1/match.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace velmora::api::velmora::v1 {
namespace {

namespace jsonform = platform::jsonform;

// Rendering each error folds its path, kind, value and detail into one string, so a single vector
// comparison covers them all.
std::vector<std::string> Texts(const FieldErrorList& errs) {
  std::vector<std::string> out;
  for (const auto& e : errs) {
    out.push_back(e.Error());
  }
  return out;
}

// A parse failure is recorded with EXPECT, because gtest's ASSERT macros cannot be used in a
// function that returns a value. The caller then goes on with a default block, so later failures
// in the same test may only be a result of this one.
MatchResources Block(const char* doc) {
  auto m = jsonform::Parse<MatchResources>(doc);
  EXPECT_TRUE(m) << doc << ": " << m.error().message();
  return m.value_or(MatchResources{});
}

// The comparison is on exact text, so each document must list its keys in the order of the
// JSONFields tuples and must leave out empty lists. The last document also shows that an empty
// `namespaceSelector` object survives.
TEST(MatchResourcesTest, RoundTrips) {
  for (const char* doc : {
           R"({"resources":{}})",
           R"({"any":[{"resources":{"kinds":["Pod"]}},{"roles":["a:b"],"resources":{}}],)"
           R"("resources":{}})",
           R"({"all":[{"subjects":[{"kind":"User","name":"u"}],"resources":{"names":["a*"]}}],)"
           R"("roles":["ns:r"],"clusterRoles":["c"],"subjects":[{"kind":"ServiceAccount",)"
           R"("name":"sa","namespace":"ns"}],"resources":{"kinds":["Pod"],"name":)"
           R"("n","names":["x"],"namespaces":["ns"],"annotations":{"a":"b"},"selector":)"
           R"({"matchLabels":{"app":"x"}},"namespaceSelector":{},"operations":["CREATE"]}})",
       }) {
    // A failed Marshal becomes an empty string, which matches none of the documents and so fails
    // the check.
    MatchResources m = Block(doc);
    EXPECT_EQ(jsonform::Marshal(m).value_or(""), doc);
  }
}

// Expected errors are listed in the order Validate adds them: the any/all conflict, any entries,
// all entries, then the inline user part and resources. Values inside messages have sorted keys,
// so "all" comes before "any" there, unlike in the round-trip texts.
TEST(MatchResourcesTest, ValidateTable) {
  // Shared by all cases, but it affects only those with `namespaced` set. The kinds Pod and
  // Namespace are tried both ways: forbidden at kinds[1] in a namespaced policy, accepted
  // otherwise.
  const ClusterResources cluster = {"Namespace", "ClusterRole"};
  struct Case {
    const char* doc;
    bool namespaced;
    std::vector<std::string> want;
  };
  // Several cases mix passing and failing entries to check the index in the path. Of the roles
  // "ns:name", ":", "x" and "a:b:c", only indexes 2 and 3 are reported, and the cluster role
  // "a:b:c" is accepted. The selector cases cover an empty selector, a wildcard, a plain label and
  // an unknown operator.
  for (const Case& c : {
           Case{R"({"any":[{"resources":{"name":"a","names":["b"]}}],)"
                R"("all":[{"subjects":[{"kind":"user","name":"u"}],"resources":{}}]})",
                false,
                {R"(p: Invalid value: {"all":[{"resources":{},"subjects":[{"kind":"user","name":)"
                 R"("u"}]}],"any":[{"resources":{"name":"a","names":["b"]}}],"resources":{}}: )"
                 R"(Can't specify any and all together)",
                 R"(p.any[0]: Invalid value: {"name":"a","names":["b"]}: Both name and names can )"
                 R"(not be specified together)",
                 R"(p.all[0].subjects[0].kind: Invalid value: "user": kind must be 'User', )"
                 R"('Group', or 'ServiceAccount')"}},
           Case{R"({"subjects":[{"kind":"ServiceAccount","name":"sa"},{"kind":"","name":""}],)"
                R"("resources":{}})",
                false,
                {"p.subjects[0].namespace: Required value: namespace is required when Kind is "
                 "ServiceAccount",
                 "p.subjects[1].kind: Required value", "p.subjects[1].name: Required value"}},
           Case{R"({"roles":["ns:name",":","x","a:b:c"],"clusterRoles":["a:b:c"],)"
                R"("resources":{}})",
                false,
                {R"(p.roles[2]: Invalid value: "x": Role is expected to be in namespace:name )"
                 R"(format)",
                 R"(p.roles[3]: Invalid value: "a:b:c": Role is expected to be in )"
                 R"(namespace:name format)"}},
           Case{R"({"resources":{"kinds":["Pod","Namespace"],"namespaces":["a","b"],)"
                R"("namespaceSelector":{"matchLabels":{"a":"b"}}}})",
                true,
                {"p.namespaces: Forbidden: Filtering namespaces not allowed in namespaced "
                 "policies",
                 "p.kinds[1]: Forbidden: Cluster wide resource 'Namespace' not allowed in "
                 "namespaced policy"}},
           Case{R"({"resources":{"kinds":["Pod","Namespace"],"namespaces":["a","b"]}})", false, {}},
           Case{R"({"resources":{"selector":{}}})",
                false,
                {"p.selector: Invalid value: {}: The requirements are not specified in "
                 "selector"}},
           Case{R"({"resources":{"selector":{"matchLabels":{"app":"web-*"}}}})", false, {}},
           Case{R"({"resources":{"selector":{"matchLabels":{"app":"web"}}}})", false, {}},
           Case{
               R"({"resources":{"selector":{"matchExpressions":[{"key":"a","operator":"Is"}]}}})",
               false,
               {R"(p.selector: Invalid value: {"matchExpressions":[{"key":"a","operator":"Is"}]}: )"
                R"("Is" is not a valid label selector operator)"}},
           Case{R"({"any":[{"resources":{"name":"a","names":["b"],"namespaces":["x"]}}]})",
                true,
                {R"(p.any[0]: Invalid value: {"name":"a","names":["b"],"namespaces":["x"]}: )"
                 R"(Both name and names can not be specified together)",
                 "p.any[0].namespaces: Forbidden: Filtering namespaces not allowed in namespaced "
                 "policies"}},
       }) {
    MatchResources m = Block(c.doc);
    // "p" is the root of every expected path. The document is added to the failure output because
    // the loop gives no other sign of which case failed.
    EXPECT_EQ(Texts(m.Validate(FieldPath("p"), c.namespaced, cluster)), c.want) << c.doc;
  }
}

// Three roles still give one error, since the check is per list and not per entry. The empty
// clusterRoles list gives none.
TEST(MatchResourcesTest, ValidateNoUserInfo) {
  MatchResources m = Block(R"({"roles":["a:b","c:d","e:f"],"subjects":[{"kind":"User",)"
                           R"("name":"u"}],"clusterRoles":[],"resources":{}})");
  EXPECT_EQ(Texts(m.ValidateNoUserInfo(FieldPath("p"))),
            (std::vector<std::string>{"p.roles: Forbidden: Usage of user info is forbidden",
                                      "p.subjects: Forbidden: Usage of user info is forbidden"}));
}

TEST(MatchResourcesTest, IsEmptyLooksAtPresenceOfTheUserLists) {
  EXPECT_TRUE(IsEmpty(std::nullopt));
  EXPECT_TRUE(IsEmpty(Block(R"({"resources":{}})")));
  // A present but empty user list makes the block non-empty, whereas the empty kinds and
  // annotations further down do not.
  EXPECT_FALSE(IsEmpty(Block(R"({"roles":[],"resources":{}})")));
  // One entry in any is enough, even though the entry itself holds nothing.
  EXPECT_FALSE(IsEmpty(Block(R"({"any":[{"resources":{}}],"resources":{}})")));
  EXPECT_FALSE(IsEmpty(Block(R"({"resources":{"selector":{}}})")));
  EXPECT_TRUE(IsEmpty(Block(R"({"resources":{"annotations":{},"kinds":[]}})")));
  // The same text read as a single filter is empty, because ResourceFilter counts elements and
  // ignores whether the list was present.
  auto filter = jsonform::Parse<ResourceFilter>(R"({"roles":[],"resources":{}})");
  ASSERT_TRUE(filter);
  EXPECT_TRUE(filter->IsEmpty());
}

TEST(MatchResourcesTest, KindsAndOperations) {
  MatchResources m =
      Block(R"({"any":[{"resources":{"kinds":["D"]}}],"all":[{"resources":{"kinds":["B"]}},)"
            R"({"resources":{"kinds":["C","A"]}}],"resources":{"kinds":["A"],"operations":)"
            R"(["CREATE","UPDATE"]}})");
  // The inline "A" comes first, then the all entries "B" and "C", "A", then "D" from any, although
  // any is written first in the document. The second "A" shows that duplicates stay.
  EXPECT_EQ(m.GetKinds(), (std::vector<std::string>{"A", "B", "C", "A", "D"}));
  // Operations come from the inline resources alone.
  EXPECT_EQ(m.GetOperations(), (std::vector<std::string>{"CREATE", "UPDATE"}));
  EXPECT_TRUE(MatchResources{}.GetOperations().empty());
}

}  // namespace
}  // namespace velmora::api::velmora::v1
