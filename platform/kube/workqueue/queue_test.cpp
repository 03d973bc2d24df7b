#include "platform/kube/workqueue/queue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/base/thread_testing.h"

namespace velmora::platform::kube::workqueue {
namespace {

using std::chrono::milliseconds;

TEST(QueueTest, AddsAreDeduplicatedAndHandedOutInOrder) {
  Queue<std::string> q;
  q.Add("a");
  q.Add("b");
  q.Add("a");
  EXPECT_EQ(q.Len(), 2u);
  EXPECT_EQ(q.Get(), "a");
  EXPECT_EQ(q.Get(), "b");
  EXPECT_EQ(q.Len(), 0u);
}

TEST(QueueTest, ItemAddedWhileProcessingComesBackOnlyAfterDone) {
  Queue<std::string> q;
  q.Add("a");
  ASSERT_EQ(q.Get(), "a");
  q.Add("a");
  q.Add("a");
  // Held back while a worker has it.
  EXPECT_EQ(q.Len(), 0u);
  q.Done("a");
  EXPECT_EQ(q.Len(), 1u);
  ASSERT_EQ(q.Get(), "a");
  q.Done("a");
  EXPECT_EQ(q.Len(), 0u);
}

TEST(QueueTest, ShutDownWakesEveryWaiterAndDrainsWhatIsQueued) {
  Queue<std::string> q;
  std::atomic<int> woke{0};
  std::vector<std::thread> waiters;
  for (int i = 0; i < 4; ++i) {
    waiters.emplace_back([&] {
      if (!q.Get().has_value()) {
        ++woke;
      }
    });
  }
  q.ShutDown();
  for (auto& t : waiters) {
    t.join();
  }
  EXPECT_EQ(woke, 4);
  EXPECT_TRUE(q.ShuttingDown());

  Queue<std::string> drained;
  drained.Add("a");
  drained.ShutDown();
  drained.Add("b");
  EXPECT_EQ(drained.Get(), "a");
  EXPECT_EQ(drained.Get(), std::nullopt);
}

// Waits in real time for a queue fed by the timer thread.
bool WaitForLen(const Queue<std::string>& q, size_t n) {
  for (int i = 0; i < 2000 && q.Len() != n; ++i) {
    std::this_thread::sleep_for(milliseconds(1));
  }
  return q.Len() == n;
}

TEST(RateLimitingQueueTest, DelayedAddsArriveWhenTheClockGetsThere) {
  auto clock = std::make_shared<FakeClock>();
  RateLimitingQueue<std::string> q(DefaultControllerRateLimiter<std::string>(clock),
                                   {.name = "test", .clock = clock});
  q.AddAfter("late", milliseconds(50));
  q.AddAfter("early", milliseconds(10));
  q.AddAfter("now", milliseconds(0));
  ASSERT_TRUE(WaitForLen(q, 1));
  EXPECT_EQ(q.Get(), "now");

  clock->Step(milliseconds(9));
  std::this_thread::sleep_for(milliseconds(5));
  EXPECT_EQ(q.Len(), 0u);
  clock->Step(milliseconds(1));
  ASSERT_TRUE(WaitForLen(q, 1));
  EXPECT_EQ(q.Get(), "early");

  // A second delayed add of a waiting item keeps the earlier time.
  q.AddAfter("late", milliseconds(1000));
  clock->Step(milliseconds(40));
  ASSERT_TRUE(WaitForLen(q, 1));
  EXPECT_EQ(q.Get(), "late");
  // ... and a shorter one replaces a later time.
  q.AddAfter("x", milliseconds(1000));
  q.AddAfter("x", milliseconds(1));
  clock->Step(milliseconds(1));
  ASSERT_TRUE(WaitForLen(q, 1));
  EXPECT_EQ(q.Get(), "x");
  clock->Step(milliseconds(2000));
  std::this_thread::sleep_for(milliseconds(5));
  EXPECT_EQ(q.Len(), 0u);
}

TEST(RateLimitingQueueTest, RateLimitedAddsFollowTheLimiter) {
  auto clock = std::make_shared<FakeClock>();
  RateLimitingQueue<std::string> q(DefaultControllerRateLimiter<std::string>(clock),
                                   {.name = "test", .clock = clock});
  q.AddRateLimited("a");  // 5 ms
  EXPECT_EQ(q.NumRequeues("a"), 1);
  clock->Step(milliseconds(4));
  std::this_thread::sleep_for(milliseconds(5));
  EXPECT_EQ(q.Len(), 0u);
  clock->Step(milliseconds(1));
  ASSERT_TRUE(WaitForLen(q, 1));
  ASSERT_EQ(q.Get(), "a");
  q.AddRateLimited("a");  // 10 ms, while processing: queued only after Done
  EXPECT_EQ(q.NumRequeues("a"), 2);
  clock->Step(milliseconds(10));
  std::this_thread::sleep_for(milliseconds(5));
  EXPECT_EQ(q.Len(), 0u);
  q.Done("a");
  // The timer thread may reach its add only now, on a loaded machine: then "a" is queued at once.
  ASSERT_TRUE(WaitForLen(q, 1));
  q.Forget("a");
  EXPECT_EQ(q.NumRequeues("a"), 0);

  // Delayed items of a shut-down queue never arrive.
  q.AddAfter("b", milliseconds(1));
  q.ShutDown();
  q.AddRateLimited("c");
  clock->Step(milliseconds(100));
  EXPECT_EQ(q.Get(), "a");
  EXPECT_EQ(q.Get(), std::nullopt);
}

using velmora::testing::ProcessThreads;

// Most queues never delay an item: their timer thread starts with the first delayed add.
TEST(RateLimitingQueueTest, TimerThreadStartsWithTheFirstDelayedAdd) {
  // A sanitizer's runtime starts a thread of its own with the process's first new thread: let it,
  // so that it is counted in `before`.
  std::thread([] {}).join();
  const size_t before = ProcessThreads();
  for (bool delayed : {false, true}) {
    auto clock = std::make_shared<FakeClock>();
    RateLimitingQueue<std::string> q(DefaultControllerRateLimiter<std::string>(clock),
                                     {.name = "test", .clock = clock});
    q.Add("a");
    q.AddAfter("b", milliseconds(0));
    EXPECT_EQ(ProcessThreads(), before);
    if (delayed) {
      q.AddAfter("c", milliseconds(5));
      EXPECT_EQ(ProcessThreads(), before + 1);
      clock->Step(milliseconds(5));
      ASSERT_TRUE(WaitForLen(q, 3));
    }
    q.ShutDown();
    // Shut down, the queue starts no timer for items that would never arrive. The timer thread
    // of the delayed round ends with the shutdown and may be gone already.
    q.AddAfter("d", milliseconds(5));
    EXPECT_LE(ProcessThreads(), before + (delayed ? 1 : 0));
  }
  EXPECT_EQ(ProcessThreads(), before);
}

TEST(RateLimitingQueueTest, ConcurrentWorkersNeverShareAnItem) {
  RateLimitingQueue<std::string> q(DefaultControllerRateLimiter<std::string>());
  constexpr int kKeys = 16;
  constexpr int kAddsPerProducer = 2000;
  std::mutex mu;
  std::set<std::string> in_flight;       // guarded by mu
  std::map<std::string, int> processed;  // guarded by mu
  std::atomic<bool> shared{false};

  std::vector<std::thread> workers;
  for (int w = 0; w < 4; ++w) {
    workers.emplace_back([&] {
      while (auto key = q.Get()) {
        {
          std::lock_guard lock(mu);
          if (!in_flight.insert(*key).second) {
            shared = true;
          }
        }
        std::this_thread::yield();
        {
          std::lock_guard lock(mu);
          in_flight.erase(*key);
          ++processed[*key];
        }
        q.Done(*key);
      }
    });
  }
  std::vector<std::thread> producers;
  for (int p = 0; p < 4; ++p) {
    producers.emplace_back([&, p] {
      for (int i = 0; i < kAddsPerProducer; ++i) {
        const std::string key = "k" + std::to_string((i + p) % kKeys);
        if (i % 3 == 0) {
          q.AddAfter(key, std::chrono::microseconds(i % 50));
        } else {
          q.Add(key);
        }
      }
    });
  }
  for (auto& t : producers) {
    t.join();
  }
  // Let the last delayed adds land, then every key must have been processed after them.
  std::this_thread::sleep_for(milliseconds(20));
  for (int i = 0; i < 2000 && q.Len() > 0; ++i) {
    std::this_thread::sleep_for(milliseconds(1));
  }
  q.ShutDown();
  for (auto& t : workers) {
    t.join();
  }
  EXPECT_FALSE(shared);
  EXPECT_EQ(processed.size(), static_cast<size_t>(kKeys));
}

}  // namespace
}  // namespace velmora::platform::kube::workqueue
