#pragma once

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>

namespace velmora::platform::kube::workqueue {

// The time a queue and its rate limiters live by. Injected so that tests can move time by hand
// and check delays exactly.
class Clock {
 public:
  using TimePoint = std::chrono::steady_clock::time_point;
  using Duration = std::chrono::steady_clock::duration;

  virtual ~Clock() = default;
  virtual TimePoint Now() const = 0;
  // Waits on cv (lock held by the caller, released while waiting) until this clock reaches
  // `until` or cv is notified; may also return early, so callers re-check their condition.
  virtual void WaitUntil(std::condition_variable& cv, std::unique_lock<std::mutex>& lock,
                         TimePoint until) const = 0;
};

// The process's monotonic clock.
std::shared_ptr<const Clock> RealClock();

// Time stands still until Step or SetTime. Waiters re-check it often in real time, so a step
// is seen within about a millisecond.
class FakeClock final : public Clock {
 public:
  FakeClock();

  TimePoint Now() const override;
  void WaitUntil(std::condition_variable& cv, std::unique_lock<std::mutex>& lock,
                 TimePoint until) const override;

  void Step(Duration d);

 private:
  mutable std::mutex mu_;
  TimePoint now_;  // guarded by mu_
};

}  // namespace velmora::platform::kube::workqueue
