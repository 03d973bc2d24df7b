/*
 * Tests the verification cache through its public Client interface, mostly by storing an entry and
 * asking for it again. Tests about expiry use FakeClock, so time moves only when they advance it;
 * the others run on the real clock. Policy supplies the UID and resource version that go into the
 * key.
 */
#include "pkg/image/verification/cache/cache.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

namespace velmora::pkg::image::verification::cache {
namespace {

using std::chrono::hours;
using std::chrono::minutes;
using std::chrono::seconds;

// A policy reduced to its metadata; UID and resource version are the only policy fields the cache
// key uses.
struct Policy : platform::apimachinery::ObjectMetaAccessor {
  Policy(std::string uid, std::string rv) {
    meta.uid = std::move(uid);
    meta.resource_version = std::move(rv);
  }
  platform::apimachinery::ObjectMeta& GetObjectMeta() override { return meta; }
  const platform::apimachinery::ObjectMeta& GetObjectMeta() const override { return meta; }
  platform::apimachinery::ObjectMeta meta;
};

// The option's function captures this, so the clock must outlive the client built with it; the
// tests declare the clock first, which destroys it last. The offset is atomic, so it may be read
// and advanced from different threads.
struct FakeClock {
  std::atomic<int64_t> offset_ns{0};
  Option ClockOption() {
    return WithClock(
        [this] { return Clock::time_point(hours(1000)) + Clock::duration(offset_ns.load()); });
  }
  void Advance(Clock::duration d) { offset_ns += d.count(); }
};

const Context kCtx = Context::Background();

TEST(NewTest, Settings) {
  struct Case {
    std::string name;
    std::vector<Option> options;
    std::string error;
  };
  // Without a size the budget stays 0, so the counters are 10 * 0 and the store refuses them. One
  // above kMaxMaxSize is rejected because ten times 922337203685477581 exceeds the signed 64-bit
  // maximum.
  const std::vector<Case> cases = {
      {"no size",
       {WithCacheEnableFlag(true), WithTTLDuration(hours(1))},
       "NumCounters can't be zero"},
      {"negative size",
       {WithMaxSize(-1)},
       "image verify cache max size -1 is out of range [0, 922337203685477580]"},
      {"size beyond the counters",
       {WithMaxSize(kMaxMaxSize + 1)},
       "image verify cache max size 922337203685477581 is out of range [0, 922337203685477580]"},
      {"largest size", {WithMaxSize(kMaxMaxSize)}, ""},
      {"defaults", {WithMaxSize(0), WithTTLDuration(seconds(0))}, ""},
  };
  for (const Case& c : cases) {
    auto client = New(c.options);
    EXPECT_EQ(client.has_value() ? "" : client.error().message(), c.error) << c.name;
  }
}

TEST(CacheTest, ZeroOptionsSelectOneHourAndSeventeenEntries) {
  FakeClock clock;
  auto client = New({WithCacheEnableFlag(true), WithMaxSize(0), WithTTLDuration(seconds(0)),
                     clock.ClockOption()})
                    .value();
  std::vector<Policy> policies;
  for (int i = 0; i < 30; ++i) {
    policies.emplace_back("uid-" + std::to_string(i), "1");
  }
  for (const Policy& p : policies) {
    ASSERT_TRUE(client->Set(kCtx, p, "rule", "img", true).value());
  }
  int live = 0;
  // Asking in insertion order does not disturb the count: a miss changes nothing and a hit only
  // reorders the survivors.
  for (const Policy& p : policies) {
    live += client->Get(kCtx, p, "rule", "img", true).value() ? 1 : 0;
  }
  // Each entry costs 1 + 56 = 57, so 17 entries take 969 of the 1000 units and an eighteenth would
  // need 1026. The survivors are the 17 stored last.
  EXPECT_EQ(live, 17);
  EXPECT_TRUE(client->Get(kCtx, policies.back(), "rule", "img", true).value());
  clock.Advance(minutes(59));
  EXPECT_TRUE(client->Get(kCtx, policies.back(), "rule", "img", true).value());
  // The total is now exactly one hour, and an entry is expired at its expiry time, not only after
  // it. The hit at 59 minutes did not extend its life.
  clock.Advance(minutes(1));
  EXPECT_FALSE(client->Get(kCtx, policies.back(), "rule", "img", true).value());
}

TEST(CacheTest, DisabledOrNotWanted) {
  const Policy p("uid", "1");
  auto disabled = New({WithCacheEnableFlag(false), WithMaxSize(0)}).value();
  EXPECT_FALSE(disabled->Set(kCtx, p, "r", "img", true).value());
  EXPECT_FALSE(disabled->Get(kCtx, p, "r", "img", true).value());

  auto enabled = New({WithCacheEnableFlag(true), WithMaxSize(0)}).value();
  EXPECT_FALSE(enabled->Set(kCtx, p, "r", "img", false).value());
  // Asks with use_cache set, so a false answer shows that the Set above stored nothing.
  EXPECT_FALSE(enabled->Get(kCtx, p, "r", "img", true).value());
  ASSERT_TRUE(enabled->Set(kCtx, p, "r", "img", true).value());
  EXPECT_FALSE(enabled->Get(kCtx, p, "r", "img", false).value());
  EXPECT_TRUE(enabled->Get(kCtx, p, "r", "img", true).value());
}

TEST(CacheTest, EntryBelongsToOnePolicyVersionRuleAndImage) {
  FakeClock clock;
  auto client = New({WithCacheEnableFlag(true), WithMaxSize(0), WithTTLDuration(seconds(30)),
                     clock.ClockOption()})
                    .value();
  ASSERT_TRUE(client->Set(kCtx, Policy("uid", "7"), "rule", "img", true).value());
  // Each lookup after this one changes a single part of the key, so every part is shown to count
  // on its own.
  EXPECT_TRUE(client->Get(kCtx, Policy("uid", "7"), "rule", "img", true).value());
  EXPECT_FALSE(client->Get(kCtx, Policy("uid", "8"), "rule", "img", true).value());
  EXPECT_FALSE(client->Get(kCtx, Policy("other", "7"), "rule", "img", true).value());
  EXPECT_FALSE(client->Get(kCtx, Policy("uid", "7"), "rule2", "img", true).value());
  EXPECT_FALSE(client->Get(kCtx, Policy("uid", "7"), "rule", "img2", true).value());
  // The lookup with the full key succeeded before, so the miss after this step comes from expiry
  // alone.
  clock.Advance(seconds(30));
  EXPECT_FALSE(client->Get(kCtx, Policy("uid", "7"), "rule", "img", true).value());
}

TEST(CacheTest, NegativeTimeToLiveStoresNothing) {
  auto client =
      New({WithCacheEnableFlag(true), WithMaxSize(0), WithTTLDuration(seconds(-1))}).value();
  EXPECT_FALSE(client->Set(kCtx, Policy("uid", "1"), "r", "img", true).value());
  EXPECT_FALSE(client->Get(kCtx, Policy("uid", "1"), "r", "img", true).value());
}

TEST(CacheTest, FieldsJoinedBySeparatorsDoNotCollide) {
  struct Entry {
    std::string uid, rv, rule, image;
  };
  // Each pair reads the same when its fields are joined with ";".
  const std::pair<Entry, Entry> pairs[] = {
      {{"u", "1", "a;b", "c"}, {"u", "1", "a", "b;c"}},
      {{"u;1", "2", "r", "i"}, {"u", "1;2", "r", "i"}},
      {{"u", "1", "r;", "i"}, {"u", "1", "r", ";i"}},
  };
  for (const auto& [stored, asked] : pairs) {
    // A fresh client for each pair keeps entries of earlier pairs out of the answer.
    auto client = New({WithCacheEnableFlag(true), WithMaxSize(0)}).value();
    ASSERT_TRUE(
        client->Set(kCtx, Policy(stored.uid, stored.rv), stored.rule, stored.image, true).value());
    EXPECT_TRUE(
        client->Get(kCtx, Policy(stored.uid, stored.rv), stored.rule, stored.image, true).value());
    EXPECT_FALSE(
        client->Get(kCtx, Policy(asked.uid, asked.rv), asked.rule, asked.image, true).value())
        << asked.rule << " / " << asked.image;
  }
}

TEST(CacheTest, ConcurrentGetAndSet) {
  // A budget of 300 holds five entries of 57 (285), fewer than the ten policies used, so the
  // threads also evict each other's entries.
  auto client =
      New({WithCacheEnableFlag(true), WithMaxSize(300), WithTTLDuration(minutes(1))}).value();
  std::vector<std::jthread> threads;
  std::atomic<int> hits{0};
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 500; ++i) {
        // Sets happen at even i and lookups at odd i, so a thread with even t stores even UIDs and
        // asks for odd ones, and the reverse for odd t. Each hit therefore comes from an entry
        // another thread stored.
        const Policy p("uid-" + std::to_string((i + t) % 10), "1");
        if (i % 2 == 0) {
          EXPECT_TRUE(client->Set(kCtx, p, "rule", "img", true).value());
        } else if (client->Get(kCtx, p, "rule", "img", true).value()) {
          ++hits;
        }
      }
    });
  }
  // Destroying a jthread joins it, so all threads have finished before the hits are read.
  threads.clear();
  EXPECT_GT(hits.load(), 0);
}

}  // namespace
}  // namespace velmora::pkg::image::verification::cache
