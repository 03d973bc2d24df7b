#include "platform/process/signals.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <thread>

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

}  // namespace
}  // namespace velmora::platform::process

// Signals must be blocked before any thread exists, so this test binary has its own main.
int main(int argc, char** argv) {
  velmora::platform::process::BlockTerminationSignals();
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
