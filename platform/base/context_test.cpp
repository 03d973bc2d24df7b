#include "platform/base/context.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <random>
#include <thread>
#include <vector>

#include "platform/base/context_testing.h"

namespace velmora {
namespace {

using namespace std::chrono_literals;

TEST(ContextTest, BackgroundNeverEnds) {
  Context bg = Context::Background();
  EXPECT_FALSE(bg.Done());
  EXPECT_FALSE(bg.Err());
  EXPECT_FALSE(bg.Deadline().has_value());
  EXPECT_FALSE(bg.WaitFor(1ms));
}

TEST(ContextTest, CancelReachesChildrenNotParents) {
  auto [parent, cancel_parent] = WithCancel(Context::Background());
  auto [child, cancel_child] = WithCancel(parent);
  auto [grandchild, cancel_grandchild] = WithCancel(child);
  cancel_child();
  EXPECT_TRUE(child.Done());
  EXPECT_TRUE(grandchild.Done());
  EXPECT_FALSE(parent.Done());
  EXPECT_EQ(grandchild.Err().message(), "context canceled");
  cancel_parent();
  cancel_parent();  // a second call is harmless
  EXPECT_TRUE(parent.Done());
}

TEST(ContextTest, CancelCauseIsKept) {
  auto [ctx, cancel] = WithCancelCause(Context::Background());
  auto [child, cancel_child] = WithCancel(ctx);
  cancel(Error("signal received"));
  EXPECT_EQ(ctx.Err().message(), "context canceled");
  EXPECT_EQ(ctx.Cause().message(), "signal received");
  EXPECT_EQ(child.Cause().message(), "signal received");
}

TEST(ContextTest, DeadlineEndsContextAndFiresCallbacks) {
  auto [ctx, cancel] = WithTimeout(Context::Background(), 30ms);
  std::atomic<bool> fired{false};
  auto handle = ctx.OnDone([&] { fired = true; });
  EXPECT_TRUE(ctx.WaitFor(5s));
  EXPECT_EQ(ctx.Err().message(), "context deadline exceeded");
  // The timer thread fires callbacks even when nobody polls.
  for (int i = 0; i < 200 && !fired; ++i) {
    std::this_thread::sleep_for(5ms);
  }
  EXPECT_TRUE(fired);
}

TEST(ContextTest, ChildDeadlineNeverLaterThanParent) {
  auto [parent, cancel_parent] = WithTimeout(Context::Background(), 1h);
  auto [child, cancel_child] = WithTimeout(parent, 2h);
  ASSERT_TRUE(child.Deadline().has_value());
  EXPECT_EQ(*child.Deadline(), *parent.Deadline());
  auto [past, cancel_past] = WithDeadline(Context::Background(), Clock::now() - 1s);
  EXPECT_TRUE(past.Done());
}

TEST(ContextTest, OnDoneRunsOnceAndCanBeRemoved) {
  auto [ctx, cancel] = WithCancel(Context::Background());
  int runs = 0;
  int removed_runs = 0;
  auto kept = ctx.OnDone([&] { ++runs; });
  {
    auto removed = ctx.OnDone([&] { ++removed_runs; });
  }
  cancel();
  cancel();
  EXPECT_EQ(runs, 1);
  EXPECT_EQ(removed_runs, 0);
  int late = 0;
  auto after = ctx.OnDone([&] { ++late; });
  EXPECT_EQ(late, 1);  // registered after the end: runs at once
}

TEST(ContextTest, ValuesAreTypedAndInherited) {
  static const ContextKey<int> kNumber;
  static const ContextKey<std::string> kText;
  Context ctx = WithValue(Context::Background(), kNumber, std::make_shared<const int>(7));
  auto [child, cancel] = WithCancel(ctx);
  Context shadow = WithValue(child, kNumber, std::make_shared<const int>(8));
  EXPECT_EQ(*child.Value(kNumber), 7);
  EXPECT_EQ(*shadow.Value(kNumber), 8);
  EXPECT_EQ(shadow.Value(kText), nullptr);
  // A value-only child shares its parent's cancellation.
  cancel();
  EXPECT_TRUE(shadow.Done());
}

TEST(ContextTest, ConcurrentCancelAndWait) {
  auto [ctx, cancel] = WithCancel(Context::Background());
  std::vector<std::jthread> waiters;
  std::atomic<int> woke{0};
  for (int i = 0; i < 8; ++i) {
    waiters.emplace_back([&, c = ctx] {
      c.Wait();
      ++woke;
    });
  }
  std::jthread canceller([&] { cancel(); });
  waiters.clear();
  EXPECT_EQ(woke, 8);
}

// A passed deadline is noticed by whoever asks first; asking must not run the callbacks there,
// since the asker may hold a lock that a callback takes.
TEST(ContextTest, AskingAfterTheDeadlineRunsNoCallbackUnderTheAskersLock) {
  velmora::testing::RunOrAbortOnDeadlock("asking a context under a lock its callback takes", [] {
    for (int i = 0; i < 50; ++i) {
      std::mutex mu;
      std::atomic<int> runs{0};
      auto occupied = velmora::testing::OccupyDeadlineThread();
      auto [ctx, cancel] = WithTimeout(Context::Background(), std::chrono::microseconds(300));
      auto [child, cancel_child] = WithCancel(ctx);
      auto on_parent = ctx.OnDone([&] {
        std::lock_guard lock(mu);
        ++runs;
      });
      auto on_child = child.OnDone([&] {
        std::lock_guard lock(mu);
        ++runs;
      });
      {
        std::lock_guard lock(mu);
        std::this_thread::sleep_for(500us);  // the deadline passes while the lock is held
        EXPECT_TRUE(child.Done());
        EXPECT_EQ(ctx.Err().message(), "context deadline exceeded");
        EXPECT_TRUE(ctx.WaitFor(0s));
      }
      ctx.Wait();
      cancel();  // still runs each callback once, whoever noticed the deadline
      cancel_child();
      on_parent = {};
      on_child = {};
      EXPECT_EQ(runs, 2);
    }
  });
}

// The deadline timer forgets a context once it ends, so a busy client that cancels its request
// contexts long before their time-outs holds no memory for them.
TEST(ContextTest, EndedContextsLeaveTheDeadlineTimer) {
  const size_t before = context_detail::PendingDeadlines();
  {
    std::vector<CancelFunc> cancels;
    std::vector<Context> kept;
    for (int i = 0; i < 1000; ++i) {
      auto [ctx, cancel] = WithTimeout(Context::Background(), 1h);
      // Children that only inherit the deadline need no entry of their own.
      auto [child, cancel_child] = WithTimeout(ctx, 2h);
      kept.push_back(child);
      cancels.push_back(cancel);
    }
    EXPECT_EQ(context_detail::PendingDeadlines(), before + 1000);
    for (auto& cancel : cancels) {
      cancel();
    }
    EXPECT_EQ(context_detail::PendingDeadlines(), before);
    EXPECT_TRUE(kept.back().Done());
  }
  // A deadline that passed leaves it as well, whether or not anybody asked first.
  auto [soon, cancel_soon] = WithTimeout(Context::Background(), 1ms);
  soon.Wait();
  for (int i = 0; i < 1000 && context_detail::PendingDeadlines() != before; ++i) {
    std::this_thread::sleep_for(1ms);
  }
  EXPECT_EQ(context_detail::PendingDeadlines(), before);
}

// The timer's thread sleeps until the first deadline it knows of. A deadline after that must not
// wake it (a client adds one per request, each a little after the one before, which ended long
// before its time), while one before it must, or that context would end late.
TEST(ContextTest, OnlyAnEarlierDeadlineWakesTheTimer) {
  auto [first, cancel_first] = WithTimeout(Context::Background(), 1h);
  {
    auto [request, cancel_request] = WithTimeout(Context::Background(), 30s);
    cancel_request();
  }
  struct Case {
    const char* name;
    Clock::duration timeout;
  };
  const Case later[] = {
      {"the next request's, after the one that ended", 30s},
      {"after every other", 2h},
      {"between two waiting ones", 90min},
  };
  std::vector<CancelFunc> cancels;
  for (const auto& c : later) {
    const uint64_t before = context_detail::DeadlineTimerWakeups();
    auto [ctx, cancel] = WithTimeout(Context::Background(), c.timeout);
    EXPECT_EQ(context_detail::DeadlineTimerWakeups(), before) << c.name;
    cancels.push_back(cancel);
  }
  // Ending them does not wake it either.
  const uint64_t before = context_detail::DeadlineTimerWakeups();
  for (auto& cancel : cancels) {
    cancel();
  }
  EXPECT_EQ(context_detail::DeadlineTimerWakeups(), before);
  // An earlier one ends on its own, with nobody asking: the thread was woken for it.
  auto [soon, cancel_soon] = WithTimeout(Context::Background(), 20ms);
  std::atomic<bool> fired{false};
  auto handle = soon.OnDone([&] { fired = true; });
  for (int i = 0; i < 6000 && !fired; ++i) {
    std::this_thread::sleep_for(5ms);
  }
  EXPECT_TRUE(fired);
  EXPECT_FALSE(first.Done());
}

// Deadlines, cancellation, children and callbacks from many threads at once: every callback runs
// exactly once and every context ends.
TEST(ContextTest, StressDeadlinesCancellationAndCallbacks) {
  constexpr int kThreads = 8;
  constexpr int kRounds = 300;
  velmora::testing::RunOrAbortOnDeadlock("contexts ended from many threads", [] {
    std::mutex shared;  // taken by every callback and held around every question
    std::atomic<long> registered{0};
    std::atomic<long> ran{0};
    std::vector<std::jthread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&, t] {
        std::minstd_rand rng(t);
        for (int i = 0; i < kRounds; ++i) {
          auto [ctx, cancel] =
              WithTimeout(Context::Background(), std::chrono::microseconds(rng() % 50));
          auto [child, cancel_child] = WithCancel(ctx);
          auto count = [&] {
            std::lock_guard lock(shared);
            ++ran;
          };
          Context::Callback a = ctx.OnDone(count);
          Context::Callback b = child.OnDone(count);
          registered += 2;
          std::jthread other;
          if (rng() % 2 == 0) {
            other = std::jthread([cancel = cancel] { cancel(); });
          }
          {
            std::lock_guard lock(shared);
            (void)child.Done();
            (void)ctx.Err();
          }
          child.Wait();
          other = {};
          cancel_child();
          cancel();
        }
      });
    }
    threads.clear();
    EXPECT_EQ(ran.load(), registered.load());
  });
}

}  // namespace
}  // namespace velmora
