/*
 * Pins the JSON text of update requests by comparing whole strings, so the order of keys and the
 * choice between writing and leaving out an empty field both count. The tests start from the empty
 * record, read a filled one and write it back, then single out the key of dry_run and the getter
 * that returns a copy.
 */
#include "api/velmora/v2/update_request.h"

#include <gtest/gtest.h>

#include <string>

namespace velmora::api::velmora::v2 {
namespace {

namespace jsonform = platform::jsonform;

// Nested records such as resource and context appear as objects even when empty, while
// requestType, ruleContext and retryCount vanish at their defaults.
TEST(UpdateRequestTest, EmptyRecordWritesTheAlwaysFields) {
  EXPECT_EQ(jsonform::Marshal(UpdateRequest{}).value_or(""),
            R"({"metadata":{"creationTimestamp":null},"spec":{"policy":"","rule":"",)"
            R"("deleteDownstream":false,"resource":{},"context":{"userInfo":{"userInfo":{}},)"
            R"("admissionRequestInfo":{}}},"status":{"state":""}})");
}

TEST(UpdateRequestTest, RoundTrip) {
  // The keys stand in the order Marshal writes them, so input and output can be compared byte for
  // byte. Rule "s" shows the two kinds of false: deleteDownstream is written, synchronize is left
  // out.
  const char* doc =
      R"({"apiVersion":"velmora.io/v2","kind":"UpdateRequest","metadata":{"name":"ur",)"
      R"("namespace":"velmora","creationTimestamp":null},"spec":{"requestType":"generate",)"
      R"("policy":"ns/p","ruleContext":[{"rule":"r","deleteDownstream":true,"synchronize":)"
      R"(true,"trigger":{"apiVersion":"v1","kind":"Pod","namespace":"ns","name":"a","uid":)"
      R"("u"},"cacheRestore":true},{"rule":"s","deleteDownstream":false,"trigger":{}}],)"
      R"("rule":"r",)"
      R"("deleteDownstream":true,"synchronize":true,"resource":{"apiVersion":"v1","kind":)"
      R"("Pod","namespace":"ns","name":"a","uid":"u"},"context":{"userInfo":{"roles":)"
      R"(["ns:r"],"clusterRoles":["c"],"userInfo":{"username":"alice","uid":"1","groups":)"
      R"(["g"],"extra":{"k":["v"]}},"synchronize":true},"admissionRequestInfo":)"
      R"({"admissionRequest":{"uid":"x","kind":{"group":"","version":"v1","kind":"Pod"},)"
      R"("operation":"CREATE"},"operation":"CREATE"}}},"status":{"state":"Failed",)"
      R"("message":"boom","generatedResources":[{"apiVersion":"v1","kind":"ConfigMap",)"
      R"("namespace":"ns","name":"cm"}],"retryCount":2}})";
  auto ur = jsonform::Parse<UpdateRequest>(doc);
  ASSERT_TRUE(ur) << ur.error().message();
  EXPECT_EQ(jsonform::Marshal(*ur).value_or(""), doc);
  // The document holds synchronize at three levels; the one inside context.userInfo is the one
  // that lands in dry_run.
  EXPECT_TRUE(ur->spec.context.user_request_info.dry_run);
  EXPECT_EQ(ur->spec.context.user_request_info.admission_user_info.username, "alice");
  EXPECT_EQ(ur->spec.GetRequestType(), "generate");
  EXPECT_EQ(ur->spec.GetPolicyKey(), "ns/p");
  EXPECT_EQ(ur->spec.GetRuleName(), "r");
  EXPECT_TRUE(ur->spec.GetSynchronize());
  EXPECT_EQ(ur->status.retry_count, 2);
}

TEST(UpdateRequestTest, DryRunIsWrittenAsSynchronize) {
  RequestInfo info;
  info.dry_run = true;
  EXPECT_EQ(jsonform::Marshal(info).value_or(""), R"({"userInfo":{},"synchronize":true})");
  info.dry_run = false;
  EXPECT_EQ(jsonform::Marshal(info).value_or(""), R"({"userInfo":{}})");
  auto read = jsonform::Parse<RequestInfo>(R"({"synchronize":true})");
  ASSERT_TRUE(read);
  EXPECT_TRUE(read->dry_run);
}

TEST(UpdateRequestTest, GetResourceReturnsACopy) {
  UpdateRequestSpec spec;
  spec.resource.name = "a";
  ResourceSpec copy = spec.GetResource();
  // Changing the copy must not reach the spec, whose resource keeps the name "a".
  copy.name = "b";
  EXPECT_EQ(spec.resource.name, "a");
  EXPECT_FALSE(spec.GetSynchronize());
}

}  // namespace
}  // namespace velmora::api::velmora::v2
