/*
 * Checks that ephemeral reports survive a JSON round trip, that their accessors act on the spec
 * and that a scheme can create them. Each test starts from its own report or scheme, so their
 * order does not matter.
 */
#include "api/reports/v1/types.h"

#include <gtest/gtest.h>

#include <string>

namespace velmora::api::reports::v1 {
namespace {

namespace jsonform = platform::jsonform;

TEST(EphemeralReportTest, RoundTripsKeepTheText) {
  // The first document is what a blank report writes, including an owner made of empty strings.
  // The second fills the owner and one result; that result has no category, severity or scored
  // key, because unset ones are left out.
  for (const char* doc : {
           R"({"metadata":{"creationTimestamp":null},"spec":{"owner":{"apiVersion":"",)"
           R"("kind":"","name":"","uid":""},"summary":{"pass":0,"fail":0,"warn":0,"error":0,)"
           R"("skip":0}}})",
           R"({"apiVersion":"reports.velmora.io/v1","kind":"EphemeralReport","metadata":)"
           R"({"name":"e","namespace":"ns","creationTimestamp":"2024-01-02T03:04:05Z"},"spec":)"
           R"({"owner":{"apiVersion":"v1","kind":"Pod","name":"p","uid":"u","controller":true},)"
           R"("summary":{"pass":2,"fail":0,"warn":0,"error":0,"skip":0},"results":[{"source":)"
           R"("velmora","policy":"p","rule":"r","timestamp":{"seconds":1,"nanos":0},"result":)"
           R"("pass","resources":[{"kind":"Pod","name":"p"}],"message":"ok"}]}})",
       }) {
    Result<EphemeralReport> report = jsonform::Parse<EphemeralReport>(doc);
    ASSERT_TRUE(report) << report.error().message();
    EXPECT_EQ(jsonform::Marshal(*report).value_or(""), doc);
    // Both forms share one layout, so the same text must come back unchanged from the cluster-wide
    // type as well.
    Result<ClusterEphemeralReport> cluster = jsonform::Parse<ClusterEphemeralReport>(doc);
    ASSERT_TRUE(cluster) << cluster.error().message();
    EXPECT_EQ(jsonform::Marshal(*cluster).value_or(""), doc);
  }
}

TEST(EphemeralReportTest, AccessorsWorkOnTheSpec) {
  ClusterEphemeralReport report;
  report.SetSummary({.fail = 1});
  report.SetResults({ReportResult{.policy = "a"}, ReportResult{.policy = "b"}});
  report.GetResults().push_back(ReportResult{.policy = "c"});
  EXPECT_EQ(report.spec.summary.fail, 1);
  // Two results from SetResults and one pushed through the reference make three, all found
  // directly in the spec.
  EXPECT_EQ(report.spec.results.size(), 3u);
}

TEST(EphemeralReportTest, SchemeCreatesTheTypedKinds) {
  platform::apimachinery::Scheme scheme;
  ASSERT_FALSE(AddToScheme(scheme));
  auto list = scheme.New({"reports.velmora.io", "v1", "EphemeralReportList"});
  ASSERT_TRUE(list) << list.error().message();
  // The text names no kind or apiVersion: the scheme has already picked the type, and decoding
  // only fills it.
  ASSERT_FALSE((*list)->UnmarshalObject(R"({"items":[{"metadata":{"name":"x"}}]})"));
  auto* typed = dynamic_cast<EphemeralReportList*>(list->get());
  // A null here would mean that the list kind had been registered with another C++ type.
  ASSERT_NE(typed, nullptr);
  ASSERT_EQ(typed->items.size(), 1u);
  EXPECT_EQ(typed->items[0].GetName(), "x");
  EXPECT_TRUE(scheme.Recognizes("reports.velmora.io", "v1", "ClusterEphemeralReport"));
}

}  // namespace
}  // namespace velmora::api::reports::v1
