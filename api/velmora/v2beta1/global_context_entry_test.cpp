/*
 * Tests the global context entry from its JSON text through validation to its ready status.
 * Validation is driven by a table of spec fragments, each parsed into an entry and compared with
 * the complete, ordered list of expected errors. The status test steps one record through a series
 * of changes with fixed times, so its steps depend on their order.
 */
#include "api/velmora/v2beta1/global_context_entry.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace velmora::api::velmora::v2beta1 {
namespace {

namespace jsonform = platform::jsonform;
using platform::apimachinery::Time;

// Flattens each error to "type field detail", so that a mismatch prints readably. The offending
// value is left out, which is why it has a test of its own below.
std::vector<std::string> Brief(const FieldErrorList& errs) {
  std::vector<std::string> out;
  for (const auto& e : errs) {
    out.push_back(std::string(platform::apimachinery::FieldErrorTypeName(e.type)) + " " + e.field +
                  " " + e.detail);
  }
  return out;
}

// Uses EXPECT because a fatal ASSERT cannot be used in a function that returns a value. After a
// failed parse the caller goes on with an empty entry, and the message names the document.
GlobalContextEntry Entry(const std::string& doc) {
  Result<GlobalContextEntry> e = jsonform::Parse<GlobalContextEntry>(doc);
  EXPECT_TRUE(e) << doc << ": " << e.error().message();
  return e.value_or(GlobalContextEntry{});
}

TEST(GlobalContextEntryTest, JSONForm) {
  // A default entry shows which keys are written regardless of content: the metadata, spec and
  // status objects, and the two unset times as null.
  EXPECT_EQ(
      jsonform::Marshal(GlobalContextEntry{}).value_or(""),
      R"({"metadata":{"creationTimestamp":null},"spec":{},"status":{"lastRefreshTime":null}})");
  // Both documents must come back as identical text, so key order and omitted keys matter too. The
  // first covers a resource with projections and a full status; the second covers a call by
  // service, where the empty urlPath is kept and the interval stays "1m30s".
  for (const char* doc : {
           R"({"kind":"GlobalContextEntry","metadata":{"name":"e","creationTimestamp":null},)"
           R"("spec":{"kubernetesResource":{"version":"v1","resource":"pods","namespace":"ns"},)"
           R"("projections":[{"name":"p","jmesPath":"items[].metadata.name"}]},"status":)"
           R"({"ready":true,"conditions":[{"type":"Ready","status":"True","lastTransitionTime":)"
           R"("2024-01-01T00:00:00Z","reason":"Succeeded","message":""}],"lastRefreshTime":)"
           R"("2024-01-01T00:00:10Z"}})",
           R"({"metadata":{"creationTimestamp":null},"spec":{"apiCall":{"urlPath":"",)"
           R"("method":"POST","data":[{"key":"k","value":{"a":1}}],"service":{"url":)"
           R"("https://svc","caBundle":""},"refreshInterval":"1m30s","retryLimit":3}},)"
           R"("status":{"lastRefreshTime":null}})",
       }) {
    EXPECT_EQ(jsonform::Marshal(Entry(doc)).value_or(""), doc);
  }
  // The presence of the "apiCall" object decides the kind of source; the missing interval matters
  // to validation, not to parsing.
  const GlobalContextEntry api = Entry(R"({"spec":{"apiCall":{"urlPath":"/x"}}})");
  EXPECT_TRUE(api.spec.IsAPICall());
  EXPECT_FALSE(api.spec.IsResource());
}

TEST(GlobalContextEntryTest, Validation) {
  const std::string source_error =
      "FieldValueForbidden spec.kubernetesResource A global context entry should either have "
      "KubernetesResource or APICall";
  const std::string group_error =
      "FieldValueRequired spec.resource.group A Resource entry "
      "requires a group";
  const std::string interval_error =
      "FieldValueRequired spec.apiCall.refreshIntervalSeconds A Resource entry requires a "
      "refresh interval greater than 0 seconds";
  const std::string service_error =
      "FieldValueForbidden spec.apiCall.service An External API call should either have "
      "Service or URLPath";
  const std::string method_error =
      "FieldValueForbidden spec.apiCall.method An External API call with data should have "
      "method as POST";
  // Valid on its own, since version "v1" needs no group. The projections case reuses it so that
  // its expected errors come from the projections alone.
  const std::string resource = R"("kubernetesResource":{"version":"v1","resource":"pods"})";
  // The expected errors stand in the order in which validation appends them, because the whole
  // lists are compared.
  struct Case {
    const char* name;
    std::string spec;
    std::vector<std::string> want;
  };
  // In "both sources" the empty kubernetesResource object still counts as present, so the source
  // error is followed by group, version and resource errors and then the call's missing interval.
  // In "projections" the entry is named "entry": item 0 is valid, item 1 repeats that name, item 2
  // has no name, item 3 has an empty expression and gets two errors, and item 4 has an expression
  // that breaks off.
  const std::vector<Case> cases = {
      {"core resource", "{" + resource + "}", {}},
      {"no source", "{}", {source_error}},
      {"both sources",
       R"({"kubernetesResource":{},"apiCall":{"urlPath":"/x"}})",
       {source_error, group_error,
        "FieldValueRequired spec.resource.version A Resource entry requires a version",
        "FieldValueRequired spec.resource.resource A Resource entry requires a resource",
        interval_error}},
      {"grouped resource",
       R"({"kubernetesResource":{"group":"apps","version":"v1",)"
       R"("resource":"deployments"}})",
       {}},
      {"core group needs v1",
       R"({"kubernetesResource":{"version":"v2","resource":"x"}})",
       {group_error}},
      {"no group and no version",
       R"({"kubernetesResource":{"resource":"x"}})",
       {group_error,
        "FieldValueRequired spec.resource.version A Resource entry requires a version"}},
      {"call without interval", R"({"apiCall":{"urlPath":"/x"}})", {interval_error}},
      {"zero interval", R"({"apiCall":{"urlPath":"/x","refreshInterval":"0s"}})", {interval_error}},
      {"negative interval",
       R"({"apiCall":{"urlPath":"/x","refreshInterval":"-5s"}})",
       {interval_error}},
      {"one second", R"({"apiCall":{"urlPath":"/x","refreshInterval":"1s"}})", {}},
      {"service and path",
       R"({"apiCall":{"urlPath":"/x","service":{"url":"u"},"refreshInterval":"1s"}})",
       {service_error}},
      {"neither service nor path", R"({"apiCall":{"refreshInterval":"1s"}})", {service_error}},
      {"service", R"({"apiCall":{"service":{"url":"u"},"refreshInterval":"1s"}})", {}},
      {"data without method",
       R"({"apiCall":{"urlPath":"/x","data":[{"key":"k"}],"refreshInterval":"1s"}})",
       {method_error}},
      {"empty data list with GET",
       R"({"apiCall":{"urlPath":"/x","method":"GET","data":[],"refreshInterval":"1s"}})",
       {method_error}},
      {"lower-case post",
       R"({"apiCall":{"urlPath":"/x","method":"post","data":[],"refreshInterval":"1s"}})",
       {method_error}},
      {"post with data",
       R"({"apiCall":{"urlPath":"/x","method":"POST","data":[{"key":"k"}],)"
       R"("refreshInterval":"1s"}})",
       {}},
      {"projections",
       "{" + resource +
           R"(,"projections":[{"name":"p","jmesPath":"a.b"},{"name":"entry",)"
           R"("jmesPath":"x"},{"name":"","jmesPath":"y"},{"name":"q",)"
           R"("jmesPath":""},{"name":"r","jmesPath":"a.["}]})",
       {"FieldValueRequired spec.projections[1].name A projection entry requires a name "
        "different from the global context entry name",
        "FieldValueRequired spec.projections[2].name A projection entry requires a name",
        "FieldValueRequired spec.projections[3].jmesPath A projection entry requires a JMESPath",
        "FieldValueInvalid spec.projections[3].jmesPath SyntaxError: Incomplete expression",
        "FieldValueInvalid spec.projections[4].jmesPath SyntaxError: Incomplete expression"}},
  };
  for (const Case& c : cases) {
    GlobalContextEntry entry = Entry(R"({"spec":)" + c.spec + "}");
    // The name is set after parsing, since the fragments hold the spec alone. It must be "entry"
    // for the second projection to clash with it.
    entry.metadata.name = "entry";
    EXPECT_EQ(Brief(entry.Validate()), c.want) << c.name;
  }
}

TEST(GlobalContextEntryTest, CompileErrorCarriesTheExpression) {
  GlobalContextEntryProjection p{.name = "p", .jmes_path = "a.["};
  const FieldErrorList errs = p.Validate(FieldPath("x"), "e");
  // Fatal, because the next line reads the first element.
  ASSERT_EQ(errs.size(), 1u);
  EXPECT_EQ(errs[0].bad_value, nlohmann::json("a.["));
}

// Both names are empty, so the name is reported once as missing and once as equal to the entry's
// name.
TEST(GlobalContextEntryTest, ProjectionNamedLikeAnUnnamedEntry) {
  GlobalContextEntryProjection p{.name = "", .jmes_path = "a"};
  EXPECT_EQ(p.Validate(FieldPath("x"), "").size(), 2u);
}

TEST(GlobalContextEntryTest, ReadyCondition) {
  const Time t1 = Time::FromUnix(1700000000);
  const Time t2 = Time::FromUnix(1700000100);
  GlobalContextEntryStatus status;
  // The old flag alone does not make the status ready, because no condition exists yet.
  status.ready = true;
  EXPECT_FALSE(status.IsReady());

  // The first call removes the flag and adds the condition, stamped with t1.
  status.SetReady(false, "m", t1);
  EXPECT_FALSE(status.ready.has_value());
  ASSERT_EQ(status.conditions.size(), 1u);
  const platform::apimachinery::Condition want{.type = "Ready",
                                               .status = "False",
                                               .observed_generation = 0,
                                               .last_transition_time = t1,
                                               .reason = "Failed",
                                               .message = "m"};
  EXPECT_EQ(status.conditions[0], want);
  EXPECT_FALSE(status.IsReady());

  // Setting the same state and message at a later time must change nothing, so the transition time
  // stays at t1.
  const GlobalContextEntryStatus before = status;
  status.SetReady(false, "m", t2);
  EXPECT_EQ(status, before);

  // Now the status flips from "False" to "True". The existing condition is updated in place, so
  // the list keeps one element, and its time moves to t2.
  status.SetReady(true, "m", t2);
  ASSERT_EQ(status.conditions.size(), 1u);
  EXPECT_EQ(status.conditions[0].status, "True");
  EXPECT_EQ(status.conditions[0].reason, "Succeeded");
  EXPECT_EQ(status.conditions[0].last_transition_time, t2);
  EXPECT_TRUE(status.IsReady());

  // A status other than "True" is not ready, even though the reason still says "Succeeded".
  status.conditions[0].status = "Unknown";
  EXPECT_FALSE(status.IsReady());

  status.UpdateRefreshTime(t2);
  EXPECT_EQ(status.last_refresh_time, t2);
}

}  // namespace
}  // namespace velmora::api::velmora::v2beta1
