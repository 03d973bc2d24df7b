#pragma once

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <future>
#include <string_view>
#include <thread>

#include "platform/base/context.h"

namespace velmora::context_detail {
// How often a new deadline woke the deadline timer's thread.
uint64_t DeadlineTimerWakeups();
}  // namespace velmora::context_detail

namespace velmora::testing {

// Runs body on a thread of its own and waits for it. Stress tests of locking call this so that a
// deadlock ends the test program with a message naming it, instead of hanging the whole suite:
// deadlocked threads can neither be joined nor cancelled, so the only way out is to abort. The
// limit is far above what the body needs even on a loaded machine; it only bounds a hang.
inline void RunOrAbortOnDeadlock(std::string_view what, const std::function<void()>& body,
                                 std::chrono::seconds limit = std::chrono::seconds(60)) {
  std::promise<void> done;
  std::future<void> finished = done.get_future();
  std::thread runner([&] {
    body();
    done.set_value();
  });
  if (finished.wait_for(limit) != std::future_status::ready) {
    std::fprintf(stderr, "deadlock: %.*s did not finish within %lld s\n",
                 static_cast<int>(what.size()), what.data(),
                 static_cast<long long>(limit.count()));
    std::fflush(stderr);
    std::abort();
  }
  runner.join();
}

// Keeps the shared deadline thread busy for a few milliseconds from about now, so that a deadline
// passing meanwhile is noticed first by whoever asks the context rather than by that thread.
struct OccupiedDeadlineThread {
  Context busy;
  Context::Callback sleep;
};
inline OccupiedDeadlineThread OccupyDeadlineThread() {
  Context busy = WithTimeout(Context::Background(), std::chrono::microseconds(100)).first;
  return {busy, busy.OnDone([] { std::this_thread::sleep_for(std::chrono::milliseconds(2)); })};
}

}  // namespace velmora::testing
