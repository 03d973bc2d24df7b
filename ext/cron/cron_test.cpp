/*
 * Checks both cron parsers and the search for the next run against tables of schedules with
 * literal expected results. Valid schedules are parsed, asked for their next run and compared as
 * timestamp text; invalid ones are compared by their complete error message. Most expectations
 * depend on the shared start time kFrom, so changing it means working them out again. Further
 * tests cover the UTC offset, fractions of a second and schedules that never fire.
 */
#include "ext/cron/cron.h"

#include <fmt/chrono.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

namespace velmora::ext::cron {
namespace {

using namespace std::chrono;

// Reads a UTC timestamp. A malformed text fails the test through the count of six converted
// numbers but does not stop it, so the returned time is then meaningless.
sys_seconds At(const std::string& text) {
  int y = 0, mo = 0, d = 0, h = 0, mi = 0, s = 0;
  EXPECT_EQ(std::sscanf(text.c_str(), "%d-%d-%dT%d:%d:%dZ", &y, &mo, &d, &h, &mi, &s), 6) << text;
  return sys_days(year(y) / mo / d) + hours(h) + minutes(mi) + seconds(s);
}

// The inverse of At. Comparing text makes a failed expectation show readable times.
std::string Text(sys_seconds t) { return fmt::format("{:%Y-%m-%dT%H:%M:%S}Z", t); }

// A Sunday.
constexpr const char* kFrom = "2026-03-15T10:30:45Z";

// from has a default, so a table row names a start time only where kFrom does not suit it.
struct NextCase {
  const char* spec;
  const char* want;
  const char* from = kFrom;
};

// Takes the parser as a function pointer so that one table can run through both. A failed ASSERT
// leaves this helper at once, so the remaining rows of the table are not tried.
void ExpectNext(Result<Schedule> (*parse)(std::string_view), const std::vector<NextCase>& cases) {
  for (const NextCase& c : cases) {
    // Adds the schedule to every failure message below; without it a failing row could not be told
    // from the others.
    SCOPED_TRACE(c.spec);
    Result<Schedule> schedule = parse(c.spec);
    ASSERT_TRUE(schedule) << schedule.error().message();
    Result<sys_seconds> next = schedule->Next(At(c.from));
    ASSERT_TRUE(next) << next.error().message();
    EXPECT_EQ(Text(*next), c.want);
  }
}

TEST(CronTest, StandardNextRun) {
  // Rows that start exactly on a match, such as "0 * * * *" at 11:00:00, expect the following run,
  // since the result must be strictly later than the start.
  ExpectNext(ParseStandard, {
                                {"* * * * *", "2026-03-15T10:31:00Z"},
                                {"0 * * * *", "2026-03-15T11:00:00Z"},
                                {"30 10 * * *", "2026-03-16T10:30:00Z"},
                                {"*/15 * * * *", "2026-03-15T10:45:00Z"},
                                {"7/20 * * * *", "2026-03-15T10:47:00Z"},
                                {"5-10/2 9-11 * * *", "2026-03-15T11:05:00Z"},
                                {"0 0 1 1 *", "2027-01-01T00:00:00Z"},
                                {"0 12 * * mon-fri", "2026-03-16T12:00:00Z"},
                                {"0 12 * * WED,Mon", "2026-03-16T12:00:00Z"},
                                {"0 0 * * 7", "2026-03-22T00:00:00Z"},
                                {"0 0 * * 5-7", "2026-03-20T00:00:00Z"},
                                {"0 0 13 * 5", "2026-03-20T00:00:00Z"},
                                {"0 0 */10 * *", "2026-03-21T00:00:00Z"},
                                {"0 0 29 2 *", "2028-02-29T00:00:00Z"},
                                {"0 0 29 2 *", "2104-02-29T00:00:00Z", "2096-03-01T00:00:00Z"},
                                {"0 0 1 jan-mar/2 *", "2027-01-01T00:00:00Z"},
                                {"59 23 31 Dec *", "2026-12-31T23:59:00Z"},
                                {"0 0 1,15 * *", "2026-04-01T00:00:00Z"},
                                {"0   0\t1 * *", "2026-04-01T00:00:00Z"},
                                {"0 * * * *", "2026-03-15T12:00:00Z", "2026-03-15T11:00:00Z"},
                                {"* * * * *", "2027-01-01T00:00:00Z", "2026-12-31T23:59:59Z"},
                                {"@hourly", "2026-03-15T11:00:00Z"},
                                {"@daily", "2026-03-16T00:00:00Z"},
                                {"@midnight", "2026-03-16T00:00:00Z"},
                                {"@weekly", "2026-03-22T00:00:00Z"},
                                {"@monthly", "2026-04-01T00:00:00Z"},
                                {"@yearly", "2027-01-01T00:00:00Z"},
                                {"@annually", "2027-01-01T00:00:00Z"},
                                {"@every 1h30m", "2026-03-15T12:00:45Z"},
                                // Every interval the duration text gives is a schedule; runs
                                // are whole seconds apart, at least one.
                                {"@every 1500ms", "2026-03-15T10:30:46Z"},
                                {"@every 500ms", "2026-03-15T10:30:46Z"},
                                {"@every 0s", "2026-03-15T10:30:46Z"},
                                {"@every -1h", "2026-03-15T10:30:46Z"},
                            });
}

// A day field is unrestricted only when one of its items is "*" or "?" without a step other
// than 1; when both day fields are restricted a day matches either.
TEST(CronTest, DayOfMonthAndDayOfWeek) {
  // A Monday.
  constexpr const char* kMonday = "2026-03-16T10:00:00Z";
  const std::vector<NextCase> cases = {
      // Odd days or Mondays.
      {"0 0 */2 * 1", "2026-03-17T00:00:00Z", kMonday},
      // The 13th or Fridays.
      {"0 0 13 * 5", "2026-03-20T00:00:00Z"},
      {"0 0 1-31 * 1", "2026-03-17T00:00:00Z", kMonday},
      // One unrestricted field: the other one decides.
      {"* * 1 * FRI,*", "2026-04-01T00:00:00Z"},
      {"0 0 1 * ?", "2026-04-01T00:00:00Z"},
      {"0 0 1 * */1", "2026-04-01T00:00:00Z"},
      {"0 0 ? * 1", "2026-03-23T00:00:00Z", kMonday},
      {"0 0 */1 * 1", "2026-03-23T00:00:00Z", kMonday},
      {"0 0 1,* * 1", "2026-03-23T00:00:00Z", kMonday},
      {"0 0 * * *", "2026-03-17T00:00:00Z", kMonday},
  };
  // Five-field schedules mean the same to both parsers, so the same table must hold for each.
  ExpectNext(ParseStandard, cases);
  ExpectNext(ParseLenient, cases);
}

// Six fields put a year last, and seven also put seconds first. "2026-2099/2" permits even years;
// January 1 of 2026 has already passed, so 2028 is next. The row with eight fields shows that the
// last one has no effect.
TEST(CronTest, LenientNextRun) {
  ExpectNext(ParseLenient, {
                               {"0 * * * *", "2026-03-15T11:00:00Z"},
                               {"0 0 1 1 * 2030", "2030-01-01T00:00:00Z"},
                               {"0 0 1 1 * 2026-2099/2", "2028-01-01T00:00:00Z"},
                               {"30 0 0 1 1 * 2030", "2030-01-01T00:00:30Z"},
                               {"*/10 * * * * * *", "2026-03-15T10:30:50Z"},
                               {"0 0 0 1 1 * 2030 ignored", "2030-01-01T00:00:00Z"},
                               {"@hourly", "2026-03-15T11:00:00Z"},
                               {"@weekly", "2026-03-22T00:00:00Z"},
                           });
}

TEST(CronTest, NextReadsTheCalendarAtTheOffset) {
  Result<Schedule> schedule = ParseStandard("0 9 * * *");
  ASSERT_TRUE(schedule);
  // 10:30:45Z is 15:30:45 at +05:00, so the next 09:00 there is the next day, 04:00Z.
  Result<sys_seconds> next = schedule->Next(At(kFrom), hours(5));
  ASSERT_TRUE(next);
  EXPECT_EQ(Text(*next), "2026-03-16T04:00:00Z");
  // At -10:00 the start reads 00:30:45 on the same date, so 09:00 is still ahead that day and
  // falls at 19:00Z.
  next = schedule->Next(At(kFrom), hours(-10));
  ASSERT_TRUE(next);
  EXPECT_EQ(Text(*next), "2026-03-15T19:00:00Z");
}

TEST(CronTest, SubSecondTimesCountFromTheirSecond) {
  Result<Schedule> schedule = ParseLenient("* * * * * * *");
  ASSERT_TRUE(schedule);
  // The start is 10:30:45.999. It counts as second 45, which makes 46 the next run; rounding up to
  // 46 would give 47 instead.
  Result<sys_seconds> next = schedule->Next(At(kFrom) + milliseconds(999));
  ASSERT_TRUE(next);
  EXPECT_EQ(Text(*next), "2026-03-15T10:30:46Z");
}

// The schedules are well formed and parse without error; only the search can tell that no date
// fits. They cover a day that February never has, day 31 in months of 30 days, and a year that is
// already past.
TEST(CronTest, NeverFiringSchedulesEndWithAnError) {
  struct Case {
    Result<Schedule> (*parse)(std::string_view);
    const char* spec;
  };
  for (const Case& c : {Case{ParseStandard, "0 0 30 2 *"}, Case{ParseStandard, "0 0 31 4,6,9,11 *"},
                        Case{ParseLenient, "0 0 1 1 * 2020"}, Case{ParseLenient, "0 0 30 2 * *"}}) {
    SCOPED_TRACE(c.spec);
    Result<Schedule> schedule = c.parse(c.spec);
    ASSERT_TRUE(schedule) << schedule.error().message();
    // steady_clock is not affected by changes to the system time. The one-second bound guards the
    // skipping of whole months and days in Next, as a search by single seconds over a century
    // would take far longer.
    const auto started = steady_clock::now();
    Result<sys_seconds> next = schedule->Next(At(kFrom));
    EXPECT_LT(steady_clock::now() - started, seconds(1));
    ASSERT_FALSE(next);
    EXPECT_TRUE(IsNoMatch(next.error()));
    EXPECT_EQ(next.error().message(), "the schedule matches no time within the search range");
  }
  // An unrelated error must not be taken for a schedule without a match.
  EXPECT_FALSE(IsNoMatch(Error("other")));
}

// error is the complete expected message, not a part of it.
struct InvalidCase {
  const char* spec;
  const char* error;
};

// Comparing whole messages also pins the context added at each level of parsing, so rewording any
// of them means updating these tables.
void ExpectInvalid(Result<Schedule> (*parse)(std::string_view),
                   const std::vector<InvalidCase>& cases) {
  for (const InvalidCase& c : cases) {
    Result<Schedule> schedule = parse(c.spec);
    ASSERT_FALSE(schedule) << c.spec;
    EXPECT_EQ(schedule.error().message(), c.error) << c.spec;
  }
}

// "60 * * * *" shows how a message is built: the range complaint comes from the value, then the
// field name and text are put before it, then the schedule. In "-1" the dash is read as a range,
// so the complaint is about the empty text before it. "@every" without a space and a duration is
// an unknown descriptor, while "@every x" reaches the duration parser and carries its message.
TEST(CronTest, InvalidStandardSchedules) {
  ExpectInvalid(
      ParseStandard,
      {
          {"", R"(invalid schedule "": expected exactly 5 fields, found 0)"},
          {"* * * *", R"(invalid schedule "* * * *": expected exactly 5 fields, found 4)"},
          {"0 0 1 1 * 2030",
           R"(invalid schedule "0 0 1 1 * 2030": expected exactly 5 fields, found 6)"},
          {"60 * * * *",
           R"(invalid schedule "60 * * * *": minute field "60": 60 is out of range [0, 59])"},
          {"* 24 * * *",
           R"(invalid schedule "* 24 * * *": hour field "24": 24 is out of range [0, 23])"},
          {"* * 0 * *",
           R"(invalid schedule "* * 0 * *": day-of-month field "0": 0 is out of range [1, 31])"},
          {"* * * 13 *",
           R"(invalid schedule "* * * 13 *": month field "13": 13 is out of range [1, 12])"},
          {"* * * foo *",
           R"(invalid schedule "* * * foo *": month field "foo": "foo" is not a number)"},
          {"* * * * 8",
           R"(invalid schedule "* * * * 8": day-of-week field "8": 8 is out of range [0, 7])"},
          {"* * * * jan",
           R"(invalid schedule "* * * * jan": day-of-week field "jan": "jan" is not a number)"},
          {"5-1 * * * *",
           R"(invalid schedule "5-1 * * * *": minute field "5-1": range start 5 is beyond its end 1)"},
          {"*/0 * * * *",
           R"(invalid schedule "*/0 * * * *": minute field "*/0": step "0" is not a positive number)"},
          {"*/ * * * *",
           R"(invalid schedule "*/ * * * *": minute field "*/": step "" is not a positive number)"},
          {"1,,2 * * * *",
           R"(invalid schedule "1,,2 * * * *": minute field "1,,2": "" is not a number)"},
          {"-1 * * * *", R"(invalid schedule "-1 * * * *": minute field "-1": "" is not a number)"},
          {"@reboot", R"(invalid schedule "@reboot": unknown descriptor)"},
          {"@every", R"(invalid schedule "@every": unknown descriptor)"},
          {"@every x", R"(invalid schedule "@every x": time: invalid duration "x")"},
      });
}

// Too few fields give a bare message without the schedule. "@midnight" and "@every" are valid only
// for the standard parser. 1969 and second 60 each lie one step outside their range.
TEST(CronTest, InvalidLenientSchedules) {
  ExpectInvalid(
      ParseLenient,
      {
          {"", "missing field(s)"},
          {"* * * *", "missing field(s)"},
          {"@midnight", R"(invalid schedule "@midnight": unknown descriptor)"},
          {"@every 1h", R"(invalid schedule "@every 1h": unknown descriptor)"},
          {"0 0 1 1 * 1969",
           R"(invalid schedule "0 0 1 1 * 1969": year field "1969": 1969 is out of range [1970, 2099])"},
          {"60 0 0 1 1 * 2030",
           R"(invalid schedule "60 0 0 1 1 * 2030": second field "60": 60 is out of range [0, 59])"},
      });
}

}  // namespace
}  // namespace velmora::ext::cron
