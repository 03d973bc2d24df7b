#include "platform/base/context.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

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

}  // namespace
}  // namespace velmora
