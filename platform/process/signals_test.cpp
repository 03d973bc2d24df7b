#include "platform/process/signals.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <future>
#include <thread>

#include "platform/base/context_testing.h"

namespace velmora::platform::process {
namespace {

using namespace std::chrono_literals;

TEST(SignalsTest, TerminateEndsContextWithCause) {
  auto [ctx, stop] = NotifyContext(Context::Background());
  EXPECT_FALSE(ctx.Done());
  ASSERT_EQ(kill(getpid(), SIGTERM), 0);
  ASSERT_TRUE(ctx.WaitFor(5s));
  EXPECT_EQ(ctx.Cause().message(), "terminated");
  // A second signal while still listening is absorbed.
  ASSERT_EQ(kill(getpid(), SIGINT), 0);
  std::this_thread::sleep_for(200ms);
  stop();
  stop();
}

TEST(SignalsDeathTest, BeforeAnyContextASignalEndsTheProcessAsByDefault) {
  // The child runs this binary's main again, so its relay exists as in a real process.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  for (int sig : {SIGTERM, SIGINT}) {
    EXPECT_EXIT(
        {
          kill(getpid(), sig);
          std::this_thread::sleep_for(5s);
          std::_Exit(0);
        },
        ::testing::KilledBySignal(sig), "");
  }
}

TEST(SignalsTest, StopEndsContextAndIsSafeConcurrently) {
  auto [ctx, stop] = NotifyContext(Context::Background());
  {
    std::jthread a(stop);
    std::jthread b(stop);
  }
  EXPECT_TRUE(ctx.Done());
  EXPECT_EQ(ctx.Err().message(), "context canceled");
}

// A job that handles the first signal by listening for a second one: the listening happens in a
// callback of the first context, on the relay's own thread.
TEST(SignalsTest, CallbackOfTheFirstSignalListensForTheSecond) {
  velmora::testing::RunOrAbortOnDeadlock("listening anew from a signal's callback", [] {
    std::promise<std::pair<Context, std::function<void()>>> second;
    auto [first, stop_first] = NotifyContext(Context::Background());
    auto listen_again = first.OnDone([&] { second.set_value(NotifyContext(Context::Background())); });
    ASSERT_EQ(kill(getpid(), SIGTERM), 0);
    auto [again, stop_again] = second.get_future().get();
    EXPECT_EQ(first.Cause().message(), "terminated");
    ASSERT_EQ(kill(getpid(), SIGINT), 0);
    ASSERT_TRUE(again.WaitFor(30s));
    EXPECT_EQ(again.Cause().message(), "interrupt");
    stop_first();
    stop_again();
  });
}

}  // namespace
}  // namespace velmora::platform::process

// Signals must be blocked before any thread exists, so this test binary has its own main.
int main(int argc, char** argv) {
  velmora::platform::process::BlockTerminationSignals();
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
