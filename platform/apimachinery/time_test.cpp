/*
 * Tests the time types from text to instant and back, on their own and as fields of a JSON record,
 * and then the status condition helpers that stamp such times. The time tests compare parsed
 * values with known Unix seconds or with points built from the calendar, so an error shared by
 * Parse and Format would still show. Stamped carries both precisions, an optional time and a
 * duration through the JSON codecs. The condition tests pass fixed times as now, which keeps their
 * results independent of the real clock.
 */
#include "platform/apimachinery/time.h"

#include <fmt/core.h>
#include <gtest/gtest.h>

#include <chrono>

#include "platform/apimachinery/condition.h"

namespace velmora::platform::apimachinery {
namespace {

// A record with one field of each JSON form under test, so that one Marshal call shows how zero,
// absent and set values differ.
struct Stamped {
  Time time;
  MicroTime micro;
  std::optional<Time> maybe;
  Duration every;
  bool operator==(const Stamped&) const = default;
};
// The pointer is unnamed and never read; its type alone selects this overload. The tuple's order
// is the order of the keys in the expected JSON texts.
constexpr auto JSONFields(const Stamped*) {
  using R = Stamped;
  using jsonform::Omit;
  // Omit leaves out empty values, but the codecs for times and durations report IsEmpty as false,
  // so of these four fields only an unset maybe disappears.
  return std::tuple{Omit("time", &R::time), Omit("micro", &R::micro), Omit("maybe", &R::maybe),
                    Omit("every", &R::every)};
}

TEST(TimeTest, ZeroTimeAndUnix) {
  EXPECT_TRUE(Time().IsZero());
  // A default time is the start of year 1, not the Unix epoch, so a time at Unix second 0 is not
  // zero.
  EXPECT_EQ(Time().Unix(), -62135596800);
  EXPECT_EQ(*Time::FromUnix(0).Format(), "1970-01-01T00:00:00Z");
  EXPECT_EQ(*Time().Format(), "0001-01-01T00:00:00Z");
  EXPECT_EQ(*Time::Parse("0001-01-01T00:00:00Z"), Time());
  // Years 0..9999 can be written.
  EXPECT_EQ(*Time::FromUnix(-62167219200).Format(), "0000-01-01T00:00:00Z");
  // One second earlier falls in year -1, which has no four-digit form, so Format returns an error.
  EXPECT_FALSE(Time::FromUnix(-62167219201).Format());
  EXPECT_EQ(*Time::FromUnix(253402300799).Format(), "9999-12-31T23:59:59Z");
  // One second past the end of 9999 is year 10000, the first that no longer fits.
  EXPECT_FALSE(Time::FromUnix(253402300800).Format());
}

// Parses each text at both precisions. The nanoseconds are kept in full even by Time; only the
// written text is cut, so .123456789 reads back from Nanos unchanged while the second form drops
// it.
TEST(TimeTest, ParsesRFC3339AndWritesUTC) {
  struct Case {
    const char* text;
    // The expected instant in UTC. For the -00:30 case the local clock reads one second before the
    // epoch, -1, and subtracting an offset of -1800 gives 1799, or 00:29:59.
    int64_t unix;
    int32_t nanos;
    const char* seconds;
    const char* micros;
  };
  for (const Case& c : {
           Case{"2024-01-02T03:04:05Z", 1704164645, 0, "2024-01-02T03:04:05Z",
                "2024-01-02T03:04:05.000000Z"},
           Case{"2024-01-02T03:04:05.123456789Z", 1704164645, 123456789, "2024-01-02T03:04:05Z",
                "2024-01-02T03:04:05.123456Z"},
           Case{"2024-01-02T05:04:05+02:00", 1704164645, 0, "2024-01-02T03:04:05Z",
                "2024-01-02T03:04:05.000000Z"},
           Case{"1969-12-31T23:59:59.5-00:30", -1 + 1800, 500000000, "1970-01-01T00:29:59Z",
                "1970-01-01T00:29:59.500000Z"},
           Case{"2024-02-29T23:59:59Z", 1709251199, 0, "2024-02-29T23:59:59Z",
                "2024-02-29T23:59:59.000000Z"},
       }) {
    Result<Time> t = Time::Parse(c.text);
    ASSERT_TRUE(t) << c.text << ": " << t.error().message();
    EXPECT_EQ(t->Unix(), c.unix) << c.text;
    EXPECT_EQ(t->Nanos(), c.nanos) << c.text;
    EXPECT_EQ(*t->Format(), c.seconds);
    EXPECT_EQ(*MicroTime::Parse(c.text)->Format(), c.micros);
  }
  // Each text breaks one rule: empty, no clock, a space for T, month 13, February 29 outside a
  // leap year, hour 24, no zone, a point without digits, trailing text, and an offset without its
  // colon.
  for (const char* bad :
       {"", "2024-01-02", "2024-01-02 03:04:05Z", "2024-13-02T03:04:05Z", "2023-02-29T03:04:05Z",
        "2024-01-02T24:00:00Z", "2024-01-02T03:04:05", "2024-01-02T03:04:05.Z",
        "2024-01-02T03:04:05Zx", "2024-01-02T03:04:05+0200"}) {
    EXPECT_FALSE(Time::Parse(bad)) << bad;
  }
}

// The offset a time was read with is kept for calendar computations; it takes no part in the
// written form, in equality or in order.
TEST(TimeTest, KeepsTheOffsetItWasReadWith) {
  struct Case {
    const char* text;
    // Seconds east of UTC, so -05:30 is -(5 * 3600 + 30 * 60) = -19800.
    int64_t offset;
  };
  for (const Case& c : {Case{"2024-03-10T10:20:00+02:00", 7200}, Case{"2024-03-10T10:20:00Z", 0},
                        Case{"2024-03-10T10:20:00-05:30", -19800}}) {
    Result<Time> t = Time::Parse(c.text);
    ASSERT_TRUE(t) << c.text;
    EXPECT_EQ(t->Offset(), std::chrono::seconds(c.offset)) << c.text;
    // The expected text is built from Format, which shows that the JSON form is UTC whatever the
    // offset. The untouched micro is zero and so null, and the unset maybe is left out.
    EXPECT_EQ(*jsonform::Marshal(Stamped{.time = *t}),
              R"({"time":")" + *t->Format() + R"(","micro":null,"every":"0s"})");
  }
  const Time plus2 = *Time::Parse("2024-03-10T10:20:00+02:00");
  const Time utc = *Time::Parse("2024-03-10T08:20:00Z");
  EXPECT_EQ(plus2, utc);
  EXPECT_EQ(*plus2.Format(), "2024-03-10T08:20:00Z");
  EXPECT_EQ(utc.In(std::chrono::hours(2)).Offset(), std::chrono::hours(2));
  // The right side is 08:20:01 in UTC, one second after utc, so the order follows the instant and
  // not the zone.
  EXPECT_LT(utc, *Time::Parse("2024-03-10T10:20:01+02:00"));
  EXPECT_EQ(Time::FromUnix(5).Offset(), std::chrono::seconds(0));
}

// The accepted years lie just inside the span of a 64-bit nanosecond count and the refused ones
// outside it, on both sides of the epoch.
TEST(TimeTest, ClockTimeOnlyWithinTheClockRange) {
  for (const char* ok : {"2024-03-10T10:20:00Z", "1700-01-01T00:00:00Z", "2260-12-31T23:59:59Z"}) {
    Result<std::chrono::system_clock::time_point> at = Time::Parse(ok)->ClockTime();
    ASSERT_TRUE(at) << ok;
    // The trip through the clock must lose nothing; equality compares seconds and nanoseconds.
    EXPECT_EQ(Time::FromTimePoint(*at), *Time::Parse(ok));
  }
  for (const char* out : {"9999-01-01T00:00:00Z", "1600-01-01T00:00:00Z", "0001-01-01T00:00:00Z"}) {
    Result<std::chrono::system_clock::time_point> at = Time::Parse(out)->ClockTime();
    ASSERT_FALSE(at) << out;
    // The message quotes the time through Format, so the inputs must already be in the form Format
    // writes: UTC, whole seconds, upper-case T and Z.
    EXPECT_EQ(at.error().message(),
              fmt::format("time {} is outside the range of the system clock", out));
  }
}

TEST(MicroTimeTest, WritesSixFractionalDigitsInUTC) {
  const auto noon =
      std::chrono::sys_days(std::chrono::year(2024) / 2 / 29) + std::chrono::hours(12);
  EXPECT_EQ(*MicroTime::FromTimePoint(noon).Format(), "2024-02-29T12:00:00.000000Z");
  // 1'234'567 microseconds is more than a second, so the whole second must carry into the clock
  // and leave 234567 as the fraction.
  EXPECT_EQ(*MicroTime::FromTimePoint(noon + std::chrono::microseconds(1'234'567)).Format(),
            "2024-02-29T12:00:01.234567Z");
  EXPECT_EQ(*MicroTime::FromUnix(0).Format(), "1970-01-01T00:00:00.000000Z");
  // Below a microsecond is cut, not rounded.
  EXPECT_EQ(*MicroTime::FromTimePoint(std::chrono::sys_days(std::chrono::year(2024) / 1 / 1) +
                                      std::chrono::nanoseconds(1'999))
                 .Format(),
            "2024-01-01T00:00:00.000001Z");
}

TEST(MicroTimeTest, ParsesAnyOffsetFractionAndCase) {
  const auto noon =
      std::chrono::sys_days(std::chrono::year(2024) / 2 / 29) + std::chrono::hours(12);
  struct Case {
    const char* text;
    // Adding this to noon gives a point in nanoseconds, which converts implicitly to the clock's
    // own type only where the clock ticks at least that finely.
    std::chrono::nanoseconds after_noon;
  };
  for (const Case& c : {
           Case{"2024-02-29T12:00:00.000000Z", {}},
           Case{"2024-02-29T12:00:00Z", {}},
           Case{"2024-02-29T12:00:00.5Z", std::chrono::milliseconds(500)},
           Case{"2024-02-29T12:00:00.123456789Z", std::chrono::nanoseconds(123'456'789)},
           Case{"2024-02-29t12:00:00z", {}},
           Case{"2024-02-29T14:30:00.000001+02:30", std::chrono::microseconds(1)},
           Case{"2024-02-29T09:00:00-03:00", {}},
       }) {
    Result<MicroTime> t = MicroTime::Parse(c.text);
    ASSERT_TRUE(t) << c.text << ": " << t.error().message();
    // All cases are noon UTC plus a small amount: 14:30 at +02:30 and 09:00 at -03:00 are both
    // 12:00.
    EXPECT_EQ(*t, MicroTime::FromTimePoint(noon + c.after_noon)) << c.text;
  }
  for (const char* bad :
       {"", "2024-02-29", "2024-02-29T12:00:00", "2024-02-30T12:00:00Z", "2024-02-29T24:00:00Z",
        "2024-02-29T12:00:00.Z", "2024-02-29T12:00:00Zjunk", "2024-02-29T12:00:00+0200",
        "2024-2-29T12:00:00Z", "2024-02-29 12:00:00Z"}) {
    Result<MicroTime> t = MicroTime::Parse(bad);
    ASSERT_FALSE(t) << bad;
    // Malformed text and out-of-range values end in different words but share this prefix with the
    // quoted input, so the test holds for both kinds of failure.
    EXPECT_TRUE(t.error().message().starts_with(std::string("parsing time \"") + bad + "\": "))
        << t.error().message();
  }
}

TEST(TimeTest, JSONForms) {
  // A zero time is null even where empties are left out; an absent optional time is left out.
  EXPECT_EQ(*jsonform::Marshal(Stamped{}), R"({"time":null,"micro":null,"every":"0s"})");
  for (const char* doc : {
           R"({"time":"2024-01-02T03:04:05Z","micro":"2024-01-02T03:04:05.000001Z",)"
           R"("maybe":"2024-01-02T03:04:05Z","every":"1m30s"})",
           R"({"time":null,"micro":null,"maybe":null,"every":"0s"})",
       }) {
    Result<Stamped> s = jsonform::Parse<Stamped>(doc);
    ASSERT_TRUE(s) << s.error().message();
    // Marshal must give back the same text, except that a null maybe is read as absent and then
    // not written. Its key, value and comma are 13 characters, which are cut from the expected
    // text.
    std::string want = doc;
    if (auto pos = want.find(R"("maybe":null,)"); pos != std::string::npos) {
      want.erase(pos, 13);
    }
    EXPECT_EQ(*jsonform::Marshal(*s), want);
  }
  Result<Stamped> bad = jsonform::Parse<Stamped>(R"({"every":"10 parsecs"})");
  ASSERT_FALSE(bad);
  // The error has to name the field that failed, not just the bad duration text.
  EXPECT_NE(bad.error().message().find("\"every\""), std::string::npos);
  // A string that is no time fails in Parse, while the number below is refused before Parse
  // because it is not a string.
  EXPECT_FALSE(jsonform::Parse<Stamped>(R"({"time":"yesterday"})"));
  EXPECT_FALSE(jsonform::Parse<Stamped>(R"({"time":5})"));
}

TEST(ConditionTest, JSONFormRoundTrips) {
  for (const char* doc : {
           R"({"type":"Ready","status":"True","lastTransitionTime":null,"reason":"","message":""})",
           R"({"type":"Ready","status":"False","observedGeneration":3,)"
           R"("lastTransitionTime":"2024-01-02T03:04:05Z","reason":"Failed","message":"a\u003cb"})",
       }) {
    Result<Condition> c = jsonform::Parse<Condition>(doc);
    ASSERT_TRUE(c) << c.error().message();
    EXPECT_EQ(*jsonform::Marshal(*c), doc);
  }
}

// Walks one list through adding, updating and removing, so each step depends on the state left by
// the one before. The result of SetStatusCondition tells whether anything changed.
TEST(ConditionTest, SetStatusCondition) {
  const Time t1 = Time::FromUnix(1000);
  const Time t2 = Time::FromUnix(2000);
  jsonform::Slice<Condition> conditions;

  // New: appended with now.
  EXPECT_TRUE(SetStatusCondition(conditions, {"Ready", "True", 1, {}, "Succeeded", "m"}, t1));
  ASSERT_EQ(conditions.size(), 1u);
  EXPECT_EQ(conditions[0].last_transition_time, t1);

  // Same status: the time stays, reason/message/generation follow.
  EXPECT_TRUE(SetStatusCondition(conditions, {"Ready", "True", 2, {}, "Succeeded", "m2"}, t2));
  EXPECT_EQ(conditions[0].last_transition_time, t1);
  EXPECT_EQ(conditions[0].message, "m2");
  EXPECT_EQ(conditions[0].observed_generation, 2);
  // Repeating the same condition changes nothing and returns false, although a later now is
  // passed.
  EXPECT_FALSE(SetStatusCondition(conditions, {"Ready", "True", 2, {}, "Succeeded", "m2"}, t2));

  // Status change: a new time, the given one when set.
  EXPECT_TRUE(SetStatusCondition(conditions, {"Ready", "False", 2, {}, "Failed", "m2"}, t2));
  EXPECT_EQ(conditions[0].last_transition_time, t2);
  // Lies between t1 and t2, so it can be told apart from both, and shows that a given time is
  // taken even when it is earlier than the stored one.
  const Time given = Time::FromUnix(1500);
  EXPECT_TRUE(SetStatusCondition(conditions, {"Ready", "True", 2, given, "Failed", "m2"}, t2));
  EXPECT_EQ(conditions[0].last_transition_time, given);

  // Another type is appended; lookups are exact.
  EXPECT_TRUE(SetStatusCondition(conditions, {"Synced", "Unknown", 0, given, "", ""}, t2));
  EXPECT_EQ(conditions[1].last_transition_time, given);
  EXPECT_TRUE(IsStatusConditionTrue(conditions, "Ready"));
  EXPECT_EQ(FindStatusCondition(conditions, "ready"), nullptr);
  EXPECT_TRUE(RemoveStatusCondition(conditions, "Ready"));
  // Removing a type that is already gone returns false and leaves the other condition in place.
  EXPECT_FALSE(RemoveStatusCondition(conditions, "Ready"));
  EXPECT_EQ(conditions.size(), 1u);

  // The helpers accept a plain vector as well as a Slice, and a type that is not in the list
  // counts as not true.
  std::vector<Condition> plain;
  EXPECT_TRUE(SetStatusCondition(plain, {"A", "True", 0, {}, "", ""}, t1));
  EXPECT_FALSE(IsStatusConditionTrue(plain, "B"));
}

}  // namespace
}  // namespace velmora::platform::apimachinery
