/*
 * Converts Unix seconds to calendar fields in a zone and appends those fields as text.
 * ProcessLocalTime and the functions made by FixedZone both fill a LocalTime through FromTm, and
 * the appenders format it without consulting a zone again. Input is in whole seconds, so a
 * fraction is either left out or written as zeros.
 */
#include "pkg/logging/timestamp.h"

#include <fmt/format.h>

#include <cstdlib>
#include <ctime>
#include <iterator>

namespace velmora::pkg::logging {

namespace {

constexpr std::string_view kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                        "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
constexpr std::string_view kWeekdays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};

// A tm counts years from 1900 and months from 0, so 106 and 0 become 2006 and 1. The weekday keeps
// its base of 0 for Sunday, which is the order of kWeekdays.
LocalTime FromTm(const std::tm& tm, int offset_seconds, std::string abbreviation) {
  LocalTime t;
  t.year = tm.tm_year + 1900;
  t.month = tm.tm_mon + 1;
  t.day = tm.tm_mday;
  t.hour = tm.tm_hour;
  t.minute = tm.tm_min;
  t.second = tm.tm_sec;
  t.weekday = tm.tm_wday;
  t.offset_seconds = offset_seconds;
  t.abbreviation = std::move(abbreviation);
  return t;
}

// "+0100" style, used for zones without an abbreviation.
std::string NumericZone(int offset_seconds) {
  char sign = offset_seconds < 0 ? '-' : '+';
  // The sign is taken off first so that it isn't repeated in the minutes: -12600 gives 210 minutes
  // and "-0330". Seconds beyond a full minute are dropped.
  int minutes = std::abs(offset_seconds) / 60;
  return fmt::format("{}{:02}{:02}", sign, minutes / 60, minutes % 60);
}

void AppendClock(std::string& out, const LocalTime& t) {
  fmt::format_to(std::back_inserter(out), "{:02}:{:02}:{:02}", t.hour, t.minute, t.second);
}

// "Jan  2 15:04:05": the day is padded with a space to two characters.
void AppendStamp(std::string& out, const LocalTime& t) {
  fmt::format_to(std::back_inserter(out), "{} {:>2} ", kMonths[(t.month - 1) % 12], t.day);
  AppendClock(out, t);
}

}  // namespace

LocalTime ProcessLocalTime(int64_t unix_seconds) {
  std::time_t secs = static_cast<std::time_t>(unix_seconds);
  std::tm tm{};
  // Fails when the year doesn't fit a tm; the time is then given in UTC.
  if (localtime_r(&secs, &tm) == nullptr) {
    gmtime_r(&secs, &tm);
    return FromTm(tm, 0, "UTC");
  }
  // A null zone name becomes an empty abbreviation, which the kEpoch layout replaces with the
  // numeric offset.
  return FromTm(tm, static_cast<int>(tm.tm_gmtoff), tm.tm_zone != nullptr ? tm.tm_zone : "");
}

ZoneFunc FixedZone(int offset_seconds, std::string abbreviation) {
  return [offset_seconds, abbreviation = std::move(abbreviation)](int64_t unix_seconds) {
    // Reading the shifted count as UTC yields the zone's wall clock: 1136214245 with offset 3600
    // gives 16:04:05 instead of 15:04:05. The offset is the same all year.
    std::time_t shifted = static_cast<std::time_t>(unix_seconds + offset_seconds);
    std::tm tm{};
    gmtime_r(&shifted, &tm);
    return FromTm(tm, offset_seconds, abbreviation);
  };
}

TimestampLayout ResolveTimestampFormat(std::string_view keyword) {
  if (keyword == "rfc3339nano") {
    return TimestampLayout::kRFC3339Nano;
  }
  if (keyword == "millis") {
    return TimestampLayout::kMillis;
  }
  if (keyword == "nanos") {
    return TimestampLayout::kNanos;
  }
  if (keyword == "epoch") {
    return TimestampLayout::kEpoch;
  }
  // Unknown, empty or differently cased keywords end up here.
  return TimestampLayout::kRFC3339;
}

void AppendRFC3339(std::string& out, const LocalTime& t) {
  fmt::format_to(std::back_inserter(out), "{:04}-{:02}-{:02}T", t.year, t.month, t.day);
  AppendClock(out, t);
  // Decided by the offset alone, so a zone at zero offset gets 'Z' whatever its abbreviation.
  if (t.offset_seconds == 0) {
    out += 'Z';
    return;
  }
  char sign = t.offset_seconds < 0 ? '-' : '+';
  int minutes = std::abs(t.offset_seconds) / 60;
  fmt::format_to(std::back_inserter(out), "{}{:02}:{:02}", sign, minutes / 60, minutes % 60);
}

void AppendTimestamp(std::string& out, const LocalTime& t, TimestampLayout layout) {
  switch (layout) {
    case TimestampLayout::kRFC3339:
    case TimestampLayout::kRFC3339Nano:
      AppendRFC3339(out, t);
      return;
    case TimestampLayout::kMillis:
      AppendStamp(out, t);
      out += ".000";
      return;
    case TimestampLayout::kNanos:
      AppendStamp(out, t);
      out += ".000000000";
      return;
    case TimestampLayout::kEpoch:
      // For example "Mon Jan  2 15:04:05 UTC 2006".
      fmt::format_to(std::back_inserter(out), "{} ", kWeekdays[t.weekday % 7]);
      AppendStamp(out, t);
      fmt::format_to(std::back_inserter(out), " {} {:04}",
                     t.abbreviation.empty() ? NumericZone(t.offset_seconds) : t.abbreviation,
                     t.year);
      return;
  }
}

void AppendDateTime(std::string& out, const LocalTime& t) {
  fmt::format_to(std::back_inserter(out), "{:04}/{:02}/{:02} ", t.year, t.month, t.day);
  AppendClock(out, t);
}

}  // namespace velmora::pkg::logging
