/*
 * Tests the typed views by parsing small JSON objects, checking the fields read, and for the
 * writable kinds changing some and inspecting the JSON written back. Failure cases check that the
 * error names the offending field, and for a secret that its value does not leak into the message.
 * Base64 is tested in both directions and with malformed input.
 */
#include "pkg/clients/views.h"

#include <gtest/gtest.h>

namespace velmora::pkg::clients {
namespace {

using nlohmann::json;

TEST(ViewsTest, LeaseRoundTripKeepsUnknownFields) {
  // Holds unmodelled members at three levels, future in metadata, strategy in spec and extra at
  // the top, so that each place where the writer could drop something is covered.
  const json object = json::parse(R"({
    "apiVersion": "coordination.k8s.io/v1", "kind": "Lease",
    "metadata": {"name": "velmorapre-lock", "namespace": "velmora", "resourceVersion": "7",
                 "future": {"x": 1}},
    "spec": {"holderIdentity": "pod-a", "leaseDurationSeconds": 15,
             "renewTime": "2024-01-02T03:04:05.000000Z", "strategy": "OldestEmulationVersion"},
    "extra": true})");
  auto lease = LeaseFromJSON(object);
  ASSERT_TRUE(lease) << lease.error().message();
  EXPECT_EQ(lease->metadata.name, "velmorapre-lock");
  EXPECT_EQ(lease->holder_identity, "pod-a");
  EXPECT_EQ(lease->lease_duration_seconds, 15);
  EXPECT_FALSE(lease->acquire_time.has_value());
  EXPECT_FALSE(lease->lease_transitions.has_value());

  // One change of each sort: a value replaced, a field added that the object did not have, and a
  // field cleared that it did have.
  lease->holder_identity = "pod-b";
  lease->lease_transitions = 1;
  lease->renew_time.reset();
  const json written = ToJSON(*lease);
  EXPECT_EQ(written["spec"]["holderIdentity"], "pod-b");
  EXPECT_EQ(written["spec"]["leaseTransitions"], 1);
  EXPECT_FALSE(written["spec"].contains("renewTime"));
  EXPECT_EQ(written["spec"]["strategy"], "OldestEmulationVersion");
  EXPECT_EQ(written["metadata"]["future"], json({{"x", 1}}));
  EXPECT_EQ(written["extra"], true);
  EXPECT_EQ(written["metadata"]["resourceVersion"], "7");

  // A fresh view (nothing read) writes a complete object.
  Lease fresh;
  fresh.metadata.name = "l";
  fresh.metadata.namespace_ = "ns";
  fresh.holder_identity = "me";
  const json created = ToJSON(fresh);
  EXPECT_EQ(created["apiVersion"], "coordination.k8s.io/v1");
  EXPECT_EQ(created["kind"], "Lease");
  EXPECT_EQ(created["metadata"]["namespace"], "ns");
  // Compares the whole spec, so an unset field written as null would fail here.
  EXPECT_EQ(created["spec"], json({{"holderIdentity", "me"}}));
}

TEST(ViewsTest, WrongTypesNameTheField) {
  // The want text only has to occur somewhere in the error message for the text given.
  struct Case {
    std::string text;
    std::string want;
  };
  // The first case fails the integer check because 15 is quoted. The second is an integer, but
  // 4294967296 is beyond the 32-bit maximum of 2147483647. The third fails earlier, because spec
  // is an array.
  const Case cases[] = {
      {R"({"metadata":{"name":"a"},"spec":{"leaseDurationSeconds":"15"}})",
       "spec.leaseDurationSeconds"},
      {R"({"metadata":{"name":"a"},"spec":{"leaseTransitions":4294967296}})",
       "spec.leaseTransitions"},
      {R"({"metadata":{"name":"a"},"spec":[]})", "spec"},
  };
  for (const Case& c : cases) {
    auto lease = LeaseFromJSON(json::parse(c.text));
    ASSERT_FALSE(lease) << c.text;
    EXPECT_NE(lease.error().message().find(c.want), std::string::npos) << lease.error().message();
  }
  auto cm = ConfigMapFromJSON(json::parse(R"({"metadata":{"name":"a"},"data":{"k":1}})"));
  ASSERT_FALSE(cm);
  EXPECT_NE(cm.error().message().find("data.k"), std::string::npos);
  // Two characters are not a multiple of 4, so decoding already stops at the length check.
  auto secret = SecretFromJSON(json::parse(R"({"metadata":{"name":"a"},"data":{"k":"!!"}})"));
  ASSERT_FALSE(secret);
  EXPECT_NE(secret.error().message().find("not valid base64"), std::string::npos);
  // The bad value itself stays out of the message: it is secret data.
  EXPECT_EQ(secret.error().message().find("!!"), std::string::npos);
}

TEST(ViewsTest, ConfigMapAndSecret) {
  auto cm = ConfigMapFromJSON(json::parse(
      R"({"metadata":{"name":"velmora"},"data":{"resourceFilters":"[*,kube-system,*]"},
          "binaryData":{"b":"AAEC"}})"));
  ASSERT_TRUE(cm) << cm.error().message();
  EXPECT_EQ(cm->data.at("resourceFilters"), "[*,kube-system,*]");
  // The length is given explicitly because the bytes begin with a NUL, at which a plain C string
  // would end.
  EXPECT_EQ(cm->binary_data.at("b"), std::string("\x00\x01\x02", 3));
  EXPECT_EQ(ToJSON(*cm)["binaryData"]["b"], "AAEC");

  auto secret = SecretFromJSON(json::parse(
      R"({"metadata":{"name":"tls"},"type":"kubernetes.io/tls",
          "data":{"tls.crt":"Y2VydA==","tls.key":"a2V5"}})"));
  ASSERT_TRUE(secret) << secret.error().message();
  EXPECT_EQ(secret->type, "kubernetes.io/tls");
  EXPECT_EQ(secret->data.at("tls.crt"), "cert");
  EXPECT_EQ(secret->data.at("tls.key"), "key");
  // Callers put raw bytes into the map; encoding happens in ToJSON, so "ca" comes out as "Y2E=".
  secret->data["ca.crt"] = "ca";
  const json written = ToJSON(*secret);
  EXPECT_EQ(written["data"]["ca.crt"], "Y2E=");
  EXPECT_EQ(written["kind"], "Secret");
}

TEST(ViewsTest, Base64) {
  // Lengths 0 to 4 cover no padding, one "=" and two. The last pair adds the "/" character and a
  // trailing zero byte, which must not be mistaken for padding and trimmed.
  const std::pair<std::string, std::string> cases[] = {
      {"", ""},        {"f", "Zg=="},        {"fo", "Zm8="},
      {"foo", "Zm9v"}, {"foob", "Zm9vYg=="}, {std::string("\xff\xfe\x00", 3), "//4A"}};
  for (const auto& [bytes, text] : cases) {
    EXPECT_EQ(Base64Encode(bytes), text);
    auto decoded = Base64Decode(text);
    ASSERT_TRUE(decoded) << text;
    EXPECT_EQ(*decoded, bytes);
  }
  // "Zg=" and "Zm9v!" fail on length. The others have a valid length but a "=" too early: at byte
  // 1 in "Z===", byte 2 in "Zg==Zg==" and byte 0 in "=Zm9".
  for (std::string_view bad : {"Zg=", "Z===", "Zg==Zg==", "Zm9v!", "=Zm9"}) {
    EXPECT_FALSE(Base64Decode(bad)) << bad;
  }
}

TEST(ViewsTest, CRDAndReportRefs) {
  auto crd = CRDFromJSON(json::parse(R"({
    "metadata": {"name": "policyreports.wgpolicyk8s.io"},
    "spec": {"group": "wgpolicyk8s.io", "scope": "Namespaced",
             "names": {"kind": "PolicyReport", "listKind": "PolicyReportList",
                       "plural": "policyreports", "singular": "policyreport"},
             "versions": [{"name": "v1alpha2", "served": true, "storage": true}]}})"));
  ASSERT_TRUE(crd) << crd.error().message();
  EXPECT_EQ(crd->group, "wgpolicyk8s.io");
  EXPECT_EQ(crd->kind, "PolicyReport");
  EXPECT_EQ(crd->plural, "policyreports");
  ASSERT_EQ(crd->versions.size(), 1u);
  EXPECT_TRUE(crd->versions[0].served && crd->versions[0].storage);

  // The second item has no namespace and must yield an empty one.
  auto refs = ReportRefsOf(json::parse(R"({"metadata":{},"items":[
      {"metadata":{"name":"a","namespace":"n1"}}, {"metadata":{"name":"b"}}]})"));
  ASSERT_TRUE(refs);
  EXPECT_EQ(*refs, (std::vector<ReportRef>{{"a", "n1"}, {"b", ""}}));
  // Null items count as an empty list, whereas an object in their place is an error.
  EXPECT_TRUE(ReportRefsOf(json::parse(R"({"items":null})"))->empty());
  EXPECT_FALSE(ReportRefsOf(json::parse(R"({"items":{}})")));
}

}  // namespace
}  // namespace velmora::pkg::clients
