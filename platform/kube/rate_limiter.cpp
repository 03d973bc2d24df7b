/*
 * Paces outgoing requests with a token bucket whose balance may go below zero. A caller takes its
 * token under the mutex, derives from the balance when that token will have been earned, and
 * sleeps until then with the lock released. Time comes from an injected RateClock, so the same
 * arithmetic runs on real or simulated time. The second limiter has no bucket and sleeps only in
 * Delay.
 */
#include "platform/kube/rate_limiter.h"

#include <algorithm>
#include <mutex>

namespace velmora::platform::kube {
namespace {

class RealClock final : public RateClock {
 public:
  Clock::time_point Now() override { return Clock::now(); }
  Error SleepUntil(const Context& ctx, Clock::time_point t) override {
    auto now = Clock::now();
    if (t > now) {
      ctx.WaitFor(t - now);
    }
    // Checked after the wait, so a context that ended during it is reported, as is one that had
    // ended when t was already past.
    return ctx.Err();
  }
};

class TokenBucket final : public RateLimiter {
 public:
  TokenBucket(double qps, int burst, std::shared_ptr<RateClock> clock)
      : qps_(qps),
        burst_(std::max(burst, 1)),
        clock_(std::move(clock)),
        tokens_(burst_),
        last_(clock_->Now()) {}

  Error Wait(const Context& ctx) override {
    if (Error err = ctx.Err()) {
      return err;
    }
    Clock::time_point now;
    Clock::time_point ready;
    {
      std::lock_guard lock(mu_);
      now = clock_->Now();
      Refill(now);
      // Taking the token now (possibly going below zero) queues this caller behind earlier ones.
      tokens_ -= 1;
      ready = now;
      if (tokens_ < 0) {
        // The debt divided by the rate: at 4 tokens per second a balance of -2 means 2 / 4 = 0.5
        // s.
        ready = now + std::chrono::duration_cast<Clock::duration>(
                          std::chrono::duration<double>(-tokens_ / qps_));
      }
    }
    if (ready <= now) {
      return {};
    }
    if (Error err = clock_->SleepUntil(ctx, ready)) {
      std::lock_guard lock(mu_);
      // Refills by other callers during the sleep may already have filled the bucket, hence the
      // cap. Callers queued behind this one keep the ready time they computed.
      tokens_ = std::min<double>(tokens_ + 1, burst_);
      return err;
    }
    return {};
  }

  Error Delay(const Context& ctx, Clock::duration delay) override {
    return clock_->SleepUntil(ctx, clock_->Now() + delay);
  }

 private:
  void Refill(Clock::time_point now) {
    // An earlier or equal now is ignored, so last_ never moves back and no span is credited twice.
    if (now > last_) {
      double elapsed = std::chrono::duration<double>(now - last_).count();
      tokens_ = std::min<double>(tokens_ + elapsed * qps_, burst_);
      last_ = now;
    }
  }

  const double qps_;
  const int burst_;
  const std::shared_ptr<RateClock> clock_;
  std::mutex mu_;
  double tokens_;           // guarded by mu_
  Clock::time_point last_;  // guarded by mu_
};

class Unlimited final : public RateLimiter {
 public:
  explicit Unlimited(std::shared_ptr<RateClock> clock) : clock_(std::move(clock)) {}

  Error Wait(const Context& ctx) override { return ctx.Err(); }

  Error Delay(const Context& ctx, Clock::duration delay) override {
    return clock_->SleepUntil(ctx, clock_->Now() + delay);
  }

 private:
  const std::shared_ptr<RateClock> clock_;
};

}  // namespace

std::shared_ptr<RateClock> RealRateClock() {
  static const std::shared_ptr<RateClock> clock = std::make_shared<RealClock>();
  return clock;
}

std::shared_ptr<RateLimiter> NewTokenBucketRateLimiter(double qps, int burst,
                                                       std::shared_ptr<RateClock> clock) {
  // Written as a negation so that NaN lands here too, along with zero and negative rates; Wait
  // divides by qps.
  if (!(qps > 0)) {
    return NewUnlimitedRateLimiter(std::move(clock));
  }
  return std::make_shared<TokenBucket>(qps, burst, std::move(clock));
}

std::shared_ptr<RateLimiter> NewUnlimitedRateLimiter(std::shared_ptr<RateClock> clock) {
  return std::make_shared<Unlimited>(std::move(clock));
}

}  // namespace velmora::platform::kube
