/*
 * Exercises the typed report clients end to end against a local API server: records are created,
 * listed, updated and deleted, and unreadable data is shown to surface as an error. Each test gets
 * its own server, seeded with the two policy report resource definitions and one namespace before
 * the clientset is built. Some tests also go through the untyped client underneath, either to
 * compare the typed record with the server's own object or to store something the record cannot
 * hold.
 */
#include "pkg/clients/reports.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/kube/errors.h"
#include "tools/local-apiserver/server.h"

namespace velmora::pkg::clients {
namespace {

namespace jsonform = platform::jsonform;
using api::policyreport::v1alpha2::ClusterPolicyReport;
using api::policyreport::v1alpha2::PolicyReport;

class TypedReportsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto server = tools::local_apiserver::Server::Start({});
    ASSERT_TRUE(server) << server.error().message();
    server_ = std::move(*server);
    // The definitions are seeded before any report is created, because an API server serves a
    // custom resource only once its definition exists.
    ASSERT_FALSE(server_->Seed(LOCAL_APISERVER_TESTDATA "/crd-policyreports.yaml"));
    ASSERT_FALSE(server_->Seed(LOCAL_APISERVER_TESTDATA "/crd-clusterpolicyreports.yaml"));
    ASSERT_FALSE(server_->SeedText(R"({"apiVersion":"v1","kind":"Namespace",)"
                                   R"("metadata":{"name":"ns"}})"));
    platform::kube::RestConfig config;
    config.host = server_->url();
    config.qps = -1;
    auto cs = VelmoraClientset::NewForConfig(config);
    ASSERT_TRUE(cs) << cs.error().message();
    clientset_ = std::make_unique<VelmoraClientset>(std::move(*cs));
  }

  // Members are destroyed in reverse order, so the clientset goes away before the server it talks
  // to.
  std::unique_ptr<tools::local_apiserver::Server> server_;
  std::unique_ptr<VelmoraClientset> clientset_;
  const Context ctx_ = Context::Background();
};

constexpr const char* kReport =
    R"({"apiVersion":"wgpolicyk8s.io/v1alpha2","kind":"PolicyReport","metadata":{"name":"r1",)"
    R"("namespace":"ns","labels":{"app.kubernetes.io/managed-by":"velmora"}},"scope":{"kind":)"
    R"("Pod","namespace":"ns","name":"p"},"summary":{"pass":1,"fail":1,"warn":0,"error":0,)"
    R"("skip":0},"results":[{"source":"velmora","policy":"require-labels","rule":"check",)"
    R"("resources":[{"kind":"Pod","namespace":"ns","name":"p","uid":"u"}],"message":)"
    R"("label \u003capp\u003e is required","result":"fail","scored":true,"properties":)"
    R"({"process":"background"},"timestamp":{"seconds":1700000000,"nanos":0},"category":"Best)"
    R"( Practices","severity":"medium"},{"source":"velmora","policy":"p2","timestamp":)"
    R"({"seconds":1700000001,"nanos":2},"result":"pass"}]})";

TEST_F(TypedReportsTest, ListedReportsDecodeAndWriteBackUnchanged) {
  auto report = jsonform::Parse<PolicyReport>(kReport);
  ASSERT_TRUE(report) << report.error().message();
  PolicyReportClient client = PolicyReports(clientset_->Wgpolicyk8sV1alpha2(), "ns");
  auto created = client.Create(ctx_, *report);
  ASSERT_TRUE(created) << created.error().message();
  EXPECT_FALSE(created->GetUID().empty());

  // The empty namespace lists across all namespaces, so r1 is found without naming "ns".
  auto list = PolicyReports(clientset_->Wgpolicyk8sV1alpha2(), "").List(ctx_);
  ASSERT_TRUE(list) << list.error().message();
  ASSERT_EQ(list->items.size(), 1u);
  const PolicyReport& listed = list->items[0];
  EXPECT_EQ(listed.GetName(), "r1");
  EXPECT_EQ(listed.GetNamespace(), "ns");
  ASSERT_EQ(listed.results.size(), 2u);
  EXPECT_EQ(listed.results[0].message, "label <app> is required");

  // Written back, the record is the server's object, key for key.
  auto raw = client.Raw()->Get(ctx_, "r1", {});
  ASSERT_TRUE(raw) << raw.error().message();
  auto written = jsonform::ToValue(listed);
  ASSERT_TRUE(written);
  // Whole JSON values are compared, so a field that the record drops, renames or adds with a
  // default value would fail here.
  EXPECT_EQ(*written, *raw);
  // ... and its text is the text the report was created from, plus what the server added.
  PolicyReport expected = *report;
  // Only these five fields are taken over from the listed object. Any other difference between
  // what was sent and what came back still shows up in the text comparison.
  expected.metadata.uid = listed.metadata.uid;
  expected.metadata.resource_version = listed.metadata.resource_version;
  expected.metadata.creation_timestamp = listed.metadata.creation_timestamp;
  expected.metadata.generation = listed.metadata.generation;
  expected.metadata.managed_fields = listed.metadata.managed_fields;
  // The two fallbacks differ on purpose: if both sides failed to marshal, "a" against "b" would
  // still fail the test.
  EXPECT_EQ(jsonform::Marshal(listed).value_or("a"), jsonform::Marshal(expected).value_or("b"));
}

TEST_F(TypedReportsTest, GetUpdateAndDelete) {
  ClusterPolicyReportClient client = ClusterPolicyReports(clientset_->Wgpolicyk8sV1alpha2());
  ClusterPolicyReport report;
  report.type_meta = {"wgpolicyk8s.io/v1alpha2", "ClusterPolicyReport"};
  report.metadata.name = "c1";
  auto created = client.Create(ctx_, report);
  ASSERT_TRUE(created) << created.error().message();

  // The update starts from the object the server returned, not from the local report, so it
  // carries the metadata assigned on creation, such as the resource version.
  created->SetSummary({.pass = 4});
  auto updated = client.Update(ctx_, *created);
  ASSERT_TRUE(updated) << updated.error().message();
  auto got = client.Get(ctx_, "c1");
  ASSERT_TRUE(got) << got.error().message();
  EXPECT_EQ(got->summary.pass, 4);

  // Delete returns an Error, so false means success; the Get that follows proves the object is
  // really gone.
  EXPECT_FALSE(client.Delete(ctx_, "c1"));
  auto gone = client.Get(ctx_, "c1");
  ASSERT_FALSE(gone);
  EXPECT_TRUE(platform::kube::IsNotFound(gone.error()));
}

TEST_F(TypedReportsTest, AnObjectTheRecordCannotReadIsAnError) {
  // The report is created through the untyped client, since the typed record could not hold the
  // text "many" as a count. The server accepts it, so the failure appears only when the typed Get
  // decodes the object.
  auto created = clientset_->Wgpolicyk8sV1alpha2().PolicyReports("ns")->Create(
      ctx_,
      nlohmann::json::parse(R"({"apiVersion":"wgpolicyk8s.io/v1alpha2","kind":"PolicyReport",)"
                            R"("metadata":{"name":"bad"},"summary":{"pass":"many"}})"),
      {});
  ASSERT_TRUE(created) << created.error().message();
  auto got = PolicyReports(clientset_->Wgpolicyk8sV1alpha2(), "ns").Get(ctx_, "bad");
  ASSERT_FALSE(got);
  // The message gives the full path of the offending field, not just its last name.
  EXPECT_EQ(got.error().message(), R"(json: field "summary.pass": expected an integer)");
}

}  // namespace
}  // namespace velmora::pkg::clients
