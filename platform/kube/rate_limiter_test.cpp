/*
 * Checks the limiters' pacing mostly on a fake clock that records each sleep and finishes it at
 * once by moving its time forward, so waits can be compared exactly. The tests drain that record
 * between phases, and an empty record shows that a call passed without waiting. The last test uses
 * the real clock to see a context's timeout cut a long wait short.
 */
#include "platform/kube/rate_limiter.h"

#include <gtest/gtest.h>

#include <mutex>
#include <vector>

namespace velmora::platform::kube {
namespace {

using std::chrono::milliseconds;

// Time moves only when a limiter sleeps (or the test advances it).
class FakeClock final : public RateClock {
 public:
  Clock::time_point Now() override {
    std::lock_guard lock(mu_);
    return now_;
  }
  Error SleepUntil(const Context& ctx, Clock::time_point t) override {
    std::lock_guard lock(mu_);
    if (ctx.Done()) {
      return ctx.Err();
    }
    // The span must be recorded before now_ moves to t, or it would come out as zero.
    sleeps_.push_back(std::chrono::duration_cast<milliseconds>(t - now_));
    now_ = std::max(now_, t);
    return {};
  }
  void Advance(Clock::duration d) {
    std::lock_guard lock(mu_);
    now_ += d;
  }
  std::vector<milliseconds> TakeSleeps() {
    std::lock_guard lock(mu_);
    return std::exchange(sleeps_, {});
  }

 private:
  std::mutex mu_;
  Clock::time_point now_{std::chrono::hours(1)};
  std::vector<milliseconds> sleeps_;
};

TEST(TokenBucketTest, BurstThenSteadyRate) {
  auto clock = std::make_shared<FakeClock>();
  auto limiter = NewTokenBucketRateLimiter(4, 3, clock);
  Context ctx = Context::Background();
  for (int i = 0; i < 3; ++i) {
    ASSERT_FALSE(limiter->Wait(ctx));
  }
  EXPECT_TRUE(clock->TakeSleeps().empty()) << "the burst passes at once";
  // The burst left the balance at 0. Each call takes it to -1 and sleeps 1 / 4 s, and the time
  // moved by that sleep earns the token back for the next call.
  for (int i = 0; i < 4; ++i) {
    ASSERT_FALSE(limiter->Wait(ctx));
  }
  // Four more at 4 per second: one every 250 ms.
  EXPECT_EQ(clock->TakeSleeps(), (std::vector<milliseconds>(4, milliseconds(250))));

  // A long pause refills the bucket up to the burst, not beyond.
  clock->Advance(std::chrono::seconds(10));
  // The balance of -1 plus 40 earned tokens is capped at 3, so three calls pass and the fourth
  // sleeps.
  for (int i = 0; i < 4; ++i) {
    ASSERT_FALSE(limiter->Wait(ctx));
  }
  EXPECT_EQ(clock->TakeSleeps(), std::vector<milliseconds>{milliseconds(250)});
}

TEST(TokenBucketTest, CancelledWaitGivesBackItsToken) {
  auto clock = std::make_shared<FakeClock>();
  auto limiter = NewTokenBucketRateLimiter(1, 1, clock);
  ASSERT_FALSE(limiter->Wait(Context::Background()));
  auto [ctx, cancel] = WithCancel(Context::Background());
  cancel();
  // The context has already ended, so the balance stays 0, and the second that follows earns the
  // one token the next call needs. A balance of -1 would make that call sleep.
  EXPECT_EQ(limiter->Wait(ctx).message(), "context canceled");
  clock->Advance(std::chrono::seconds(1));
  ASSERT_FALSE(limiter->Wait(Context::Background()));
  EXPECT_TRUE(clock->TakeSleeps().empty());
}

TEST(TokenBucketTest, DelayHoldsOnlyItsCaller) {
  auto clock = std::make_shared<FakeClock>();
  for (auto limiter : {NewTokenBucketRateLimiter(100, 10, clock), NewUnlimitedRateLimiter(clock)}) {
    ASSERT_FALSE(limiter->Delay(Context::Background(), std::chrono::seconds(2)));
    EXPECT_EQ(clock->TakeSleeps(), std::vector<milliseconds>{milliseconds(2000)});
    ASSERT_FALSE(limiter->Wait(Context::Background()));
    EXPECT_TRUE(clock->TakeSleeps().empty());
    auto [ctx, cancel] = WithCancel(Context::Background());
    cancel();
    EXPECT_EQ(limiter->Delay(ctx, std::chrono::seconds(2)).message(), "context canceled");
  }
}

TEST(TokenBucketTest, RealClockWaitEndsWithContext) {
  auto limiter = NewTokenBucketRateLimiter(0.001, 1);
  ASSERT_FALSE(limiter->Wait(Context::Background()));
  auto [ctx, cancel] = WithTimeout(Context::Background(), milliseconds(50));
  auto start = Clock::now();
  // At 0.001 tokens per second the next token is 1000 s away, so only the 50 ms timeout can end
  // this wait in time.
  EXPECT_TRUE(limiter->Wait(ctx));
  EXPECT_LT(Clock::now() - start, std::chrono::seconds(2));
}

}  // namespace
}  // namespace velmora::platform::kube
