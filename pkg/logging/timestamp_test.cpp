/*
 * Checks that converting Unix seconds through the process's zone follows TZ, by rendering one
 * instant under three zone strings and comparing the text. Each pass changes the process-wide TZ
 * and restores it before the next.
 */
#include "pkg/logging/timestamp.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>

namespace velmora::pkg::logging {
namespace {

// TZ holds POSIX zone rules, so no zone database is needed.
class ScopedTZ {
 public:
  explicit ScopedTZ(const char* tz) {
    if (const char* old = std::getenv("TZ")) {
      // Copied, because setenv below may invalidate the pointer that getenv returned.
      old_ = old;
    }
    ::setenv("TZ", tz, 1);
    ::tzset();
  }
  ~ScopedTZ() {
    if (old_) {
      ::setenv("TZ", old_->c_str(), 1);
    } else {
      ::unsetenv("TZ");
    }
    ::tzset();
  }

 private:
  std::optional<std::string> old_;
};

TEST(ProcessLocalTime, FollowsTheProcessZone) {
  struct Case {
    const char* tz;
    const char* want;
  };
  // POSIX offsets count west of UTC, so CET-1 is one hour ahead: 15:04:05 becomes 16:04:05 and
  // prints +01:00.
  const Case cases[] = {
      {"UTC0", "Mon Jan  2 15:04:05 UTC 2006 | 2006-01-02T15:04:05Z"},
      {"CET-1", "Mon Jan  2 16:04:05 CET 2006 | 2006-01-02T16:04:05+01:00"},
      {"NST+3:30", "Mon Jan  2 11:34:05 NST 2006 | 2006-01-02T11:34:05-03:30"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.tz);
    ScopedTZ tz(c.tz);
    LocalTime t = ProcessLocalTime(1136214245);
    std::string got;
    AppendTimestamp(got, t, TimestampLayout::kEpoch);
    got += " | ";
    AppendRFC3339(got, t);
    EXPECT_EQ(got, c.want);
  }
}

}  // namespace
}  // namespace velmora::pkg::logging
