/*
 * Runs tables of time-function expressions through the test service and compares each result with
 * an expected JSON text or error message. Each test first builds a LocalZone, because parsing and
 * printing consult the process's zone; the object must outlive the cases, as its destructor puts
 * the old zone back. The first two tests fix UTC, so their results do not depend on the machine,
 * and the third picks a zone with summer time to exercise the offset changes. TZ is shared by the
 * whole process, so these tests must not run in parallel threads.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <string>

#include "pkg/engine/jmespath/test_util.h"
#include "pkg/engine/jmespath/time_value.h"

namespace velmora::pkg::engine::jmespath {
namespace {

using velmora::jmespath::EvalCase;

// Sets the process's local zone for one test and restores it afterwards.
class LocalZone {
 public:
  // Copies the old value before setenv, since the pointer from getenv may stop being valid once
  // the variable is overwritten.
  explicit LocalZone(const char* tz) {
    if (const char* old = std::getenv("TZ")) {
      old_ = old;
    }
    setenv("TZ", tz, 1);
    // localtime_r is not required to look at TZ again, so without this call the new zone might go
    // unnoticed.
    tzset();
  }
  // Puts TZ back as it was. A variable that was unset is removed rather than set to an empty
  // string, because the two can select different zones.
  ~LocalZone() {
    if (old_) {
      setenv("TZ", old_->c_str(), 1);
    } else {
      unsetenv("TZ");
    }
    tzset();
  }

 private:
  // Empty when TZ was not set at all, as opposed to set to an empty string.
  std::optional<std::string> old_;
};

// Covers limits as well as plain sums. Years 1 to 9999 span more nanoseconds than 64 bits hold, so
// time_diff stops at the largest or smallest duration. Fractions count in comparisons but are not
// printed, hence .9Z plus 0s gives a whole second. Cron fields use the time's own offset:
// 10:30+05:00 stays "30 10". Truncation works on UTC: 10:30+02:00 is 08:30Z, which drops to 00:00Z
// and prints as 02:00+02:00.
TEST(TimeFunctions, DifferencesAndArithmeticInUTC) {
  // With UTC as the local zone, an input ending in +00:00 equals the local offset and still prints
  // with Z.
  LocalZone zone("UTC0");
  const EvalCase cases[] = {
      {"time_since('', '2023-01-01T00:00:00Z', '2023-01-01T01:30:00Z')", "{}", R"("1h30m0s")"},
      {"time_since('', '2023-01-01T01:30:00Z', '2023-01-01T00:00:00Z')", "{}", R"("-1h30m0s")"},
      {"time_since('2006-01-02', '2023-01-01', '2023-01-03')", "{}", R"("48h0m0s")"},
      {"time_diff('2023-01-01T00:00:00Z', '2023-01-01T00:00:01.5Z')", "{}", R"("1.5s")"},
      {"time_diff('2023-01-01T00:00:00Z', '2023-01-01T00:00:00Z')", "{}", R"("0s")"},
      {"time_diff('2023-01-01T00:00:00Z', '2023-01-01T00:00:00.000250Z')", "{}", "\"250\u00b5s\""},
      {"time_diff('0001-01-01T00:00:00Z', '9999-01-01T00:00:00Z')", "{}",
       R"("2562047h47m16.854775807s")"},
      {"time_diff('9999-01-01T00:00:00Z', '0001-01-01T00:00:00Z')", "{}",
       R"("-2562047h47m16.854775808s")"},
      {"time_add('2023-01-31T00:00:00Z', '24h')", "{}", R"("2023-02-01T00:00:00Z")"},
      {"time_add('2023-01-01T00:00:00+02:00', '90m')", "{}", R"("2023-01-01T01:30:00+02:00")"},
      {"time_add('2023-01-01T00:00:00Z', '-1s')", "{}", R"("2022-12-31T23:59:59Z")"},
      {"time_add('2023-01-01T00:00:00.9Z', '0s')", "{}", R"("2023-01-01T00:00:00Z")"},
      {"time_add('2023-01-01T00:00:00,5Z', '1s')", "{}", R"("2023-01-01T00:00:01Z")"},
      {"time_add('2023-01-01T00:00:00Z', '1d')", "{}",
       R"(error: time: unknown unit "d" in duration "1d")"},
      {"time_add('9999-12-31T23:59:59Z', '1s')", "{}",
       "error: time: year outside of range [0,9999]"},
      {"time_utc('2023-01-01T02:00:00+02:00')", "{}", R"("2023-01-01T00:00:00Z")"},
      {"time_utc('2023-01-01T00:00:00+00:00')", "{}", R"("2023-01-01T00:00:00Z")"},
      {"time_to_cron('2023-03-15T10:30:00Z')", "{}", R"("30 10 15 3 3")"},
      {"time_to_cron('2023-03-15T10:30:00+05:00')", "{}", R"("30 10 15 3 3")"},
      {"time_to_cron('2024-01-07T00:05:00Z')", "{}", R"("5 0 7 1 0")"},
      {"time_before('2023-01-01T00:00:00Z', '2023-01-01T02:00:00+02:00')", "{}", "false"},
      {"time_after('2023-01-01T00:00:00Z', '2023-01-01T02:00:00+02:00')", "{}", "false"},
      {"time_before('2023-01-01T00:00:00Z', '2023-01-01T00:00:00.1Z')", "{}", "true"},
      {"time_between('2023-01-01T00:00:00Z', '2023-01-01T00:00:00Z', '2023-01-02T00:00:00Z')", "{}",
       "false"},
      {"time_between('2023-01-01T12:00:00Z', '2023-01-01T00:00:00Z', '2023-01-02T00:00:00Z')", "{}",
       "true"},
      {"time_between('2023-01-01T12:00:00Z', '2023-01-02T00:00:00Z', '2023-01-01T00:00:00Z')", "{}",
       "false"},
      {"time_truncate('2023-03-15T10:31:45Z', '1h')", "{}", R"("2023-03-15T10:00:00Z")"},
      {"time_truncate('2023-03-15T10:30:00+02:00', '24h')", "{}", R"("2023-03-15T02:00:00+02:00")"},
      {"time_truncate('2023-03-15T10:30:00.7Z', '0s')", "{}", R"("2023-03-15T10:30:00Z")"},
      {"time_truncate('2023-03-15T10:30:00Z', '-5m')", "{}", R"("2023-03-15T10:30:00Z")"},
      {"ends_with(time_now_utc(`1`, `2`), 'Z')", "{}", "true"},
  };
  RunServiceCases(*TestService(), cases);
}

// The layouts '1' and '0' make the value a count of epoch seconds, so '3600' is 01:00 on the first
// day. Other layouts show the defaults and checks: a missing date becomes 0000-01-01, '23-278' is
// day 278 of 2023 and so October 5, and names match in either case. Error cases pin the exact
// message, including the unread remainder and the layout element that failed.
TEST(TimeFunctions, ParseWithLayoutsAndEpochSeconds) {
  LocalZone zone("UTC0");
  const EvalCase cases[] = {
      {"time_parse('1', '3600')", "{}", R"("1970-01-01T01:00:00Z")"},
      {"time_parse('0', '-1')", "{}", R"("1969-12-31T23:59:59Z")"},
      {"time_parse('1', 'soon')", "{}",
       R"(error: strconv.ParseInt: parsing "soon": invalid syntax)"},
      {"time_parse('1', '99999999999999999999')", "{}",
       R"(error: strconv.ParseInt: parsing "99999999999999999999": value out of range)"},
      {"time_parse('1', '9223372036854775807')", "{}",
       "error: time: year outside of range [0,9999]"},
      {"time_parse('2 Jan 2006', '5 Oct 2023')", "{}", R"("2023-10-05T00:00:00Z")"},
      {"time_parse('2006-01-02 15:04:05 -0700', '2023-10-05 08:00:00 +0200')", "{}",
       R"("2023-10-05T08:00:00+02:00")"},
      {"time_parse('Monday, January 2, 2006 3:04PM', 'thursday, october 5, 2023 8:15PM')", "{}",
       R"("2023-10-05T20:15:00Z")"},
      {"time_parse('Mon Jan _2 15:04:05 MST 2006', 'Thu Oct  5 08:00:00 UTC 2023')", "{}",
       R"("2023-10-05T08:00:00Z")"},
      {"time_parse('06-002', '23-278')", "{}", R"("2023-10-05T00:00:00Z")"},
      {"time_parse('15:04:05.000', '10:11:12.345')", "{}", R"("0000-01-01T10:11:12Z")"},
      {"time_parse('2006-01-02', '2023-02-29')", "{}",
       R"(error: parsing time "2023-02-29": day out of range)"},
      {"time_parse('2006-01-02', '2023-13-01')", "{}",
       R"(error: parsing time "2023-13-01": month out of range)"},
      {"time_parse('2006-01-02', '2023-01-01x')", "{}",
       R"(error: parsing time "2023-01-01x": extra text: "x")"},
      {"time_parse('Jan 2', 'Foo 2')", "{}",
       R"(error: parsing time "Foo 2" as "Jan 2": cannot parse "Foo 2" as "Jan")"},
      {"time_add('x', '1s')", "{}",
       R"(error: parsing time "x" as "2006-01-02T15:04:05Z07:00": cannot parse "x" as "2006")"},
      {"time_add('2023-01-01T25:00:00Z', '1s')", "{}",
       R"(error: parsing time "2023-01-01T25:00:00Z": hour out of range)"},
      {"time_add('2023-01-01T00:00:00', '1s')", "{}",
       R"(error: parsing time "2023-01-01T00:00:00" as "2006-01-02T15:04:05Z07:00": cannot parse "" as "Z07:00")"},
      // RFC 3339 text has every field at full width, in every function that reads it; a layout's
      // "15" still takes one digit.
      {"time_add('2023-01-01T1:00:00Z', '313ns')", "{}",
       R"(error: parsing time "2023-01-01T1:00:00Z" as "2006-01-02T15:04:05Z07:00": cannot parse "1:00:00Z" as "15")"},
      {"time_since('', '2023-01-01T00:00:00Z', '2023-01-01T1:00:00Z')", "{}",
       R"(error: parsing time "2023-01-01T1:00:00Z" as "2006-01-02T15:04:05Z07:00": cannot parse "1:00:00Z" as "15")"},
      {"time_diff('2023-01-01T9:00:00Z', '2023-01-01T10:00:00Z')", "{}",
       R"(error: parsing time "2023-01-01T9:00:00Z" as "2006-01-02T15:04:05Z07:00": cannot parse "9:00:00Z" as "15")"},
      {"time_utc('2023-1-01T10:00:00Z')", "{}",
       R"(error: parsing time "2023-1-01T10:00:00Z" as "2006-01-02T15:04:05Z07:00": cannot parse "1-01T10:00:00Z" as "01")"},
      {"time_before('2023-01-01T10:0:00Z', '2023-01-01T10:00:00Z')", "{}",
       R"(error: parsing time "2023-01-01T10:0:00Z" as "2006-01-02T15:04:05Z07:00": cannot parse "0:00Z" as "04")"},
      {"time_to_cron('2023-01-01T10:00:00+1:00')", "{}",
       R"(error: parsing time "2023-01-01T10:00:00+1:00" as "2006-01-02T15:04:05Z07:00": cannot parse "+1:00" as "Z07:00")"},
      {"time_add('2023-01-01T10:00:00.Z', '1s')", "{}",
       R"(error: parsing time "2023-01-01T10:00:00.Z" as "2006-01-02T15:04:05Z07:00": cannot parse ".Z" as "Z07:00")"},
      {"time_parse('2006-01-02T15:04:05Z07:00', '2023-01-01T1:00:00Z')", "{}",
       R"("2023-01-01T01:00:00Z")"},
      {"time_since('2006-01-02T15:04:05Z07:00', '2023-01-01T1:00:00Z', '2023-01-01T02:00:00Z')",
       "{}", R"("1h0m0s")"},
  };
  RunServiceCases(*TestService(), cases);
}

// Shows that a time with the local offset follows the zone's rules while another offset stays
// fixed. 01:30+01:00 on 2023-03-26 is 00:30Z; one hour later summer time has begun, so it prints
// 03:30+02:00, whereas +03:00 just moves on an hour. CEST is known to this zone and takes +02:00;
// PDT is not, so its clock reading is kept with a zero offset.
TEST(TimeFunctions, LocalZoneOffsetsAndAbbreviations) {
  // In this POSIX form the sign is reversed: CET-1 is one hour ahead of UTC. Summer time runs from
  // the last Sunday of March to the last Sunday of October.
  LocalZone zone("CET-1CEST,M3.5.0,M10.5.0/3");
  const EvalCase cases[] = {
      // An offset equal to the local one is the local zone, which writes the offset it has at
      // the new instant.
      {"time_add('2023-03-26T01:30:00+01:00', '1h')", "{}", R"("2023-03-26T03:30:00+02:00")"},
      {"time_add('2023-03-26T01:30:00+03:00', '1h')", "{}", R"("2023-03-26T02:30:00+03:00")"},
      {"time_parse('2006-01-02 15:04 MST', '2023-07-01 12:00 CEST')", "{}",
       R"("2023-07-01T12:00:00+02:00")"},
      {"time_parse('2006-01-02 15:04 MST', '2023-07-01 12:00 PDT')", "{}",
       R"("2023-07-01T12:00:00Z")"},
      {"time_to_cron('2023-07-01T23:30:00+02:00')", "{}", R"("30 23 1 7 6")"},
  };
  RunServiceCases(*TestService(), cases);
  // Evaluated apart from the table because its result changes with each run; only the offset can
  // be checked.
  auto now = TestService()->Search("time_now()", velmora::jmespath::Value());
  // Must stop the test on failure, since the next line dereferences the result.
  ASSERT_TRUE(now.has_value());
  const std::string& text = now->as_string();
  // Either offset is right, depending on whether the test runs in winter or summer.
  EXPECT_TRUE(text.ends_with("+01:00") || text.ends_with("+02:00")) << text;
}

}  // namespace
}  // namespace velmora::pkg::engine::jmespath
