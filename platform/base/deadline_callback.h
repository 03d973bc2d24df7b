#pragma once

#include <functional>
#include <optional>
#include <utility>

#include "platform/base/context.h"

namespace velmora {

// A function run once, on the context deadline timer's thread, when `when` has come or ctx has
// ended, whichever is first (at once, on the calling thread, when ctx has ended already): for work
// that would otherwise keep a thread waiting for its time. Destroying it, or replacing it, removes
// a run still to come and waits for one under way on another thread; a run may replace the one
// that runs it.
class DeadlineCallback {
 public:
  DeadlineCallback() = default;
  DeadlineCallback(const Context& ctx, Clock::time_point when, std::function<void()> fn)
      : due_(WithDeadline(ctx, when).first), callback_(due_->OnDone(std::move(fn))) {}

 private:
  // The timer keeps a deadline only while someone holds its context: held here until the run.
  std::optional<Context> due_;
  // Declared after due_, so removed first.
  Context::Callback callback_;
};

}  // namespace velmora
