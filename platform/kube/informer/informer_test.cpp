#include "platform/kube/informer/informer.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>

#include "platform/base/thread_testing.h"
#include "platform/kube/informer/factory.h"
#include "platform/kube/informer/testing.h"

namespace velmora::platform::kube::informer {
namespace {

using testing::ConfigMap;
using ::testing::ElementsAre;
using testing::FakeResourceClient;

const ResourceDescriptor kConfigMaps{"", "v1", "configmaps", "ConfigMap", true};

std::string RV(const Object& obj) { return obj["metadata"]["resourceVersion"]; }

// What the handlers saw, one line per call.
class Recorder {
 public:
  ResourceEventHandlerFuncs Funcs() {
    return {
        .on_add =
            [l = lines_](const Object& o) {
              l->Push("add " + *MetaNamespaceKeyFunc(o) + " " + RV(o));
            },
        .on_update =
            [l = lines_](const Object& o, const Object& n) {
              l->Push("update " + *MetaNamespaceKeyFunc(n) + " " + RV(o) + "->" + RV(n));
            },
        .on_delete =
            [l = lines_](const DeletedObject& d) {
              if (const auto* t = std::get_if<DeletedFinalStateUnknown>(&d)) {
                l->Push("tombstone " + t->key + " " + RV(t->obj));
              } else {
                const Object& o = std::get<Object>(d);
                l->Push("delete " + *MetaNamespaceKeyFunc(o) + " " + RV(o));
              }
            },
    };
  }
  // Waits until n lines are there and returns them.
  std::vector<std::string> Wait(size_t n) { return lines_->Wait(n, std::chrono::seconds(5)); }

 private:
  std::shared_ptr<testing::HandlerLines> lines_ = std::make_shared<testing::HandlerLines>();
};

// An informer over a fake client whose lists return whatever `next_list` holds.
struct Fixture {
  explicit Fixture(InformerOptions options = {}) {
    client = std::make_shared<FakeResourceClient>(kConfigMaps, "ns", [this](const ListOptions&) {
      std::lock_guard lock(mu);
      return list_result;
    });
    options.backoff_initial = std::chrono::milliseconds(1);
    options.backoff_max = std::chrono::milliseconds(2);
    informer = std::make_shared<SharedIndexInformer>(NewListWatchFromClient(client), options);
  }
  void SetList(Result<nlohmann::json> result) {
    std::lock_guard lock(mu);
    list_result = std::move(result);
  }

  std::mutex mu;
  Result<nlohmann::json> list_result = testing::List({}, "1");  // guarded by mu
  std::shared_ptr<FakeResourceClient> client;
  std::shared_ptr<SharedIndexInformer> informer;
};

TEST(InformerTest, ListsThenAppliesWatchEventsInOrder) {
  Fixture f;
  f.SetList(testing::List({ConfigMap("ns", "a", "5")}, "7"));
  Recorder rec;
  ASSERT_TRUE(f.informer->AddEventHandler(rec.Funcs()).has_value());
  f.informer->Start(Context::Background());

  auto watch = f.client->NextWatch();
  ASSERT_TRUE(watch);
  EXPECT_TRUE(f.informer->HasSynced());
  EXPECT_EQ(watch->options().resource_version, "7");
  EXPECT_TRUE(watch->options().allow_watch_bookmarks);
  ASSERT_TRUE(watch->Send("ADDED", ConfigMap("ns", "b", "8")));
  ASSERT_TRUE(watch->Send("MODIFIED", ConfigMap("ns", "a", "9")));
  ASSERT_TRUE(watch->Send("BOOKMARK", {{"metadata", {{"resourceVersion", "10"}}}}));
  ASSERT_TRUE(watch->Send("DELETED", ConfigMap("ns", "b", "11")));
  EXPECT_THAT(rec.Wait(4),
              ElementsAre("add ns/a 5", "add ns/b 8", "update ns/a 5->9", "delete ns/b 11"));
  // The list item got its type filled in.
  auto stored = f.informer->GetIndexer()->GetByKey("ns/a");
  ASSERT_TRUE(stored);
  EXPECT_EQ((*stored)["kind"], "ConfigMap");
  EXPECT_EQ((*stored)["apiVersion"], "v1");
  EXPECT_EQ(f.informer->ObjectType(), "v1/ConfigMap");

  // A normal end of the watch: watch again from the last version seen, without a list.
  watch->Close();
  auto rewatch = f.client->NextWatch();
  ASSERT_TRUE(rewatch);
  EXPECT_EQ(rewatch->options().resource_version, "11");
  EXPECT_EQ(f.client->Lists().size(), 1u);
}

TEST(InformerTest, ExpiredVersionRelistsWithTombstonesForMissedDeletes) {
  // Both ways a server says "too old": an ERROR event in the stream, and a 410 on the request.
  for (bool in_stream : {true, false}) {
    SCOPED_TRACE(in_stream ? "error event" : "410 response");
    Fixture f;
    f.SetList(testing::List({ConfigMap("ns", "a", "1"), ConfigMap("ns", "b", "2")}, "2"));
    Recorder rec;
    ASSERT_TRUE(f.informer->AddEventHandler(rec.Funcs()).has_value());
    f.informer->Start(Context::Background());
    auto watch = f.client->NextWatch();
    ASSERT_TRUE(watch);

    // Meanwhile a changed, b deleted, c created.
    f.SetList(testing::List({ConfigMap("ns", "a", "3"), ConfigMap("ns", "c", "4")}, "5"));
    if (in_stream) {
      ASSERT_TRUE(watch->Send("ERROR", {{"kind", "Status"},
                                        {"status", "Failure"},
                                        {"code", 410},
                                        {"reason", "Expired"},
                                        {"message", "too old resource version: 2 (3)"}}));
    } else {
      f.client->FailWatches({testing::StatusError(410, "Gone", "too old")});
      // After an event, so that the end does not count as a watch the server refused at once.
      ASSERT_TRUE(watch->Send("BOOKMARK", {{"metadata", {{"resourceVersion", "2"}}}}));
      watch->Close();
    }
    auto rewatch = f.client->NextWatch();
    ASSERT_TRUE(rewatch);
    EXPECT_EQ(rewatch->options().resource_version, "5");
    EXPECT_EQ(f.client->Lists().size(), 2u);
    EXPECT_THAT(rec.Wait(5), ElementsAre("add ns/a 1", "add ns/b 2", "tombstone ns/b 2",
                                         "update ns/a 1->3", "add ns/c 4"));
  }
}

TEST(InformerTest, FailuresAreRetriedAndSyncWaitsForTheFirstList) {
  Fixture f;
  f.SetList(std::unexpected(testing::StatusError(403, "Forbidden", "no")));
  f.informer->Start(Context::Background());
  auto [ctx, cancel] = WithTimeout(Context::Background(), std::chrono::milliseconds(50));
  EXPECT_FALSE(WaitForCacheSync(ctx, {[&] { return f.informer->HasSynced(); }}));
  cancel();

  // A watch that fails for another reason leads to a new list.
  f.client->FailWatches({testing::StatusError(500, "InternalError", "boom")});
  f.SetList(testing::List({}, "3"));
  EXPECT_TRUE(WaitForCacheSync(Context::Background(), {[&] { return f.informer->HasSynced(); }}));
  auto watch = f.client->NextWatch();
  ASSERT_TRUE(watch);
  EXPECT_GE(f.client->Lists().size(), 3u);
  EXPECT_TRUE(WaitForCacheSync(Context::Background(), {}));
}

TEST(InformerTest, ResyncRepeatsStoredObjectsAndLateHandlersCatchUp) {
  InformerOptions options;
  options.resync_period = std::chrono::milliseconds(20);
  Fixture f(options);
  f.SetList(testing::List({ConfigMap("ns", "a", "1")}, "1"));
  Recorder rec;
  auto registration = f.informer->AddEventHandler(rec.Funcs());
  ASSERT_TRUE(registration.has_value());
  EXPECT_FALSE((*registration)->HasSynced());
  f.informer->Start(Context::Background());
  ASSERT_TRUE(f.client->NextWatch());
  EXPECT_TRUE((*registration)->HasSynced());
  auto lines = rec.Wait(2);
  lines.resize(2);  // more resyncs may follow
  EXPECT_THAT(lines, ElementsAre("add ns/a 1", "update ns/a 1->1"));

  Recorder late;
  auto late_registration = f.informer->AddEventHandler(late.Funcs());
  ASSERT_TRUE(late_registration.has_value());
  EXPECT_TRUE((*late_registration)->HasSynced());
  EXPECT_EQ(late.Wait(1).front(), "add ns/a 1");
  EXPECT_FALSE(f.informer->RemoveEventHandler(*registration));
  EXPECT_TRUE(f.informer->RemoveEventHandler(*registration));
}

TEST(InformerTest, StoppedInformerRefusesHandlers) {
  Fixture f;
  auto [ctx, cancel] = WithCancel(Context::Background());
  cancel();
  f.informer->Run(ctx);
  EXPECT_TRUE(f.informer->IsStopped());
  EXPECT_FALSE(f.informer->AddEventHandler({}).has_value());
}

TEST(SingleObjectInformerTest, SelectsTheNameWithAnEscapedFieldSelector) {
  auto client = std::make_shared<FakeResourceClient>(
      kConfigMaps, "ns", [](const ListOptions&) { return testing::List({}, "1"); });
  auto informer = NewSingleObjectInformer(client, "x,metadata.namespace!=y", {});
  informer->Start(Context::Background());
  auto watch = client->NextWatch();
  ASSERT_TRUE(watch);
  EXPECT_EQ(watch->options().field_selector, "metadata.name=x\\,metadata.namespace!\\=y");
  EXPECT_EQ(client->Lists().at(0).field_selector, "metadata.name=x\\,metadata.namespace!\\=y");
}

// The first watch of a single object waits a moment after the list; the changes of that moment
// come with the watch, which starts from the list's version. A stop during the wait opens none.
TEST(SingleObjectInformerTest, FirstWatchWaitsAfterTheListAndStartsFromItsVersion) {
  std::mutex mu;
  std::optional<Clock::time_point> listed;  // guarded by mu
  auto client = std::make_shared<FakeResourceClient>(kConfigMaps, "ns", [&](const ListOptions&) {
    std::lock_guard lock(mu);
    if (!listed) {
      listed = Clock::now();
    }
    return testing::List({ConfigMap("ns", "x", "3")}, "4");
  });
  auto informer = NewSingleObjectInformer(client, "x", {});
  Recorder rec;
  ASSERT_TRUE(informer->AddEventHandler(rec.Funcs()).has_value());
  informer->Start(Context::Background());
  auto watch = client->NextWatch();
  ASSERT_TRUE(watch);
  const auto watched = Clock::now();
  {
    std::lock_guard lock(mu);
    ASSERT_TRUE(listed);
    EXPECT_GE(watched - *listed, kSingleObjectWatchDelay);
  }
  EXPECT_EQ(watch->options().resource_version, "4");
  ASSERT_TRUE(watch->Send("MODIFIED", ConfigMap("ns", "x", "5")));
  EXPECT_THAT(rec.Wait(2), ElementsAre("add ns/x 3", "update ns/x 3->5"));
  // A watch that ends is followed by the next one, from the last version seen.
  watch->Close();
  auto rewatch = client->NextWatch();
  ASSERT_TRUE(rewatch);
  EXPECT_EQ(rewatch->options().resource_version, "5");

  // Asked for explicitly, a watch follows its list at once; and a stop during the wait ends it.
  for (const Duration delay : {Duration::zero(), Duration(std::chrono::hours(1))}) {
    auto other = std::make_shared<FakeResourceClient>(
        kConfigMaps, "ns", [](const ListOptions&) { return testing::List({}, "1"); });
    InformerOptions options;
    options.first_watch_delay = delay;
    auto [ctx, cancel] = WithCancel(Context::Background());
    auto shared = NewSingleObjectInformer(other, "x", options);
    shared->Start(ctx);
    ASSERT_TRUE(WaitForCacheSync(ctx, {[&] { return shared->HasSynced(); }}));
    if (delay == Duration::zero()) {
      EXPECT_TRUE(other->NextWatch());
    } else {
      cancel();
      shared.reset();  // joins the run, which ended without a watch
      EXPECT_FALSE(other->NextWatch(std::chrono::milliseconds(1)));
    }
    cancel();
  }
}

using velmora::testing::ProcessThreads;

// Listed on the caller's thread, an informer starts its own thread only when its first watch is
// due, or at once when that list failed; a stop or a destruction before then starts none.
TEST(SingleObjectInformerTest, StartAfterListingStartsItsThreadWhenTheWatchIsDue) {
  // A sanitizer's runtime starts a thread with the process's first new thread, and the deadline
  // timer its own with the first deadline: both are counted in `before`.
  std::thread([] {}).join();
  (void)WithTimeout(Context::Background(), std::chrono::hours(1)).first;
  enum class End { kWatch, kCancel, kDestroy };
  const struct {
    const char* name;
    bool list_fails;
    Duration delay;
    End end;
  } cases[] = {
      {"watch after the delay", false, std::chrono::milliseconds(50), End::kWatch},
      {"failed list", true, std::chrono::milliseconds(50), End::kWatch},
      {"no delay", false, Duration::zero(), End::kWatch},
      {"stopped during the delay", false, std::chrono::hours(1), End::kCancel},
      {"destroyed during the delay", false, std::chrono::hours(1), End::kDestroy},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const size_t before = ProcessThreads();
    std::mutex mu;
    std::vector<std::thread::id> listers;     // guarded by mu
    std::optional<Clock::time_point> listed;  // guarded by mu: the first list that succeeded
    auto client = std::make_shared<FakeResourceClient>(
        kConfigMaps, "ns", [&](const ListOptions&) -> Result<nlohmann::json> {
          std::lock_guard lock(mu);
          listers.push_back(std::this_thread::get_id());
          if (c.list_fails && listers.size() == 1) {
            return std::unexpected(testing::StatusError(500, "InternalError", "boom"));
          }
          if (!listed) {
            listed = Clock::now();
          }
          return testing::List({ConfigMap("ns", "x", "3")}, "4");
        });
    InformerOptions options;
    options.first_watch_delay = c.delay;
    options.backoff_initial = std::chrono::milliseconds(1);
    auto informer = NewSingleObjectInformer(client, "x", options);
    Recorder rec;
    ASSERT_TRUE(informer->AddEventHandler(rec.Funcs()).has_value());
    auto [ctx, cancel] = WithCancel(Context::Background());
    informer->StartAfterListing(ctx);
    {
      std::lock_guard lock(mu);
      ASSERT_FALSE(listers.empty());
      EXPECT_EQ(listers.front(), std::this_thread::get_id());
    }
    EXPECT_EQ(informer->HasSynced(), !c.list_fails);
    if (c.list_fails || c.delay == Duration::zero()) {
      EXPECT_EQ(ProcessThreads(), before + 1);
    } else {
      EXPECT_EQ(ProcessThreads(), before);
    }
    switch (c.end) {
      case End::kWatch: {
        auto watch = client->NextWatch();
        ASSERT_TRUE(watch);
        EXPECT_TRUE(informer->HasSynced());
        {
          std::lock_guard lock(mu);
          ASSERT_TRUE(listed);
          // As in a run on its own thread, only the run's first list is followed by the delay.
          if (!c.list_fails) {
            EXPECT_GE(Clock::now() - *listed, c.delay);
          }
          EXPECT_EQ(listers.size(), c.list_fails ? 2u : 1u);
        }
        EXPECT_EQ(watch->options().resource_version, "4");
        EXPECT_EQ(ProcessThreads(), before + 1);
        ASSERT_TRUE(watch->Send("MODIFIED", ConfigMap("ns", "x", "5")));
        EXPECT_THAT(rec.Wait(2), ElementsAre("add ns/x 3", "update ns/x 3->5"));
        cancel();
        break;
      }
      case End::kCancel:
        cancel();
        EXPECT_TRUE(informer->IsStopped());
        EXPECT_FALSE(client->NextWatch(std::chrono::milliseconds(1)));
        EXPECT_EQ(ProcessThreads(), before);
        break;
      case End::kDestroy:
        break;
    }
    informer.reset();
    EXPECT_EQ(ProcessThreads(), before);
    EXPECT_EQ(rec.Wait(1).front(), "add ns/x 3");
    cancel();
  }
}

TEST(SharedInformerFactoryTest, OneInformerPerKindInTheNamespace) {
  std::vector<std::string> namespaces;
  std::shared_ptr<FakeResourceClient> last;
  SharedInformerFactory factory(
      [&](const ResourceDescriptor& d, const std::string& ns) {
        namespaces.push_back(ns);
        last = std::make_shared<FakeResourceClient>(
            d, ns, [](const ListOptions&) { return testing::List({}, "1"); });
        return last;
      },
      "engine", Duration::zero());
  const ResourceDescriptor secrets{"", "v1", "secrets", "Secret", true};
  auto informer = factory.InformerFor(secrets);
  EXPECT_EQ(factory.InformerFor(secrets), informer);
  EXPECT_EQ(namespaces, std::vector<std::string>{"engine"});
  // Nothing started yet: nothing to wait for.
  EXPECT_TRUE(factory.WaitForCacheSync(Context::Background()).empty());

  factory.Start(Context::Background());
  EXPECT_EQ(factory.WaitForCacheSync(Context::Background()),
            (std::map<std::string, bool>{{"v1/Secret", true}}));
}

}  // namespace
}  // namespace velmora::platform::kube::informer
