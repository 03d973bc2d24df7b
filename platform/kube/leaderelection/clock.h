#pragma once

#include <chrono>
#include <memory>

#include "platform/base/context.h"
#include "platform/base/duration.h"

namespace velmora::platform::kube::leaderelection {

// The time an elector lives by: a monotonic clock for its own timing (expiry as observed here,
// renew deadlines), wall time for the timestamps it writes, and waits that end with a context.
// Injected so that tests can drive an election without sleeping.
class Clock {
 public:
  using MonotonicTime = std::chrono::steady_clock::time_point;
  using WallTime = std::chrono::system_clock::time_point;

  virtual ~Clock() = default;
  virtual MonotonicTime Now() const = 0;
  virtual WallTime WallNow() const = 0;
  // Waits for d; false when ctx ended first (or had already ended).
  virtual bool Sleep(const Context& ctx, Duration d) const = 0;
};

// The process's clocks.
std::shared_ptr<const Clock> RealClock();

}  // namespace velmora::platform::kube::leaderelection
