/*
 * Exercises policy reports from JSON text to typed object and back, then their conversion to Open
 * Reports and their creation through a scheme. Most expectations compare whole JSON texts, so they
 * pin the key order, the fields left out when empty and the escaping along with the values.
 * Reports are mostly built by parsing a literal and inspected through Write, which means a codec
 * change can break the conversion test too.
 */
#include "api/policyreport/v1alpha2/types.h"

#include <gtest/gtest.h>

#include <string>

namespace velmora::api::policyreport::v1alpha2 {
namespace {

namespace jsonform = platform::jsonform;

template <class T>
std::string Write(const T& value) {
  // A failed Marshal is recorded without stopping the test, and the empty text returned then makes
  // the caller's comparison fail as well. The streamed message is evaluated only on failure, so
  // error() is not called on a good result.
  Result<std::string> text = jsonform::Marshal(value);
  EXPECT_TRUE(text) << text.error().message();
  return text.value_or("");
}

TEST(PolicyReportTest, RoundTripsKeepTheText) {
  for (const char* doc : {
           R"({"metadata":{"creationTimestamp":null},"summary":{"pass":0,"fail":0,"warn":0,)"
           R"("error":0,"skip":0}})",
           R"({"apiVersion":"wgpolicyk8s.io/v1alpha2","kind":"PolicyReport","metadata":{"name":)"
           R"("r","namespace":"ns","creationTimestamp":null,"labels":{"app.kubernetes.io/)"
           R"(managed-by":"velmora"}},"scope":{"kind":"Pod","namespace":"ns","name":"p","uid":)"
           R"("u1","apiVersion":"v1"},"scopeSelector":{"matchLabels":{"a":"b"}},"summary":)"
           R"({"pass":1,"fail":2,"warn":3,"error":4,"skip":5},"results":[{"source":"velmora",)"
           R"("policy":"p","rule":"r","resources":[{"kind":"Pod","name":"x"}],)"
           R"("resourceSelector":{"matchExpressions":[{"key":"k","operator":"Exists"}]},)"
           R"("message":"a \u003c b","result":"fail","scored":true,"properties":{"x":"1",)"
           R"("y":"2"},"timestamp":{"seconds":1700000000,"nanos":5},"category":"c",)"
           R"("severity":"high"},{"source":"","policy":"","timestamp":{"seconds":0,"nanos":0}}]})",
       }) {
    Result<PolicyReport> report = jsonform::Parse<PolicyReport>(doc);
    ASSERT_TRUE(report) << report.error().message();
    EXPECT_EQ(Write(*report), doc);
    // The second document says kind PolicyReport and still parses as a cluster report: Parse goes
    // by the C++ type and does not compare it with the kind in the text.
    Result<ClusterPolicyReport> cluster = jsonform::Parse<ClusterPolicyReport>(doc);
    ASSERT_TRUE(cluster) << cluster.error().message();
    EXPECT_EQ(Write(*cluster), doc);
  }
}

TEST(PolicyReportTest, WrongTypesFailNamingTheField) {
  Result<PolicyReport> report =
      jsonform::Parse<PolicyReport>(R"({"results":[{"timestamp":{"seconds":"x"}}]})");
  ASSERT_FALSE(report);
  // The path leads from the root through the array index to the innermost field, so a bad entry in
  // a long list can be found.
  EXPECT_EQ(report.error().message(),
            R"(json: field "results[0].timestamp.seconds": expected an integer)");
}

TEST(PolicyReportTest, SummaryToMapHasTheFiveCountersAsDoubles) {
  const auto zero = PolicyReportSummary{}.ToMap();
  // Five entries for an untouched summary show that zero counters are not dropped on the way
  // through the JSON text.
  ASSERT_EQ(zero.size(), 5u);
  for (const char* key : {"pass", "fail", "warn", "error", "skip"}) {
    ASSERT_TRUE(zero.contains(key)) << key;
    // The JSON library keeps integers and floats apart, so a counter stored as the integer 0 would
    // fail here although it equals 0.0.
    EXPECT_TRUE(zero.at(key).is_number_float()) << key;
    EXPECT_EQ(zero.at(key).get<double>(), 0.0);
  }
  // A single non-zero counter shows that the value lands under its own key.
  EXPECT_EQ(PolicyReportSummary{.warn = 7}.ToMap().at("warn").get<double>(), 7.0);
}

TEST(PolicyReportTest, ResultsAndSummaryAreSetIndependently) {
  PolicyReport report;
  report.SetSummary({.pass = 3});
  report.SetResults({PolicyReportResult{.policy = "a"}});
  // Still 3 although only one result has been set, and that one has no outcome: SetResults leaves
  // the counters alone.
  EXPECT_EQ(report.summary.pass, 3);
  // The non-const GetResults returns a reference, so this push reaches the report itself and
  // brings it to two results.
  report.GetResults().push_back(PolicyReportResult{.policy = "b"});
  EXPECT_EQ(report.results.size(), 2u);
}

TEST(PolicyReportTest, ToOpenReportsMapsEveryField) {
  Result<PolicyReport> report = jsonform::Parse<PolicyReport>(
      R"({"apiVersion":"wgpolicyk8s.io/v1alpha2","kind":"PolicyReport","metadata":{"name":"r",)"
      R"("namespace":"ns","annotations":{"a":"b"}},"scope":{"kind":"Pod","name":"p"},)"
      R"("summary":{"pass":1,"fail":0,"warn":0,"error":0,"skip":2},"results":[{"source":)"
      R"("other","policy":"p","rule":"r","resources":[{"kind":"Pod","name":"p"}],"message":"x",)"
      R"("result":"pass","scored":true,"properties":{"k":"v"},"timestamp":{"seconds":3,)"
      R"("nanos":4},"category":"c","severity":"low"}]})");
  ASSERT_TRUE(report) << report.error().message();
  const platform::api::openreports::v1alpha1::Report open = report->ToOpenReports();
  // The text starts at metadata because kind and apiVersion are not carried over. The report's
  // source is "velmora" while its result keeps "other", and the null creationTimestamp appears
  // although the input had none.
  EXPECT_EQ(Write(open),
            R"({"metadata":{"name":"r","namespace":"ns","creationTimestamp":null,"annotations":)"
            R"({"a":"b"}},"source":"velmora","scope":{"kind":"Pod","name":"p"},"summary":)"
            R"({"pass":1,"fail":0,"warn":0,"error":0,"skip":2},"results":[{"source":"other",)"
            R"("policy":"p","rule":"r","category":"c","severity":"low","timestamp":{"seconds":3,)"
            R"("nanos":4},"result":"pass","scored":true,"resources":[{"kind":"Pod","name":"p"}],)"
            R"("message":"x","properties":{"k":"v"}}]})");
  // The member is called description, yet its JSON key above is "message".
  EXPECT_EQ(open.results[0].description, "x");
  // The conversion is a copy: changing it leaves the report alone.
  platform::api::openreports::v1alpha1::Report changed = open;
  changed.metadata.annotations["a"] = "c";
  EXPECT_EQ(report->metadata.annotations.at("a"), "b");

  // With nothing set, scope and results disappear from the text, but the source and the zero
  // counters remain.
  const ClusterPolicyReport empty;
  const platform::api::openreports::v1alpha1::ClusterReport open_empty = empty.ToOpenReports();
  EXPECT_TRUE(open_empty.results.empty());
  EXPECT_EQ(Write(open_empty),
            R"({"metadata":{"creationTimestamp":null},"source":"velmora","summary":{"pass":0,)"
            R"("fail":0,"warn":0,"error":0,"skip":0}})");
}

TEST(PolicyReportTest, ListsDecodeTheirItems) {
  Result<PolicyReportList> list = jsonform::Parse<PolicyReportList>(
      R"({"apiVersion":"wgpolicyk8s.io/v1alpha2","kind":"PolicyReportList","metadata":)"
      R"({"resourceVersion":"7"},"items":[{"metadata":{"name":"a","namespace":"n1"}},)"
      R"({"metadata":{"name":"b","namespace":"n2"}}]})");
  ASSERT_TRUE(list) << list.error().message();
  ASSERT_EQ(list->items.size(), 2u);
  EXPECT_EQ(list->items[1].GetName(), "b");
  EXPECT_EQ(list->items[1].GetNamespace(), "n2");
  // A list that was never filled writes null for its items, not [], and its metadata has no
  // creationTimestamp, unlike that of a single report.
  EXPECT_EQ(Write(ClusterPolicyReportList{}), R"({"metadata":{},"items":null})");
}

TEST(PolicyReportTest, SchemeCreatesTheTypedKinds) {
  platform::apimachinery::Scheme scheme;
  // An Error tests true when it holds a failure, so success is asserted with ASSERT_FALSE.
  ASSERT_FALSE(AddToScheme(scheme));
  // Vector equality makes the order count: the four report kinds as AddToScheme registers them,
  // then the seven that AddToGroupVersion adds.
  EXPECT_EQ(scheme.KnownKinds("wgpolicyk8s.io", "v1alpha2"),
            (std::vector<std::string>{"ClusterPolicyReport", "ClusterPolicyReportList",
                                      "PolicyReport", "PolicyReportList", "WatchEvent",
                                      "ListOptions", "GetOptions", "DeleteOptions", "CreateOptions",
                                      "UpdateOptions", "PatchOptions"}));
  auto object = scheme.New({"wgpolicyk8s.io", "v1alpha2", "PolicyReport"});
  ASSERT_TRUE(object) << object.error().message();
  ASSERT_FALSE((*object)->UnmarshalObject(R"({"metadata":{"name":"x"}})"));
  // The scheme hands out a base object, and the cast proves its concrete type. The object stays
  // owned by the result above, so this pointer must not outlive it.
  auto* report = dynamic_cast<PolicyReport*>(object->get());
  ASSERT_NE(report, nullptr);
  EXPECT_EQ(report->GetName(), "x");
  // Neither New nor UnmarshalObject fills in the kind that was asked for; it stays empty unless
  // the text carries it.
  EXPECT_EQ(report->type_meta.kind, "");
}

}  // namespace
}  // namespace velmora::api::policyreport::v1alpha2
