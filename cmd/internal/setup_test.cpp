/*
 * Tests the function that shutdown returns and the host and port joining used for addresses.
 * Captured JSON log lines show what was announced, and recording or counting stop functions show
 * what ran and in which order.
 */
#include "cmd/internal/setup.h"

#include <gtest/gtest.h>

#include <atomic>
#include <nlohmann/json.hpp>
#include <thread>

#include "pkg/logging/testing.h"

namespace velmora::cmd::internal {
namespace {

TEST(ShutdownTest, LogsEachSetStopThenRunsThemInReverse) {
  pkg::logging::testing::Capture capture;
  // The verbosity of 2 lets the V(2) shutdown lines through to the capture.
  ASSERT_FALSE(pkg::logging::Setup("json", "default", 2, true));
  std::vector<std::string> order;
  std::mutex mu;
  auto record = [&](std::string name) {
    return [&, name] {
      std::lock_guard lock(mu);
      order.push_back(name);
    };
  };
  // The init job's list: processor-count undo, no metrics stop, tracing, signals.
  auto stop = shutdown(pkg::logging::WithName("setup").WithName("shutdown"),
                       {record("maxprocs"), nullptr, record("tracing"), record("signals")});
  stop();
  EXPECT_EQ(order, (std::vector<std::string>{"signals", "tracing", "maxprocs"}));
  const auto lines = capture.Lines();
  // Three lines for a list of four, since the empty entry is not announced.
  ASSERT_EQ(lines.size(), 3u);
  for (const std::string& line : lines) {
    auto j = nlohmann::json::parse(line);
    EXPECT_EQ(j["message"], "shutting down...");
    EXPECT_EQ(j["logger"], "setup/shutdown");
    EXPECT_EQ(j["v"], 2);
  }
}

TEST(ShutdownTest, SecondAndOverlappingCallsRunEachStopOnce) {
  pkg::logging::testing::Capture capture;
  ASSERT_FALSE(pkg::logging::Setup("json", "default", 2, true));
  std::atomic<int> runs{0};
  std::atomic<bool> inside{false};
  std::atomic<bool> overlapped{false};
  // The exchange returns true if another stop function is still inside, and the sleep widens the
  // window for such an overlap.
  auto slow = [&] {
    if (inside.exchange(true)) {
      overlapped = true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    ++runs;
    inside = false;
  };
  auto stop = shutdown(pkg::logging::WithName("shutdown"), {slow, slow});
  {
    // Both threads are joined at the end of this block, so the third call starts after they have
    // finished.
    std::jthread a(stop);
    std::jthread b(stop);
  }
  stop();
  EXPECT_EQ(runs, 2);  // each of the two stop functions ran exactly once
  EXPECT_FALSE(overlapped);
  // Three calls with two stop functions each give six lines, though only two runs.
  EXPECT_EQ(capture.Lines().size(), 6u);  // every call logs its lines again
}

TEST(SetupHelpersTest, JoinHostPort) {
  EXPECT_EQ(joinHostPort("::1", "4317"), "[::1]:4317");
  EXPECT_EQ(joinHostPort("collector", "4317"), "collector:4317");
  EXPECT_EQ(joinHostPort("", "6060"), ":6060");
}

}  // namespace
}  // namespace velmora::cmd::internal
