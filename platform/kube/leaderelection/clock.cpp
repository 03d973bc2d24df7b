/*
 * Reads time from the standard clocks and sleeps by waiting on the context, through one shared,
 * stateless instance.
 */
#include "platform/kube/leaderelection/clock.h"

namespace velmora::platform::kube::leaderelection {

namespace {

class SystemClock final : public Clock {
 public:
  MonotonicTime Now() const override { return std::chrono::steady_clock::now(); }
  WallTime WallNow() const override { return std::chrono::system_clock::now(); }
  bool Sleep(const Context& ctx, Duration d) const override {
    // An already ended context gives false without starting a wait, whatever d is.
    if (ctx.Done()) {
      return false;
    }
    return !ctx.WaitFor(d);
  }
};

}  // namespace

std::shared_ptr<const Clock> RealClock() {
  // Built once, on the first call, even if threads race here.
  static const auto clock = std::make_shared<const SystemClock>();
  return clock;
}

}  // namespace velmora::platform::kube::leaderelection
