/*
 * Checks the v2beta1 match block through its JSON form: documents are parsed into MatchResources,
 * then written back, flattened or validated. The expected lists pin order as well as content, so
 * they fail when a visit order changes even if the same entries come out.
 */
#include "api/velmora/v2beta1/match.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace velmora::api::velmora::v2beta1 {
namespace {

namespace jsonform = platform::jsonform;

// Turns each error into its full text of path, kind, value and detail, in list order, so one
// vector comparison covers them all.
std::vector<std::string> Texts(const FieldErrorList& errs) {
  std::vector<std::string> out;
  for (const auto& e : errs) {
    out.push_back(e.Error());
  }
  return out;
}

MatchResources Block(const char* doc) {
  auto m = jsonform::Parse<MatchResources>(doc);
  // The streamed message is evaluated only when the check fails, so error() is not called on a
  // successful parse.
  EXPECT_TRUE(m) << doc << ": " << m.error().message();
  // A failed parse is already recorded, so the test goes on with an empty block.
  return m.value_or(MatchResources{});
}

TEST(MatchResourcesV2beta1Test, RoundTripHasNoInlineFilter) {
  EXPECT_EQ(jsonform::Marshal(MatchResources{}).value_or(""), "{}");
  // Here any comes before all, and the empty resources object of the second filter must survive
  // the round trip.
  const char* doc = R"({"any":[{"resources":{"kinds":["Pod"]}}],"all":[{"resources":{}}]})";
  EXPECT_EQ(jsonform::Marshal(Block(doc)).value_or(""), doc);
}

TEST(MatchResourcesV2beta1Test, FiltersAndKinds) {
  MatchResources m = Block(R"({"any":[{"resources":{"kinds":["a"]}}],"all":[{"resources":)"
                           R"({"kinds":["b"]}},{"resources":{"kinds":["c"]}}]})");
  // Filters come out with all first: b and c from all, then a from any, though the document lists
  // any first.
  std::vector<std::string> first_kinds;
  for (const auto& f : m.GetResourceFilters()) {
    first_kinds.push_back(f.resource_description.kinds[0]);
  }
  EXPECT_EQ(first_kinds, (std::vector<std::string>{"b", "c", "a"}));
  EXPECT_EQ(m.GetKinds(), (std::vector<std::string>{"b", "c", "a"}));
}

TEST(MatchResourcesV2beta1Test, Validation) {
  // One block breaks several rules at once: any and all are both set, role "r" has no namespace
  // part, and a namespace filter is used in a namespaced policy.
  MatchResources m =
      Block(R"({"any":[{"roles":["r"],"resources":{"namespaces":["x"]}}],"all":[{"resources":)"
            R"({}},{"subjects":[{"kind":"User","name":"u"}],"resources":{}}]})");
  const ClusterResources none;
  EXPECT_EQ(Texts(m.ValidateNoUserInfo(FieldPath("p"))),
            (std::vector<std::string>{"p.any[0].roles: Forbidden: Usage of user info is forbidden",
                                      "p.all[1].subjects: Forbidden: Usage of user info is "
                                      "forbidden"}));
  // The value inside the error has its keys sorted, so all precedes any and resources precedes
  // roles, unlike the marshalled form.
  const std::string any_and_all =
      R"(p: Invalid value: {"all":[{"resources":{}},{"resources":{},"subjects":[{"kind":"User",)"
      R"("name":"u"}]}],"any":[{"resources":{"namespaces":["x"]},"roles":["r"]}]}: Can't )"
      R"(specify any and all together)";
  const std::string role =
      R"(p.any[0].roles[0]: Invalid value: "r": Role is expected to be in namespace:name format)";
  const std::string ns =
      "p.any[0].namespaces: Forbidden: Filtering namespaces not allowed in namespaced policies";
  EXPECT_EQ(Texts(m.Validate(FieldPath("p"), true, none)),
            (std::vector<std::string>{any_and_all, role, ns}));
  // The user check replaces the role format check, so "r" is reported as forbidden and not as
  // malformed. Errors stay grouped by entry: both of any[0] precede the one of all[1].
  EXPECT_EQ(Texts(m.ValidateResourceWithNoUserInfo(FieldPath("p"), true, none)),
            (std::vector<std::string>{
                any_and_all, "p.any[0].roles: Forbidden: Usage of user info is forbidden", ns,
                "p.all[1].subjects: Forbidden: Usage of user info is forbidden"}));
}

}  // namespace
}  // namespace velmora::api::velmora::v2beta1
