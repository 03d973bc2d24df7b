/*
 * Checks the metadata records in both of their written forms: generic JSON values merged into a
 * stored object, and text produced through the field tables. The object tests start from one
 * sample pod and cover reading, read-modify-write and errors for wrongly typed fields. The text
 * tests read a document and expect the identical text back. The two forms differ on an empty
 * creationTimestamp, which is null in text and left out of a merge.
 */
#include "platform/apimachinery/meta.h"

#include <gtest/gtest.h>

namespace velmora::platform::apimachinery {
namespace {

using nlohmann::json;

// Shared by several tests, which copy it before changing anything. futureField stands for a key
// ObjectMeta does not model, and the deletion fields are absent so that unset optionals can be
// checked.
const json kPod = json::parse(R"({
  "apiVersion": "v1",
  "kind": "Pod",
  "metadata": {
    "name": "web",
    "namespace": "default",
    "uid": "u-1",
    "resourceVersion": "42",
    "generation": 3,
    "creationTimestamp": "2024-01-02T03:04:05Z",
    "labels": {"app": "web"},
    "annotations": {"note": "x"},
    "ownerReferences": [{"apiVersion": "apps/v1", "kind": "ReplicaSet", "name": "web-1",
                         "uid": "u-0", "controller": true}],
    "finalizers": ["f/one"],
    "managedFields": [{"manager": "m", "operation": "Apply"}],
    "futureField": {"kept": true}
  },
  "spec": {"containers": [{"name": "c"}]},
  "status": {"phase": "Running"}
})");

TEST(ObjectMetaTest, ReadsEveryKnownField) {
  Result<ObjectMeta> meta = ObjectMetaOf(kPod);
  ASSERT_TRUE(meta) << meta.error().message();
  EXPECT_EQ(meta->name, "web");
  EXPECT_EQ(meta->namespace_, "default");
  EXPECT_EQ(meta->uid, "u-1");
  EXPECT_EQ(meta->resource_version, "42");
  EXPECT_EQ(meta->generation, 3);
  EXPECT_EQ(meta->creation_timestamp, "2024-01-02T03:04:05Z");
  EXPECT_FALSE(meta->deletion_timestamp.has_value());
  EXPECT_EQ(meta->labels.at("app"), "web");
  // The size is asserted first because the next lines index the vector.
  ASSERT_EQ(meta->owner_references.size(), 1u);
  EXPECT_EQ(meta->owner_references[0].controller, std::optional<bool>(true));
  // An absent boolean stays unset, which is different from false.
  EXPECT_FALSE(meta->owner_references[0].block_owner_deletion.has_value());
  EXPECT_EQ(meta->finalizers, std::vector<std::string>{"f/one"});
  EXPECT_EQ(meta->managed_fields[0]["manager"], "m");
  EXPECT_EQ(TypeMetaOf(kPod), (TypeMeta{"v1", "Pod"}));
  EXPECT_EQ(NameOf(kPod), "web");
  EXPECT_EQ(NamespaceOf(kPod), "default");
}

TEST(ObjectMetaTest, ReadModifyWriteKeepsUnknownFieldsAndForms) {
  json pod = kPod;
  // The null reads as an unset deletion time, so the merge has nothing to write for it and must
  // leave the stored null alone.
  pod["metadata"]["deletionTimestamp"] = nullptr;
  ObjectMeta meta = *ObjectMetaOf(pod);
  meta.labels["tier"] = "front";
  // An emptied map has to remove its key, not leave an empty object behind.
  meta.annotations.clear();
  SetObjectMeta(pod, meta);

  EXPECT_EQ(pod["metadata"]["futureField"], json({{"kept", true}}));
  EXPECT_EQ(pod["metadata"]["labels"], json({{"app", "web"}, {"tier", "front"}}));
  EXPECT_FALSE(pod["metadata"].contains("annotations"));
  // An untouched null keeps its form.
  EXPECT_TRUE(pod["metadata"].contains("deletionTimestamp"));
  // Only "metadata" may change; the rest of the object is compared with the sample.
  EXPECT_EQ(pod["spec"], kPod["spec"]);
  EXPECT_EQ(pod["status"], kPod["status"]);

  // Unchanged metadata writes back byte-for-byte.
  json same = kPod;
  SetObjectMeta(same, *ObjectMetaOf(kPod));
  EXPECT_EQ(same, kPod);
}

TEST(ObjectMetaTest, FreshJSONLeavesEmptiesOut) {
  ObjectMeta meta;
  meta.name = "n";
  EXPECT_EQ(ToJSON(meta), json({{"name", "n"}}));
  // The braces follow the member order of ListMeta: resource version, continue token, remaining
  // count. The self link is left empty, so no "selfLink" key is expected.
  EXPECT_EQ(ToJSON(ListMeta{"7", "tok", 5}),
            json({{"resourceVersion", "7"}, {"continue", "tok"}, {"remainingItemCount", 5}}));
  EXPECT_EQ(*ReadListMeta(ToJSON(ListMeta{"7", "tok", 5})), (ListMeta{"7", "tok", 5}));
}

// Only a fragment naming the field is looked for, leaving the rest of the message free to change.
// The labels case expects the path down to the entry, "labels.a".
TEST(ObjectMetaTest, WrongTypesNameTheField) {
  struct Case {
    const char* metadata;
    const char* field;
  };
  for (const Case& c :
       {Case{R"({"name": 3})", "\"name\""}, Case{R"({"labels": {"a": 1}})", "labels.a"},
        Case{R"({"generation": "1"})", "generation"}, Case{R"({"finalizers": "x"})", "finalizers"},
        Case{R"({"ownerReferences": [{"controller": "yes"}]})", "controller"}}) {
    Result<ObjectMeta> meta = ReadObjectMeta(json::parse(c.metadata));
    ASSERT_FALSE(meta) << c.metadata;
    EXPECT_NE(meta.error().message().find(c.field), std::string::npos) << meta.error().message();
  }
  // An array fails before any lookup of "metadata".
  EXPECT_FALSE(ObjectMetaOf(json::array()));
}

// The text forms through the field tables: read then write gives the same text.
template <class T>
void ExpectRoundTrip(const char* doc) {
  // The document must be compact and in field-table order to survive the text comparison. A failed
  // ASSERT leaves only this helper, so the calling test goes on with its next document.
  Result<T> read = jsonform::Parse<T>(doc);
  ASSERT_TRUE(read) << doc << ": " << read.error().message();
  EXPECT_EQ(*jsonform::Marshal(*read), doc);
}

TEST(MetadataFormTest, RoundTrips) {
  // An ObjectMeta document needs creationTimestamp, as the field is never left out: "{}" would
  // come back as this text.
  ExpectRoundTrip<ObjectMeta>(R"({"creationTimestamp":null})");
  ExpectRoundTrip<ObjectMeta>(
      R"({"name":"web","generateName":"web-","namespace":"default","selfLink":"/x","uid":"u-1",)"
      R"("resourceVersion":"42","generation":3,"creationTimestamp":"2024-01-02T03:04:05Z",)"
      R"("deletionTimestamp":"2024-01-03T00:00:00Z","deletionGracePeriodSeconds":0,)"
      R"("labels":{"app":"web","b":"\u003c"},"annotations":{"note":"x"},)"
      R"("ownerReferences":[{"apiVersion":"apps/v1","kind":"ReplicaSet","name":"web-1",)"
      R"("uid":"u-0","controller":true,"blockOwnerDeletion":false}],"finalizers":["f/one"],)"
      R"("managedFields":[{"manager":"m","operation":"Apply","time":1.5}]})");
  ExpectRoundTrip<ListMeta>(R"({})");
  ExpectRoundTrip<ListMeta>(
      R"({"selfLink":"/l","resourceVersion":"7","continue":"tok","remainingItemCount":0})");
  ExpectRoundTrip<TypeMeta>(R"({})");
  ExpectRoundTrip<TypeMeta>(R"({"apiVersion":"v1","kind":"Pod"})");
  // The first four fields are written even when empty; the two optional booleans disappear when
  // unset.
  ExpectRoundTrip<OwnerReference>(R"({"apiVersion":"","kind":"","name":"","uid":""})");

  // A fresh ObjectMeta's text form carries the null creation time; its merge form does not.
  EXPECT_EQ(*jsonform::Marshal(ObjectMeta{}), R"({"creationTimestamp":null})");
  EXPECT_EQ(ToJSON(ObjectMeta{}), json::object());
}

// An empty group must not leave a leading slash, as in "/v1".
TEST(APIVersionTest, CoreGroupHasNoSlash) {
  EXPECT_EQ(APIVersion("", "v1"), "v1");
  EXPECT_EQ(APIVersion("apps", "v1"), "apps/v1");
}

}  // namespace
}  // namespace velmora::platform::apimachinery
