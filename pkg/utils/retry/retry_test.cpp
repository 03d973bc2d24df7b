/*
 * Runs RetryFunc against the real clock with short intervals, through success after failures, a
 * timeout after failed attempts, and an end before the first attempt. The step lambdas count their
 * calls, and that count is then compared with the returned error and the logged lines.
 */
#include "pkg/utils/retry/retry.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "pkg/logging/testing.h"

namespace velmora::pkg::utils::retry {
namespace {

using std::chrono::milliseconds;

TEST(RetryFuncTest, SucceedsAfterFailures) {
  int calls = 0;
  auto fn = RetryFunc(Context::Background(), milliseconds(10), milliseconds(2000), logging::Log(),
                      "failed", [&](const Context& ctx) {
                        // The deadline belongs to the context that RetryFunc derives from its
                        // limit and hands to the step.
                        EXPECT_TRUE(ctx.Deadline().has_value());
                        // An empty Error means success: calls 1 and 2 fail, call 3 ends the loop.
                        return ++calls < 3 ? Error("not yet") : Error();
                      });
  EXPECT_FALSE(fn());
  EXPECT_EQ(calls, 3);
}

TEST(RetryFuncTest, TimesOutWithTheLastFailure) {
  logging::testing::Capture capture;
  // Failed attempts are logged at verbosity 3, so a lower level here would leave no lines to
  // count.
  ASSERT_FALSE(logging::Setup("json", "", 3, true));
  int calls = 0;
  const auto start = Clock::now();
  auto fn = RetryFunc(Context::Background(), milliseconds(20), milliseconds(100),
                      logging::WithName("retry-test"), "failed to renew CA",
                      [&](const Context&) { return Error::Format("attempt {}", ++calls); });
  Error err = fn();
  const auto took = Clock::now() - start;
  // The step never succeeds, so the function can't return before its limit of 100 ms has passed.
  EXPECT_GE(took, milliseconds(100));
  EXPECT_LT(took, milliseconds(5000));
  // Attempts at 20, 40, 60, 80 and possibly 100 ms; a loaded machine drops ticks, never adds any.
  EXPECT_GE(calls, 1);
  EXPECT_LE(calls, 5);
  // After four attempts, for example, the message is "retry times out: attempt 4" and the cause is
  // the bare "attempt 4".
  EXPECT_EQ(err.message(), fmt::format("retry times out: attempt {}", calls));
  EXPECT_EQ(err.cause().message(), fmt::format("attempt {}", calls));
  logging::Flush();
  int logged = 0;
  for (const std::string& line : capture.Lines()) {
    auto entry = nlohmann::json::parse(line);
    // Only lines with this message count; their reasons must run attempt 1, attempt 2 and so on,
    // without gaps.
    if (entry.value("message", "") == "failed to renew CA") {
      ++logged;
      EXPECT_EQ(entry.value("reason", ""), fmt::format("attempt {}", logged));
    }
  }
  EXPECT_EQ(logged, calls);
}

TEST(RetryFuncTest, NoAttemptBeforeTheEnd) {
  auto [ctx, cancel] = WithCancel(Context::Background());
  // With the context cancelled beforehand, the first wait ends the loop before the step is
  // reached. No failure has been recorded, so the context's own error is wrapped.
  cancel();
  int calls = 0;
  Error err = RetryFunc(ctx, milliseconds(50), milliseconds(1000), logging::Log(), "m",
                        [&](const Context&) {
                          ++calls;
                          return Error();
                        })();
  EXPECT_EQ(calls, 0);
  EXPECT_EQ(err.message(), "retry times out: context canceled");
  // The first attempt is due at 500 ms but the limit ends at 20 ms, so the step doesn't run here
  // either.
  Error late = RetryFunc(Context::Background(), milliseconds(500), milliseconds(20), logging::Log(),
                         "m", [&](const Context&) { return Error(); })();
  EXPECT_EQ(late.message(), "retry times out: context deadline exceeded");
}

}  // namespace
}  // namespace velmora::pkg::utils::retry
