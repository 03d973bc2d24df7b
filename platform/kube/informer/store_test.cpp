/*
 * Checks how keys are built and split, then takes one Indexer through adds, an update, a delete
 * and replacements, and finally reads it through a Lister. In the store test each step starts from
 * the content the previous one left, so reordering steps changes the expected keys and counts.
 */
#include "platform/kube/informer/store.h"

#include <gtest/gtest.h>

#include "platform/kube/informer/testing.h"

namespace velmora::platform::kube::informer {
namespace {

using testing::ConfigMap;

TEST(KeyFuncTest, KeysAndSplits) {
  EXPECT_EQ(MetaNamespaceKeyFunc(ConfigMap("ns", "a", "1")), "ns/a");
  EXPECT_EQ(MetaNamespaceKeyFunc(nlohmann::json{{"metadata", {{"name", "node"}}}}), "node");
  EXPECT_FALSE(MetaNamespaceKeyFunc(nlohmann::json{{"kind", "X"}}).has_value());
  EXPECT_FALSE(MetaNamespaceKeyFunc(nlohmann::json("text")).has_value());
  // The carried object would give "ns/other", so getting "ns/gone" proves that the tombstone's own
  // key is used.
  EXPECT_EQ(DeletionHandlingMetaNamespaceKeyFunc(
                DeletedFinalStateUnknown{"ns/gone", ConfigMap("ns", "other", "1")}),
            "ns/gone");

  struct Case {
    std::string key;
    bool ok;
    std::string ns, name;
  };
  for (const Case& c : std::vector<Case>{{"name", true, "", "name"},
                                         {"ns/name", true, "ns", "name"},
                                         {"/name", true, "", "name"},
                                         {"a/b/c", false, "", ""}}) {
    auto split = SplitMetaNamespaceKey(c.key);
    // This has to be an ASSERT, because the reads below are valid only if the result is in the
    // expected state.
    ASSERT_EQ(split.has_value(), c.ok) << c.key;
    if (c.ok) {
      EXPECT_EQ(split->first, c.ns) << c.key;
      EXPECT_EQ(split->second, c.name) << c.key;
    } else {
      EXPECT_EQ(split.error().message(), "unexpected key format: \"a/b/c\"");
    }
  }
}

TEST(IndexerTest, IndexesFollowAddsUpdatesDeletesAndReplace) {
  Indexers indexers;
  indexers.emplace(std::string(kNamespaceIndex), MetaNamespaceIndexFunc);
  auto indexer = std::make_shared<Indexer>(std::move(indexers));
  // Add returns an empty Error on success, which tests false.
  ASSERT_FALSE(indexer->Add(ConfigMap("x", "a", "1")));
  ASSERT_FALSE(indexer->Add(ConfigMap("x", "b", "2")));
  ASSERT_FALSE(indexer->Add(ConfigMap("y", "a", "3")));
  ASSERT_FALSE(indexer->Update(ConfigMap("x", "a", "4")));
  EXPECT_EQ(indexer->ListKeys(), (std::vector<std::string>{"x/a", "x/b", "y/a"}));
  // Still two after the update: "x/a" was unfiled and filed again under the same key.
  EXPECT_EQ(indexer->ByIndex(kNamespaceIndex, "x")->size(), 2u);
  EXPECT_EQ((*indexer->GetByKey("x/a"))["metadata"]["resourceVersion"], "4");
  EXPECT_FALSE(indexer->ByIndex("nope", "x").has_value());

  // Version "5" differs from the stored "2", which shows that deletion goes by key alone.
  ASSERT_FALSE(indexer->Delete(ConfigMap("x", "b", "5")));
  EXPECT_EQ(indexer->ByIndex(kNamespaceIndex, "x")->size(), 1u);
  EXPECT_FALSE(indexer->GetByKey("x/b").has_value());

  ASSERT_FALSE(indexer->Replace({ConfigMap("z", "c", "6")}));
  EXPECT_EQ(indexer->ListKeys(), std::vector<std::string>{"z/c"});
  EXPECT_TRUE(indexer->ByIndex(kNamespaceIndex, "x")->empty());
  // A bad object leaves the store as it was.
  EXPECT_TRUE(indexer->Replace({ConfigMap("z", "d", "7"), nlohmann::json::object()}));
  // "z/d" was valid and came first, yet it isn't stored, because the object after it has no
  // metadata.
  EXPECT_EQ(indexer->ListKeys(), std::vector<std::string>{"z/c"});

  // With an empty group, the not-found message below starts with the lowercased kind and has no
  // group suffix.
  Lister lister(indexer, {"", "v1", "configmaps", "ConfigMap", true});
  EXPECT_EQ(lister.ByNamespace("z").List().size(), 1u);
  EXPECT_TRUE(lister.ByNamespace("z").Get("c").has_value());
  auto missing = lister.ByNamespace("z").Get("d");
  ASSERT_FALSE(missing.has_value());
  EXPECT_TRUE(IsNotFound(missing.error()));
  EXPECT_EQ(missing.error().message(), "configmap \"d\" not found");
}

}  // namespace
}  // namespace velmora::platform::kube::informer
