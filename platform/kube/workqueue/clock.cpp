#include "platform/kube/workqueue/clock.h"

namespace velmora::platform::kube::workqueue {
namespace {

class SteadyClock final : public Clock {
 public:
  TimePoint Now() const override { return std::chrono::steady_clock::now(); }
  void WaitUntil(std::condition_variable& cv, std::unique_lock<std::mutex>& lock,
                 TimePoint until) const override {
    cv.wait_until(lock, until);
  }
};

}  // namespace

std::shared_ptr<const Clock> RealClock() {
  static const auto clock = std::make_shared<const SteadyClock>();
  return clock;
}

// Starts at an arbitrary fixed point so that tests never depend on the real time.
FakeClock::FakeClock() : now_(TimePoint(std::chrono::hours(1000))) {}

Clock::TimePoint FakeClock::Now() const {
  std::lock_guard lock(mu_);
  return now_;
}

void FakeClock::WaitUntil(std::condition_variable& cv, std::unique_lock<std::mutex>& lock,
                          TimePoint until) const {
  if (Now() >= until) {
    return;
  }
  // The waiter's own mutex is not ours to notify under, so poll: a missed notification costs
  // at most one slice.
  cv.wait_for(lock, std::chrono::milliseconds(1));
}

void FakeClock::Step(Duration d) {
  std::lock_guard lock(mu_);
  now_ += d;
}

}  // namespace velmora::platform::kube::workqueue
