#include "platform/kube/workqueue/rate_limiter.h"

#include <gtest/gtest.h>

#include <string>

namespace velmora::platform::kube::workqueue {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

TEST(ItemExponentialFailureRateLimiterTest, DoublesPerItemUpToTheCap) {
  ItemExponentialFailureRateLimiter<std::string> limiter(milliseconds(5), seconds(1000));
  const Duration expected[] = {milliseconds(5),   milliseconds(10),  milliseconds(20),
                               milliseconds(40),  milliseconds(80),  milliseconds(160),
                               milliseconds(320), milliseconds(640), milliseconds(1280)};
  for (Duration want : expected) {
    EXPECT_EQ(limiter.When("a"), want);
  }
  EXPECT_EQ(limiter.NumRequeues("a"), 9);
  // Another item has its own history.
  EXPECT_EQ(limiter.When("b"), milliseconds(5));

  limiter.Forget("a");
  EXPECT_EQ(limiter.NumRequeues("a"), 0);
  EXPECT_EQ(limiter.When("a"), milliseconds(5));

  // 5 ms * 2^17 = 655.36 s, 2^18 would be 1310.72 s: capped from there on, also far beyond
  // the range of the exponent's integer form.
  for (int i = 0; i < 17; ++i) {
    limiter.When("c");
  }
  EXPECT_EQ(limiter.When("c"), milliseconds(655360));
  EXPECT_EQ(limiter.When("c"), seconds(1000));
  for (int i = 0; i < 100; ++i) {
    limiter.When("c");
  }
  EXPECT_EQ(limiter.When("c"), seconds(1000));
}

TEST(BucketRateLimiterTest, BurstThenOneTokenPerInterval) {
  auto clock = std::make_shared<FakeClock>();
  BucketRateLimiter<std::string> limiter(10, 100, clock);
  for (int i = 0; i < 100; ++i) {
    ASSERT_EQ(limiter.When("x"), Duration::zero()) << i;
  }
  EXPECT_EQ(limiter.When("x"), milliseconds(100));
  EXPECT_EQ(limiter.When("y"), milliseconds(200));
  // Time pays back the reservations first: after 300 ms one token is free again.
  clock->Step(milliseconds(300));
  EXPECT_EQ(limiter.When("x"), Duration::zero());
  EXPECT_EQ(limiter.When("x"), milliseconds(100));
  // Saved tokens never exceed the burst.
  clock->Step(seconds(3600));
  for (int i = 0; i < 100; ++i) {
    ASSERT_EQ(limiter.When("x"), Duration::zero()) << i;
  }
  EXPECT_EQ(limiter.When("x"), milliseconds(100));
  EXPECT_EQ(limiter.NumRequeues("x"), 0);
}

TEST(DefaultControllerRateLimiterTest, LongerOfItemAndBucketDelay) {
  auto clock = std::make_shared<FakeClock>();
  auto limiter = DefaultControllerRateLimiter<std::string>(clock);
  EXPECT_EQ(limiter->When("a"), milliseconds(5));
  EXPECT_EQ(limiter->When("a"), milliseconds(10));
  EXPECT_EQ(limiter->NumRequeues("a"), 2);
  // Exhaust the bucket with other items (98 tokens are left).
  for (int i = 0; i < 98; ++i) {
    limiter->When("k" + std::to_string(i));
  }
  // The bucket's 100 ms now beats "a"'s 20 ms; the next fresh item waits 200 ms, not 5 ms.
  EXPECT_EQ(limiter->When("a"), milliseconds(100));
  EXPECT_EQ(limiter->When("fresh"), milliseconds(200));
  limiter->Forget("a");
  EXPECT_EQ(limiter->NumRequeues("a"), 0);
}

}  // namespace
}  // namespace velmora::platform::kube::workqueue
