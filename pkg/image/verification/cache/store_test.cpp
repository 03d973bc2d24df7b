/*
 * Checks the settings a cache store refuses, its cost budget and its time-to-live. The tests that
 * fill a store run it on a clock that moves only when they advance it, so expiry is exact and
 * nothing sleeps. An entry's cost is the caller's figure plus kEntryOverhead. Set returns true
 * even for an entry too costly to keep, so the tests follow it with Get, Size or Cost.
 */
#include "pkg/image/verification/cache/store.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>

namespace velmora::pkg::image::verification::cache {
namespace {

using std::chrono::hours;
using std::chrono::seconds;

// The function from Fn reads now through this, so the clock must stay in place and outlive the
// store that uses it.
struct FakeClock {
  Clock::time_point now{hours(100)};
  std::function<Clock::time_point()> Fn() {
    return [this] { return now; };
  }
};

std::unique_ptr<Store> NewStore(int64_t max_cost, FakeClock& clock) {
  return Store::New({.num_counters = 10 * max_cost,
                     .max_cost = max_cost,
                     .buffer_items = 64,
                     .now = clock.Fn()})
      .value();
}

TEST(StoreTest, RefusesZeroSettings) {
  struct Case {
    StoreSettings settings;
    std::string error;
  };
  const Case cases[] = {
      {{.num_counters = 0, .max_cost = 1, .buffer_items = 1}, "NumCounters can't be zero"},
      {{.num_counters = 1, .max_cost = 0, .buffer_items = 1}, "MaxCost can't be zero"},
      {{.num_counters = 1, .max_cost = 1, .buffer_items = 0}, "BufferItems can't be zero"},
  };
  for (const Case& c : cases) {
    auto store = Store::New(c.settings);
    ASSERT_FALSE(store.has_value());
    EXPECT_EQ(store.error().message(), c.error);
  }
}

TEST(StoreTest, CostBudgetEvictsLeastRecentlyUsed) {
  FakeClock clock;
  auto store = NewStore(1000, clock);
  // The counts hold only while 1 + kEntryOverhead is 56 to 58: 17 * 58 = 986 fits the budget of
  // 1000, 18 * 56 = 1008 does not.
  for (int i = 0; i < 17; ++i) {
    ASSERT_TRUE(store->Set(std::to_string(i), 1, hours(1)));
  }
  EXPECT_EQ(store->Size(), 17u);
  EXPECT_EQ(store->Cost(), 17 * (1 + kEntryOverhead));
  // Touching "0" makes "1" the least recently used entry.
  EXPECT_TRUE(store->Get("0"));
  EXPECT_TRUE(store->Set("new", 1, hours(1)));
  EXPECT_EQ(store->Size(), 17u);
  EXPECT_TRUE(store->Get("0"));
  EXPECT_FALSE(store->Get("1"));
  EXPECT_TRUE(store->Get("new"));
  // Setting a present key replaces it rather than counting it twice.
  EXPECT_TRUE(store->Set("new", 1, hours(1)));
  EXPECT_EQ(store->Size(), 17u);
  EXPECT_EQ(store->Cost(), 17 * (1 + kEntryOverhead));
}

TEST(StoreTest, EntryCostlierThanTheBudgetIsRefused) {
  FakeClock clock;
  auto store = NewStore(kEntryOverhead, clock);
  // One more than the budget once the overhead is added.
  EXPECT_TRUE(store->Set("k", 1, hours(1)));
  EXPECT_FALSE(store->Get("k"));
  EXPECT_EQ(store->Cost(), 0);
  // Adding the overhead to this cost would overflow int64_t; the entry must still count as too
  // costly.
  EXPECT_TRUE(store->Set("huge", INT64_MAX, hours(1)));
  EXPECT_FALSE(store->Get("huge"));
}

TEST(StoreTest, TimeToLive) {
  FakeClock clock;
  auto store = NewStore(1000, clock);
  EXPECT_FALSE(store->Set("negative", 1, seconds(-1)));
  EXPECT_FALSE(store->Get("negative"));
  ASSERT_TRUE(store->Set("short", 1, seconds(10)));
  ASSERT_TRUE(store->Set("forever", 1, Clock::duration::zero()));
  // The current time plus this duration is beyond the clock's range; the entry must last, not wrap
  // into the past.
  ASSERT_TRUE(store->Set("beyond-the-clock", 1, Clock::duration::max()));
  clock.now += seconds(9);
  EXPECT_TRUE(store->Get("short"));
  // Now exactly 10 seconds old: the end of the time-to-live is already expired.
  clock.now += seconds(1);
  EXPECT_FALSE(store->Get("short"));
  EXPECT_EQ(store->Size(), 2u);
  clock.now += hours(24 * 365 * 100);
  EXPECT_TRUE(store->Get("forever"));
  EXPECT_TRUE(store->Get("beyond-the-clock"));
  // Setting again starts a new time-to-live.
  ASSERT_TRUE(store->Set("short", 1, seconds(10)));
  clock.now += seconds(5);
  EXPECT_TRUE(store->Get("short"));
}

}  // namespace
}  // namespace velmora::pkg::image::verification::cache
