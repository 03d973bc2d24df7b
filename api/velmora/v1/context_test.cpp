/*
 * Checks that context records come back from a parse and a marshal with identical text, and that
 * the Variable accessors tell an absent holder from one that holds null.
 */
#include "api/velmora/v1/context.h"

#include <gtest/gtest.h>

namespace velmora::api::velmora::v1 {
namespace {

namespace jsonform = platform::jsonform;
using nlohmann::json;

TEST(ContextEntryTest, RoundTripsKeepTheText) {
  // The comparison is textual, so keys stand in the order of the field tuples. The data value with
  // "z" before "y" and the default 1.0 show that raw JSON is neither sorted nor reformatted.
  for (const char* doc : {
           R"({"name":""})",
           R"({"name":"cm","configMap":{"name":"c","namespace":"ns"}})",
           R"({"name":"call","apiCall":{"urlPath":"/api/v1/pods","method":"POST","data":[)"
           R"({"key":"a","value":{"z":1,"y":[true]}},{"key":"b","value":null}],"service":{"url":)"
           R"("https://svc","headers":[{"key":"h","value":"v"}],"caBundle":""},"default":)"
           R"({"k":1.0},"jmesPath":"items"}})",
           R"({"name":"img","imageRegistry":{"reference":"ghcr.io/x:1","jmesPath":"a",)"
           R"("imageRegistryCredentials":{"allowInsecureRegistry":true,"providers":["default"],)"
           R"("secrets":["s"]}}})",
           R"({"name":"v","variable":{"value":{"a":1},"jmesPath":"a","default":"x"}})",
           R"({"name":"g","globalReference":{"name":"entry","jmesPath":"x"}})",
           R"({"name":"empty","apiCall":{"urlPath":""},"variable":{}})",
       }) {
    auto entry = jsonform::Parse<ContextEntry>(doc);
    ASSERT_TRUE(entry) << entry.error().message();
    // A failed marshal becomes an empty string and so shows up as a mismatch.
    EXPECT_EQ(jsonform::Marshal(*entry).value_or(""), doc);
  }
}

TEST(VariableTest, HolderAccessors) {
  Variable v;
  EXPECT_FALSE(v.GetValue());
  v.SetValue(json::parse(R"({"a":"b"})"));
  ASSERT_TRUE(v.GetValue());
  EXPECT_EQ(*v.GetValue(), json::parse(R"({"a":"b"})"));
  v.SetValue(std::nullopt);
  EXPECT_FALSE(v.value);
  v.SetDefault(json(nullptr));
  ASSERT_TRUE(v.default_);
  // The null default is written because its holder exists; the cleared value has no holder and
  // leaves no key.
  EXPECT_EQ(jsonform::Marshal(v).value_or(""), R"({"default":null})");
}

}  // namespace
}  // namespace velmora::api::velmora::v1
