// The JSON patch of a response: applied to the resource it gives the patched resource back, and
// its operations have the RFC 6902 JSON form.
#include <gtest/gtest.h>

#include "pkg/engine/api/engine_response.h"

namespace velmora::pkg::engine::api {
namespace {

// Malformed text makes parse throw, so a typo in a literal fails the test instead of yielding an
// empty value.
nlohmann::json J(const char* text) { return nlohmann::json::parse(text); }

// Checks patches by their effect and not by their operations: whatever sequence the diff chooses
// is accepted as long as applying it to the original gives exactly the patched document.
TEST(GetPatchesTest, PatchTurnsTheResourceIntoThePatchedOne) {
  // The labels "a/b" and "t~" contain the two characters JSON Pointer must escape, so their paths
  // end in a~1b and t~0.
  const nlohmann::json pod = J(R"({"apiVersion":"v1","kind":"Pod",
      "metadata":{"name":"web","namespace":"prod","labels":{"app":"web","a/b":"x","t~":"y"}},
      "spec":{"containers":[{"name":"c1","image":"nginx"},{"name":"c2","image":"busybox"}],
              "hostNetwork":true}})");
  struct Case {
    const char* name;
    nlohmann::json patched;
  };
  // Each row is a full document, varied from pod in the way its name says. In the last row spec.x
  // is added with a null value, so the operation must still carry a value member to be applied.
  const Case cases[] = {
      {"label added",
       J(R"({"apiVersion":"v1","kind":"Pod","metadata":{"name":"web","namespace":"prod",
          "labels":{"app":"web","a/b":"x","t~":"y","team":"blue"}},"spec":{"containers":[
          {"name":"c1","image":"nginx"},{"name":"c2","image":"busybox"}],"hostNetwork":true}})")},
      {"keys needing escapes changed and removed",
       J(R"({"apiVersion":"v1","kind":"Pod","metadata":{"name":"web","namespace":"prod",
          "labels":{"app":"web","a/b":"z"}},"spec":{"containers":[
          {"name":"c1","image":"nginx"},{"name":"c2","image":"busybox"}],"hostNetwork":true}})")},
      {"field removed and value replaced by another type",
       J(R"({"apiVersion":"v1","kind":"Pod","metadata":{"name":"web","namespace":"prod",
          "labels":{"app":"web","a/b":"x","t~":"y"}},"spec":{"containers":[
          {"name":"c1","image":"nginx:1.25"},{"name":"c2","image":"busybox"}],"hostNetwork":"no"}})")},
      {"list item appended",
       J(R"({"apiVersion":"v1","kind":"Pod","metadata":{"name":"web","namespace":"prod",
          "labels":{"app":"web","a/b":"x","t~":"y"}},"spec":{"containers":[
          {"name":"c1","image":"nginx"},{"name":"c2","image":"busybox"},{"name":"c3"}],
          "hostNetwork":true}})")},
      {"list shortened and emptied maps",
       J(R"({"apiVersion":"v1","kind":"Pod","metadata":{"name":"web","namespace":"prod",
          "labels":{}},"spec":{"containers":[{"name":"c1","image":"nginx"}]}})")},
      {"null values", J(R"({"apiVersion":"v1","kind":"Pod","metadata":null,"spec":{"x":null}})")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const EngineResponse response = EngineResponse(pod, nullptr, {}).WithPatchedResource(c.patched);
    const std::vector<PatchOperation> patch = response.GetPatches();
    // An empty patch would mean the change was missed, so there is nothing worth applying.
    ASSERT_FALSE(patch.empty());
    const nlohmann::json document = ToJSON(patch);
    // patch returns a new document and leaves pod untouched, which allows the second application
    // below to start from the same original.
    EXPECT_EQ(pod.patch(document), c.patched) << document.dump();
    // The patch survives a trip through its text, as an admission response carries it.
    EXPECT_EQ(pod.patch(nlohmann::json::parse(document.dump())), c.patched);
  }
}

// Gathers the cases that must give no operations, both because the two sides are equal and because
// one of them is not an object.
TEST(GetPatchesTest, EmptyWhenNothingToDescribe) {
  const nlohmann::json pod = J(R"({"kind":"Pod","metadata":{"name":"web"},"spec":{"n":1}})");
  struct Case {
    const char* name;
    EngineResponse response;
  };
  // The integer 1 and the float 1.0 compare equal in nlohmann::json, so the diff finds no change.
  // Rows with a null or array side return before any diff; otherwise a null patched side would
  // appear as a replacement of the whole resource.
  const Case cases[] = {
      {"unchanged", EngineResponse(pod, nullptr, {})},
      {"integer and float of one value",
       EngineResponse(pod, nullptr, {})
           .WithPatchedResource(J(R"({"kind":"Pod","metadata":{"name":"web"},"spec":{"n":1.0}})"))},
      {"no patched object", EngineResponse(pod, nullptr, {}).WithPatchedResource(nullptr)},
      {"no resource object", EngineResponse(nullptr, nullptr, {}).WithPatchedResource(pod)},
      {"patched value is not an object",
       EngineResponse(pod, nullptr, {}).WithPatchedResource(J("[1]"))},
      {"default response", EngineResponse{}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_TRUE(c.response.GetPatches().empty());
  }
}

// Fixes when the value member appears. For add and replace a missing value is written as null, the
// same output as an explicit null; for remove and test a missing value leaves the member out.
TEST(PatchOperationTest, JSONForm) {
  struct Case {
    PatchOperation operation;
    const char* want;
  };
  const Case cases[] = {
      {{"add", "/metadata/labels/a", nlohmann::json("b")},
       R"({"op":"add","path":"/metadata/labels/a","value":"b"})"},
      {{"add", "/spec/x", std::nullopt}, R"({"op":"add","path":"/spec/x","value":null})"},
      {{"replace", "/spec/x", std::nullopt}, R"({"op":"replace","path":"/spec/x","value":null})"},
      {{"replace", "/spec/x", nlohmann::json(nullptr)},
       R"({"op":"replace","path":"/spec/x","value":null})"},
      {{"remove", "/spec/containers/1", std::nullopt},
       R"({"op":"remove","path":"/spec/containers/1"})"},
      {{"test", "/a", std::nullopt}, R"({"op":"test","path":"/a"})"},
  };
  for (const Case& c : cases) {
    // Compares parsed values and not text, so member order does not matter.
    EXPECT_EQ(ToJSON(c.operation), J(c.want));
  }
  // No operations must still give an array; a default-constructed json would print null.
  EXPECT_EQ(ToJSON(std::vector<PatchOperation>{}).dump(), "[]");
}

}  // namespace
}  // namespace velmora::pkg::engine::api
