/*
 * Covers the JSON form, the data accessors and the validation messages of generate blocks. The
 * validation table parses a block, validates it at the path spec.rules[0] and compares the
 * complete lists of errors and warnings, so wording, order and repeats all matter. A change to a
 * message or to the order of checks in generate.cpp has to be matched here.
 */
#include "api/velmora/v1/generate.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace velmora::api::velmora::v1 {
namespace {

namespace jsonform = platform::jsonform;

// Turns errors into plain text in their original order, so a row can list what it expects as
// strings.
std::vector<std::string> Texts(const FieldErrorList& errs) {
  std::vector<std::string> out;
  for (const auto& e : errs) {
    out.push_back(e.Error());
  }
  return out;
}

TEST(GenerationTest, RoundTripsAlwaysWriteTheCloneRecords) {
  // Even a default block writes both clone records, while its false flags and absent optionals
  // leave no key.
  EXPECT_EQ(jsonform::Marshal(Generation{}).value_or(""), R"({"clone":{},"cloneList":{}})");
  // The first document keeps an explicit "generateExisting":false. The second shows where inline
  // keys go: before "foreach" in the block itself, but after "preconditions" inside an entry. It
  // also combines clone, cloneList and foreach, which parsing accepts because only Validate limits
  // the sources.
  for (const char* doc : {
           R"({"generateExisting":false,"synchronize":true,"orphanDownstreamOnPolicyDelete":)"
           R"(true,"apiVersion":"v1","kind":"ConfigMap","namespace":"n","name":"c","data":)"
           R"({"data":{"k":"v"}},"clone":{},"cloneList":{}})",
           R"({"clone":{"namespace":"a","name":"b"},"cloneList":{"namespace":"x","kinds":)"
           R"(["v1/Secret"],"selector":{"matchLabels":{"a":"b"}}},"foreach":[{"list":"l",)"
           R"("context":[{"name":"c"}],"preconditions":{},"kind":"K","clone":{},)"
           R"("cloneList":{}}]})",
       }) {
    auto g = jsonform::Parse<Generation>(doc);
    ASSERT_TRUE(g) << g.error().message();
    // Compares text and not records, so a changed key order fails as well.
    EXPECT_EQ(jsonform::Marshal(*g).value_or(""), doc);
  }
}

TEST(GenerationTest, TypeAndData) {
  Generation g;
  // Nothing is set yet; "Clone" is simply the answer when data is absent.
  EXPECT_EQ(g.GetType(), "Clone");
  g.SetData(nlohmann::json::parse(R"({"a":1})"));
  EXPECT_EQ(g.GetType(), "Data");
  EXPECT_EQ(g.GetData(), nlohmann::json::parse(R"({"a":1})"));
  // GetKind is inherited from ResourceSpecQueries, and setting data leaves the target's kind
  // empty.
  EXPECT_EQ(g.GetKind(), "");
}

TEST(GenerationTest, ValidateTable) {
  // The only cluster-wide kind in the table, so v1/ConfigMap and v1/Secret count as namespaced
  // throughout.
  const ClusterResources cluster = {"v1/Namespace"};
  // Errors are listed in the order the checks run: scope mismatch, target namespace, missing
  // target fields, then cloneList.
  struct Case {
    const char* doc;
    bool namespaced;
    std::vector<std::string> errors;
    std::vector<std::string> warnings;
  };
  // Shared by the two rows that name more than one source.
  const std::string only_one =
      "spec.rules[0]: Forbidden: only one of generate patterns(data, clone, cloneList and "
      "foreach) can be specified";
  for (
      const Case& c : {
          // Data and a clone name make two sources. The variable in the clone name brings no
          // warning, because validation returns before the search for variables.
          Case{R"({"apiVersion":"v1","kind":"ConfigMap","name":"c","namespace":"n",)"
               R"("data":{},"clone":{"name":"{{x}}"}})",
               false,
               {only_one},
               {}},
          Case{R"({"data":{},"cloneList":{"kinds":[]}})", false, {only_one}, {}},
          Case{R"({"kind":"Bad","foreach":[{"apiVersion":"v1","kind":"ConfigMap",)"
               R"("name":"c"}]})",
               false,
               {"spec.rules[0].foreach[0].namespace: Forbidden: target namespace must be set for "
                "a namespaced resource"},
               {}},
          Case{R"({"apiVersion":"v1","kind":"ConfigMap","name":"c"})",
               false,
               {"spec.rules[0].namespace: Forbidden: target namespace must be set for a "
                "namespaced resource"},
               {}},
          Case{R"({"apiVersion":"v1","kind":"Namespace","name":"c","namespace":"x"})",
               false,
               {"spec.rules[0].namespace: Forbidden: target namespace must not be set for a "
                "cluster-wide resource"},
               {}},
          Case{R"({"apiVersion":"v1","kind":"ConfigMap","name":"c","namespace":"team-b"})",
               true,
               {"spec.rules[0].namespace: Forbidden: target resource scope mismatched: a "
                "namespaced policy cannot generate resources in other namespaces, expected: "
                "team-a, received: team-b "},
               {}},
          Case{R"({"apiVersion":"v1","kind":"ConfigMap","name":"c","namespace":"team-a",)"
               R"("clone":{"namespace":"other","name":"x"}})",
               true,
               {"spec.rules[0].namespace: Forbidden: target resource scope mismatched: a "
                "namespaced policy cannot clone resources from other namespaces, expected: "
                "team-a, received: other "},
               {}},
          Case{R"({"apiVersion":"v1","kind":"Namespace","name":"c"})",
               true,
               {"spec.rules[0].namespace: Forbidden: target resource scope mismatched: the "
                "target must be a namespaced resource: v1/Namespace "},
               {}},
          Case{R"({})",
               false,
               {"spec.rules[0].kind: Forbidden: kind can not be empty",
                "spec.rules[0].name: Forbidden: name can not be empty",
                "spec.rules[0].apiVersion: Forbidden: apiVersion can not be empty"},
               {}},
          Case{R"({"apiVersion":"v1","kind":"Secret","namespace":"n","name":"s",)"
               R"("clone":{"namespace":"n","name":"{{ request.object.metadata.name }}"}})",
               false,
               {},
               {"variables in spec.rules[0].clone/cloneList would lead to incorrect "
                "synchronization behavior"}},
          Case{R"({"apiVersion":"v1","kind":"Secret","namespace":"{{ns}}","name":"{{n}}",)"
               R"("data":{"x":"{{y}}"}})",
               false,
               {},
               {}},
          Case{R"({"cloneList":{"kinds":["v1/Secret","v1/Namespace"]}})",
               false,
               {"spec.rules[0].cloneList.kinds: Forbidden: mixed scope of target resources is "
                "forbidden",
                "spec.rules[0].cloneList.namespace: Forbidden: namespace is required for "
                "namespaced target resources"},
               {}},
          Case{
              R"({"namespace":"team-a","cloneList":{"namespace":"other","kinds":["v1/Secret","v1/ConfigMap"]}})",
              true,
              {"spec.rules[0].cloneList.namespace: Forbidden: a namespaced policy cannot clone "
               "resources from other namespace, expected: team-a, received: other",
               "spec.rules[0].cloneList.namespace: Forbidden: a namespaced policy cannot clone "
               "resources from other namespace, expected: team-a, received: other"},
              {}},
          Case{R"({"cloneList":{"namespace":"x","kinds":["v1/Namespace"]}})",
               false,
               {"spec.rules[0].cloneList.namespace: Forbidden: namespace is forbidden for "
                "cluster-wide target resources"},
               {}},
          Case{
              R"({"namespace":"team-a","cloneList":{"namespace":"team-a","kinds":["v1/Namespace"]}})",
              true,
              {"spec.rules[0].cloneList.kinds: Forbidden: the source in cloneList must be a "
               "namespaced resource: v1/Namespace"},
              {}},
      }) {
    // Rows that break the rules must still parse, since their faults are for Validate to find; a
    // parse failure ends the test here.
    auto g = jsonform::Parse<Generation>(c.doc);
    ASSERT_TRUE(g) << g.error().message();
    // The policy namespace is "team-a" for all rows but matters only where namespaced is true. The
    // path built here gives the expected texts their spec.rules[0] prefix.
    Findings f =
        g->Validate(FieldPath("spec").Child("rules").Index(0), c.namespaced, "team-a", cluster);
    // The document is added to the failure message to show which row went wrong.
    EXPECT_EQ(Texts(f.errors), c.errors) << c.doc;
    // Checked for all rows, so an unexpected warning fails a row that expects only errors.
    EXPECT_EQ(f.warnings, c.warnings) << c.doc;
  }
}

}  // namespace
}  // namespace velmora::api::velmora::v1
