#pragma once

#include <algorithm>
#include <chrono>
#include <cmath>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <utility>
#include <vector>

#include "platform/kube/workqueue/clock.h"

namespace velmora::platform::kube::workqueue {

using Duration = std::chrono::nanoseconds;

// Decides how long an item waits before it is queued again after a failure.
template <class T>
class RateLimiter {
 public:
  virtual ~RateLimiter() = default;
  // The delay for the item's next retry; counts as one more failure.
  virtual Duration When(const T& item) = 0;
  // The item succeeded (or was given up): its failure history ends.
  virtual void Forget(const T& item) = 0;
  // The failures counted for the item since it was last forgotten.
  virtual int NumRequeues(const T& item) = 0;
};

// base * 2^failures, capped at max, counted per item.
template <class T, class Hash = std::hash<T>>
class ItemExponentialFailureRateLimiter final : public RateLimiter<T> {
 public:
  ItemExponentialFailureRateLimiter(Duration base, Duration max) : base_(base), max_(max) {}

  Duration When(const T& item) override {
    std::lock_guard lock(mu_);
    const int exp = failures_[item]++;
    // Doubling in floating point first keeps a long failure history from overflowing.
    const double delay = static_cast<double>(base_.count()) * std::pow(2.0, exp);
    if (delay >= static_cast<double>(max_.count())) {
      return max_;
    }
    return Duration(static_cast<Duration::rep>(delay));
  }
  void Forget(const T& item) override {
    std::lock_guard lock(mu_);
    failures_.erase(item);
  }
  int NumRequeues(const T& item) override {
    std::lock_guard lock(mu_);
    auto it = failures_.find(item);
    return it == failures_.end() ? 0 : it->second;
  }

 private:
  const Duration base_;
  const Duration max_;
  std::mutex mu_;
  std::unordered_map<T, int, Hash> failures_;  // guarded by mu_
};

// One token bucket shared by all items: `qps` tokens a second, at most `burst` saved up. Each
// When reserves a token and returns how long until it is there.
template <class T>
class BucketRateLimiter final : public RateLimiter<T> {
 public:
  BucketRateLimiter(double qps, int burst, std::shared_ptr<const Clock> clock = RealClock())
      : qps_(qps), burst_(burst), clock_(std::move(clock)), tokens_(burst), last_(clock_->Now()) {}

  Duration When(const T&) override {
    std::lock_guard lock(mu_);
    const Clock::TimePoint now = clock_->Now();
    if (now > last_) {
      const double elapsed = std::chrono::duration<double>(now - last_).count();
      tokens_ = std::min<double>(burst_, tokens_ + elapsed * qps_);
      last_ = now;
    }
    tokens_ -= 1;
    if (tokens_ >= 0) {
      return Duration::zero();
    }
    // Rounded to whole nanoseconds so that 1/qps steps stay exact for the usual rates.
    return Duration(static_cast<Duration::rep>(std::llround(-tokens_ / qps_ * 1e9)));
  }
  void Forget(const T&) override {}
  int NumRequeues(const T&) override { return 0; }

 private:
  const double qps_;
  const int burst_;
  const std::shared_ptr<const Clock> clock_;
  std::mutex mu_;
  double tokens_;          // guarded by mu_; negative while reservations wait
  Clock::TimePoint last_;  // guarded by mu_
};

// The longest delay of several limiters; requeues are the most any of them counted.
template <class T>
class MaxOfRateLimiter final : public RateLimiter<T> {
 public:
  explicit MaxOfRateLimiter(std::vector<std::unique_ptr<RateLimiter<T>>> limiters)
      : limiters_(std::move(limiters)) {}

  Duration When(const T& item) override {
    Duration longest = Duration::zero();
    for (auto& limiter : limiters_) {
      longest = std::max(longest, limiter->When(item));
    }
    return longest;
  }
  void Forget(const T& item) override {
    for (auto& limiter : limiters_) {
      limiter->Forget(item);
    }
  }
  int NumRequeues(const T& item) override {
    int most = 0;
    for (auto& limiter : limiters_) {
      most = std::max(most, limiter->NumRequeues(item));
    }
    return most;
  }

 private:
  const std::vector<std::unique_ptr<RateLimiter<T>>> limiters_;
};

inline constexpr Duration kDefaultItemBaseDelay = std::chrono::milliseconds(5);
inline constexpr Duration kDefaultItemMaxDelay = std::chrono::seconds(1000);
inline constexpr double kDefaultBucketQPS = 10;
inline constexpr int kDefaultBucketBurst = 100;

// The limiter controllers use unless they say otherwise: per item 5 ms doubling up to 1000 s,
// and a token bucket of 10 per second with a burst of 100 over all items; the longer delay wins.
template <class T, class Hash = std::hash<T>>
std::unique_ptr<RateLimiter<T>> DefaultControllerRateLimiter(
    std::shared_ptr<const Clock> clock = RealClock()) {
  std::vector<std::unique_ptr<RateLimiter<T>>> limiters;
  limiters.push_back(std::make_unique<ItemExponentialFailureRateLimiter<T, Hash>>(
      kDefaultItemBaseDelay, kDefaultItemMaxDelay));
  limiters.push_back(std::make_unique<BucketRateLimiter<T>>(kDefaultBucketQPS, kDefaultBucketBurst,
                                                            std::move(clock)));
  return std::make_unique<MaxOfRateLimiter<T>>(std::move(limiters));
}

}  // namespace velmora::platform::kube::workqueue
