/*
 * Calls Handle directly, with no HTTP server, and checks the status, content type and body of the
 * replies. Bad durations are turned down before the profiler is loaded, while the CPU profile test
 * samples this very process for a second and needs libprofiler.so.0 to be installed.
 */
#include "pkg/profiling/profiling.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace velmora::pkg::profiling {
namespace {

using ::testing::HasSubstr;
using ::testing::MatchesRegex;

TEST(ProfilingEndpoints, ServesTheDocumentedEndpoints) {
  auto index = Handle("/debug/pprof/", "");
  ASSERT_TRUE(index);
  EXPECT_EQ(index->status, 200);
  EXPECT_THAT(index->body, HasSubstr("/debug/pprof/profile"));

  auto heap = Handle("/debug/pprof/heap", "");
  ASSERT_TRUE(heap);
  EXPECT_THAT(heap->body, HasSubstr("in_use_bytes "));

  auto threads = Handle("/debug/pprof/threads", "");
  ASSERT_TRUE(threads);
  EXPECT_THAT(threads->body, MatchesRegex("threads [0-9]+\n(.|\n)*"));

  // What the process was started with stays private.
  for (const char* path : {"/debug/pprof/cmdline", "/debug/pprof/environ", "/proc/self/environ"}) {
    EXPECT_FALSE(Handle(path, "")) << path;
  }
}

TEST(ProfilingEndpoints, RejectsBadProfileDurations) {
  // "0", "301" and "-1" parse but lie outside 1 to 300, "x" and "" are no numbers, and "1.5" has
  // text left over. The leading "a=b" makes the lookup pass over another key first.
  for (const char* q : {"0", "301", "x", "-1", "1.5", ""}) {
    auto res = Handle("/debug/pprof/profile", std::string("a=b&seconds=") + q);
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 400) << q;
  }
}

TEST(ProfilingEndpoints, TakesACpuProfile) {
  auto res = Handle("/debug/pprof/profile", "seconds=1");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 200);
  EXPECT_EQ(res->contentType, "application/octet-stream");
  EXPECT_FALSE(res->body.empty());
}

TEST(ProfilingEndpoints, StartMessage) {
  EXPECT_THAT(StartMessage(), MatchesRegex("Enable profiling, see details at https://.*"));
}

}  // namespace
}  // namespace velmora::pkg::profiling
