#pragma once

#include <chrono>
#include <memory>

#include "platform/base/context.h"
#include "platform/base/error.h"

namespace velmora::platform::kube {

// The time source of a limiter; tests inject one that advances only when asked to sleep.
class RateClock {
 public:
  virtual ~RateClock() = default;
  virtual Clock::time_point Now() = 0;
  // Waits until t or until ctx ends; returns ctx's error in the second case.
  virtual Error SleepUntil(const Context& ctx, Clock::time_point t) = 0;
};

std::shared_ptr<RateClock> RealRateClock();

class RateLimiter {
 public:
  virtual ~RateLimiter() = default;
  // Blocks until the next request may go out. Fails with ctx's error when it ends first, without
  // using up a token.
  virtual Error Wait(const Context& ctx) = 0;
  // Waits `delay` on the limiter's clock before one request is sent again (a server's
  // Retry-After); other requests are not held. Fails with ctx's error when it ends first.
  virtual Error Delay(const Context& ctx, Clock::duration delay) = 0;
};

// A token bucket refilled at qps tokens per second holding at most burst tokens; it starts full.
// A burst below 1 counts as 1.
std::shared_ptr<RateLimiter> NewTokenBucketRateLimiter(
    double qps, int burst, std::shared_ptr<RateClock> clock = RealRateClock());

// A limiter that never waits, except for a server's Retry-After of a retried request.
std::shared_ptr<RateLimiter> NewUnlimitedRateLimiter(
    std::shared_ptr<RateClock> clock = RealRateClock());

}  // namespace velmora::platform::kube
