/*
 * Checks the JSON form of a rule's validate block and the accessors on its records. Most of the
 * tests here parse text into a record or set its fields directly, then compare what the writer or
 * an accessor gives back. Comparing whole strings pins the key order, the omission of unset fields
 * and the values in one step, while the accessor tests cover absent, present and wrongly shaped
 * input.
 */
#include "api/velmora/v1/validate.h"

#include <gtest/gtest.h>

namespace velmora::api::velmora::v1 {
namespace {

namespace jsonform = platform::jsonform;
using nlohmann::json;

TEST(ValidationTest, RoundTrips) {
  // Each text is already in the writer's form, with its key order and no blanks, so reading and
  // writing must return the same bytes. The first covers a block with nothing set. The second
  // shows that values which are set but false or empty survive, such as
  // "allowExistingViolations":false, "anyPattern":[] and "deny":{}, and that a raw pattern keeps
  // both 1.0 and its key order b, a.
  for (const char* doc : {
           R"({})",
           R"({"failureAction":"Enforce","failureActionOverrides":[{"action":"Audit",)"
           R"("namespaces":["dev"]}],"allowExistingViolations":false,"message":"m","manifests":)"
           R"({"attestors":[{"entries":[{"keys":{"publicKeys":"k"}}]}],"annotationDomain":"d",)"
           R"("ignoreFields":[{"fields":["spec.replicas"],"objects":[{"kind":"Deployment",)"
           R"("name":"d"}]}],"dryRun":{"enable":true,"namespace":"ns"},"repository":"r"},)"
           R"("foreach":[{"list":"a","elementScope":false,"context":[{"name":"c"}],)"
           R"("preconditions":{"any":[{"key":"x"}]},"pattern":{"b":1.0,"a":2},"anyPattern":[],)"
           R"("deny":{},"foreach":[{"list":"b","deny":{}}]}],"pattern":{"spec":{"x":"?*"}},)"
           R"("anyPattern":[{"a":1}],"deny":{"conditions":[{"key":"k"}]},"podSecurity":)"
           R"({"level":"baseline"},"cel":{"generate":true,"expressions":[{"expression":"true",)"
           R"("message":"m","reason":"Invalid","messageExpression":"'x'"}],"paramKind":)"
           R"({"apiVersion":"v1","kind":"ConfigMap"},"paramRef":{"name":"p","namespace":"n",)"
           R"("selector":{},"parameterNotFoundAction":"Deny"},"auditAnnotations":[{"key":"k",)"
           R"("valueExpression":"'v'"}],"variables":[{"name":"v","expression":"1"}]},)"
           R"("assert":{"all":[{"check":{"a":1}}]}})",
       }) {
    auto v = jsonform::Parse<Validation>(doc);
    ASSERT_TRUE(v) << v.error().message();
    // A failed write turns into "", which matches neither text and so fails the comparison.
    EXPECT_EQ(jsonform::Marshal(*v).value_or(""), doc);
  }
  // The empty lists and strings leave no key. The dryRun object stays, but its own two fields are
  // dropped inside it.
  EXPECT_EQ(jsonform::Marshal(Manifests{}).value_or(""), R"({"dryRun":{}})");
}

TEST(ValidationTest, NestedForeachIsABareList) {
  auto entry = jsonform::Parse<ForEachValidation>(R"({"list": "a", "foreach": [{"list": "b", )"
                                                  R"("deny": {}}]})");
  ASSERT_TRUE(entry) << entry.error().message();
  ASSERT_EQ(entry->GetForEachValidation().size(), 1u);
  EXPECT_EQ(entry->GetForEachValidation()[0].list, "b");
  // The inner entry has no "foreach", and the accessor answers with an empty list, so a walk down
  // the nesting ends without a separate check for absence.
  EXPECT_TRUE(entry->GetForEachValidation()[0].GetForEachValidation().empty());
  EXPECT_EQ(jsonform::Marshal(*entry).value_or(""),
            R"({"list":"a","foreach":[{"list":"b","deny":{}}]})");
  // A single object is not taken as a list of one; the whole parse fails.
  EXPECT_FALSE(jsonform::Parse<ForEachValidation>(R"({"foreach":{"list":"b"}})"));

  ForEachValidationWrapper w;
  // An Error tests as true when the call failed, so ASSERT_FALSE here demands success.
  ASSERT_FALSE(w.UnmarshalJSON(R"([{"list":"x"}])"));
  // This copy is taken before the failing read, so that the comparison can show the held list was
  // not touched.
  const ForEachValidationWrapper before = w;
  EXPECT_TRUE(w.UnmarshalJSON(R"({"list":"x"})"));
  EXPECT_EQ(w, before);
  EXPECT_EQ(w.MarshalJSON().value_or(""), R"([{"list":"x"}])");
  // Unlike the object above, null is a successful read: it replaces the held list with a nil one,
  // which is written as null again.
  ASSERT_FALSE(w.UnmarshalJSON("null"));
  EXPECT_TRUE(w.items.is_nil());
  EXPECT_EQ(w.MarshalJSON().value_or(""), "null");
}

TEST(ValidationTest, DeserializeAnyPattern) {
  Validation v;
  // With no anyPattern the result is a success holding an empty list, not an error.
  auto empty = v.DeserializeAnyPattern();
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->empty());

  v.SetAnyPattern(json::parse(R"([{"a": 1}, {"b": "x"}])"));
  auto list = v.DeserializeAnyPattern();
  ASSERT_TRUE(list) << list.error().message();
  ASSERT_EQ(list->size(), 2u);
  // The integer 1 in the text comes back as a floating-point number, while the string "x" is
  // unchanged.
  EXPECT_TRUE((*list)[0]["a"].is_number_float());
  EXPECT_EQ((*list)[1]["b"], "x");

  // The setter takes an object without complaint; the shape is checked only when the list is asked
  // for.
  v.SetAnyPattern(json::parse(R"({"a": 1})"));
  auto not_list = v.DeserializeAnyPattern();
  ASSERT_FALSE(not_list);
  EXPECT_EQ(not_list.error().message(), "json: expected a list");
}

TEST(ValidationTest, PatternAccessors) {
  Validation v;
  v.SetPattern(json::parse(R"({"spec":{"x":1}})"));
  EXPECT_EQ(v.GetPattern(), json::parse(R"({"spec":{"x":1}})"));
  // Passing nullopt clears the raw field instead of storing a JSON null, so no "pattern" key is
  // written.
  v.SetPattern(std::nullopt);
  EXPECT_FALSE(v.raw_pattern);
  EXPECT_EQ(jsonform::Marshal(v).value_or(""), "{}");
}

TEST(CELTest, Queries) {
  CEL cel;
  EXPECT_FALSE(cel.GenerateVAP());
  cel.generate = true;
  EXPECT_TRUE(cel.GenerateVAP());
  cel.param_kind = admissionregistration::ParamKind{.api_version = "v1", .kind = "ConfigMap"};
  // The kind alone is not enough; HasParam needs the reference too.
  EXPECT_FALSE(cel.HasParam());
  cel.param_ref = admissionregistration::ParamRef{.name = "p"};
  EXPECT_TRUE(cel.HasParam());
  EXPECT_EQ(cel.GetParamKind().kind, "ConfigMap");
  // The getter returns by value, so renaming the result leaves the stored reference at "p".
  admissionregistration::ParamRef copy = cel.GetParamRef();
  copy.name = "other";
  EXPECT_EQ(cel.param_ref->name, "p");
}

}  // namespace
}  // namespace velmora::api::velmora::v1
