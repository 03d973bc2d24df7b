/*
 * Takes an entry through the scheme as a caller without the concrete type would: register, create
 * by kind name, read and write JSON, then cast down to check validation and readiness.
 */
#include "api/velmora/v2alpha1/global_context_entry.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace velmora::api::velmora::v2alpha1 {
namespace {

TEST(GlobalContextEntryV2alpha1Test, RegisteredWithTheReadyFlag) {
  platform::apimachinery::Scheme scheme;
  // An Error converts to true on failure, so success is asserted as false here, unlike a Result.
  ASSERT_FALSE(AddToScheme(scheme));
  const std::vector<std::string> kinds = scheme.KnownKinds("velmora.io", "v2alpha1");
  ASSERT_GE(kinds.size(), 2u);
  EXPECT_EQ(kinds[0], "GlobalContextEntry");
  EXPECT_EQ(kinds[1], "GlobalContextEntryList");
  EXPECT_TRUE(scheme.Recognizes("velmora.io", "v2alpha1", "WatchEvent"));

  auto obj = scheme.New({"velmora.io", "v2alpha1", "GlobalContextEntry"});
  ASSERT_TRUE(obj) << obj.error().message();
  const char* doc =
      R"({"apiVersion":"velmora.io/v2alpha1","kind":"GlobalContextEntry","metadata":{"name":)"
      R"("e","creationTimestamp":null},"spec":{"kubernetesResource":{"version":"v2",)"
      R"("resource":"x"}},"status":{"ready":false,"lastRefreshTime":null}})";
  ASSERT_FALSE((*obj)->UnmarshalObject(doc));
  EXPECT_EQ((*obj)->MarshalObject().value_or(""), doc);
  auto* entry = dynamic_cast<GlobalContextEntry*>(obj->get());
  ASSERT_NE(entry, nullptr);
  // The document leaves out the group, and the error path says "resource" although the JSON key is
  // kubernetesResource.
  ASSERT_EQ(entry->Validate().size(), 1u);
  EXPECT_EQ(entry->Validate()[0].field, "spec.resource.group");

  // The document set the flag to false; SetReady clears it, so IsReady must get its answer from
  // elsewhere in the status.
  entry->status.SetReady(true, "", platform::apimachinery::Time::FromUnix(0));
  EXPECT_FALSE(entry->status.ready.has_value());
  EXPECT_TRUE(entry->status.IsReady());
}

}  // namespace
}  // namespace velmora::api::velmora::v2alpha1
