/*
 * Turns text into instants by following a layout that spells out a reference date, and computes
 * with and prints those instants. A ZonedTime holds seconds since the Unix epoch plus nanoseconds,
 * and its zone affects only how it is shown, so arithmetic and comparison work on the two numbers
 * alone. Parsing repeatedly splits the layout with NextChunk, consumes the matching text from the
 * value, then combines the collected fields into seconds. Printing goes the other way through
 * ClockOf, which adds the offset and splits the sum into a date and a time of day. Local offsets
 * come from the process's zone at the instant in question, so results depend on TZ.
 */
#include "pkg/engine/jmespath/time_value.h"

#include <fmt/core.h>

#include <chrono>
#include <ctime>
#include <limits>
#include <optional>

#include "jmespath/format.h"

namespace velmora::pkg::engine::jmespath {
namespace {

using velmora::jmespath::QuoteString;

constexpr int64_t kSecondsPerDay = 86400;
// Seconds from 0001-01-01T00:00:00Z to the Unix epoch.
constexpr int64_t kZeroToUnix = 62135596800;

// Rounds toward minus infinity where C++ division rounds toward zero: FloorDiv(-1, 86400) is -1,
// not 0. Dates before 1970 rely on this. b must not be zero.
int64_t FloorDiv(int64_t a, int64_t b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); }

// Days since 1970-01-01 of a proleptic Gregorian date.
int64_t DaysFromCivil(int64_t y, int m, int d) {
  // Years are counted from March, so January and February belong to the year before and the leap
  // day comes last, where it shifts no other month.
  y -= m <= 2;
  const int64_t era = FloorDiv(y, 400);
  const int64_t yoe = y - era * 400;
  // With March as month 0, (153 * month + 2) / 5 is the number of days before that month: 0 for
  // March, 31 for April, 61 for May.
  const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // 400 years have 146097 days, and 719468 days lie between 0000-03-01 and 1970-01-01. For
  // 1970-01-01 itself, era is 4 and doe is 135080, so 584388 + 135080 - 719468 gives 0.
  return era * 146097 + doe - 719468;
}

// The inverse of DaysFromCivil, using the same March-based years and 400-year eras; the two must
// be changed together.
void CivilFromDays(int64_t z, int64_t& y, int& m, int& d) {
  z += 719468;
  const int64_t era = FloorDiv(z, 146097);
  const int64_t doe = z - era * 146097;
  // Removes the leap days gathered so far before dividing by 365, so that the last day of a leap
  // year does not count as the next year.
  const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  y = yoe + era * 400;
  const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const int64_t mp = (5 * doy + 2) / 153;
  d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  // Months 0 to 9 are March to December; 10 and 11 are January and February, which the next line
  // moves into the following calendar year.
  m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  y += m <= 2;
}

bool IsLeap(int64_t y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

// month must be 1 to 12, because it indexes the table unchecked. ParseTimeIn rejects other months
// before calling this.
int DaysIn(int month, int64_t year) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return month == 2 && IsLeap(year) ? 29 : kDays[month - 1];
}

// The local zone's offset and abbreviation at an instant.
std::pair<int32_t, std::string> LocalZone(int64_t seconds) {
  const time_t t = static_cast<time_t>(seconds);
  struct tm tm {};
  // Fails when the year does not fit into struct tm; such far instants are then treated as UTC
  // instead of raising an error.
  if (localtime_r(&t, &tm) == nullptr) {
    return {0, "UTC"};
  }
  return {static_cast<int32_t>(tm.tm_gmtoff), tm.tm_zone ? tm.tm_zone : ""};
}

// The layout elements, in the order the reader tries them at one position.
enum class Std {
  kNone,
  kLongMonth,
  kMonth,
  kNumMonth,
  kZeroMonth,
  kLongWeekDay,
  kWeekDay,
  kDay,
  kUnderDay,
  kZeroDay,
  kUnderYearDay,
  kZeroYearDay,
  kHour,
  kHour12,
  kZeroHour12,
  kMinute,
  kZeroMinute,
  kSecond,
  kZeroSecond,
  kLongYear,
  kYear,
  kPM,
  kpm,
  kTZ,
  // The five elements from here to kISO8601ColonSecondsTZ must stay together: ParseTimeIn uses a
  // range comparison on them to decide whether a bare 'Z' is accepted.
  kISO8601TZ,
  kISO8601SecondsTZ,
  kISO8601ShortTZ,
  kISO8601ColonTZ,
  kISO8601ColonSecondsTZ,
  kNumTZ,
  kNumSecondsTz,
  kNumShortTZ,
  kNumColonTZ,
  kNumColonSecondsTZ,
  kFracSecond0,
  kFracSecond9,
};

// One step of reading a layout. The views point into the layout's own text, so that text must
// outlive the chunk. The element is kept as written, for error messages and for working out the
// shape of an offset.
struct Chunk {
  std::string_view prefix;
  Std std = Std::kNone;
  int digits = 0;  // fraction elements
  std::string_view element;
  std::string_view suffix;
};

bool StartsWith(std::string_view s, size_t i, std::string_view p) {
  return s.substr(i).starts_with(p);
}

// The literal text before the next element, the element and the rest of the layout.
Chunk NextChunk(std::string_view layout) {
  // The first match wins, so an entry must come before any shorter entry that begins it: "January"
  // before "Jan", "15" before "1", "2006" before "2", "-07:00:00" before "-07:00".
  static const std::pair<std::string_view, Std> kElements[] = {
      {"January", Std::kLongMonth},
      {"Jan", Std::kMonth},
      {"Monday", Std::kLongWeekDay},
      {"Mon", Std::kWeekDay},
      {"MST", Std::kTZ},
      {"002", Std::kZeroYearDay},
      {"01", Std::kZeroMonth},
      {"02", Std::kZeroDay},
      {"03", Std::kZeroHour12},
      {"04", Std::kZeroMinute},
      {"05", Std::kZeroSecond},
      {"06", Std::kYear},
      {"15", Std::kHour},
      {"1", Std::kNumMonth},
      {"2006", Std::kLongYear},
      {"2", Std::kDay},
      {"__2", Std::kUnderYearDay},
      {"_2", Std::kUnderDay},
      {"3", Std::kHour12},
      {"4", Std::kMinute},
      {"5", Std::kSecond},
      {"PM", Std::kPM},
      {"pm", Std::kpm},
      {"-07:00:00", Std::kNumColonSecondsTZ},
      {"-070000", Std::kNumSecondsTz},
      {"-07:00", Std::kNumColonTZ},
      {"-0700", Std::kNumTZ},
      {"-07", Std::kNumShortTZ},
      {"Z07:00:00", Std::kISO8601ColonSecondsTZ},
      {"Z070000", Std::kISO8601SecondsTZ},
      {"Z07:00", Std::kISO8601ColonTZ},
      {"Z0700", Std::kISO8601TZ},
      {"Z07", Std::kISO8601ShortTZ},
  };
  for (size_t i = 0; i < layout.size(); ++i) {
    // "Jan" and "Mon" must not run on into a lower-case letter ("Month" is literal text).
    for (const auto& [text, std] : kElements) {
      if (!StartsWith(layout, i, text)) {
        continue;
      }
      if ((std == Std::kMonth || std == Std::kWeekDay) && i + text.size() < layout.size() &&
          layout[i + text.size()] >= 'a' && layout[i + text.size()] <= 'z' &&
          !StartsWith(layout, i, "January") && !StartsWith(layout, i, "Monday")) {
        continue;
      }
      return {layout.substr(0, i), std, 0, layout.substr(i, text.size()),
              layout.substr(i + text.size())};
    }
    const char c = layout[i];
    // A separator followed by a run of one digit, 0 or 9, is a fraction only if no other digit
    // follows the run. ".000" is a three-digit fraction, while in ".01" the dot is literal and
    // "01" is read as a month.
    if ((c == '.' || c == ',') && i + 1 < layout.size() &&
        (layout[i + 1] == '0' || layout[i + 1] == '9')) {
      const char run = layout[i + 1];
      size_t j = i + 1;
      while (j < layout.size() && layout[j] == run) {
        ++j;
      }
      if (j >= layout.size() || layout[j] < '0' || layout[j] > '9') {
        return {layout.substr(0, i), run == '0' ? Std::kFracSecond0 : Std::kFracSecond9,
                static_cast<int>(j - i - 1), layout.substr(i, j - i), layout.substr(j)};
      }
    }
  }
  // No element is left, so the whole layout is literal text that the value must still match.
  return {layout, Std::kNone, 0, {}, {}};
}

// Tests the bound first, so callers may probe past the end of the text.
bool IsDigitAt(std::string_view s, size_t i) { return i < s.size() && s[i] >= '0' && s[i] <= '9'; }

// One or two digits (exactly two when fixed).
std::optional<int> GetNum(std::string_view& s, bool fixed) {
  // Consumes what it reads and leaves s untouched on failure. "7:" gives 7, or nothing when fixed;
  // "123" gives 12 and leaves "3".
  if (!IsDigitAt(s, 0)) {
    return std::nullopt;
  }
  if (!IsDigitAt(s, 1)) {
    if (fixed) {
      return std::nullopt;
    }
    const int v = s[0] - '0';
    s.remove_prefix(1);
    return v;
  }
  const int v = (s[0] - '0') * 10 + (s[1] - '0');
  s.remove_prefix(2);
  return v;
}

// Reads up to three digits, or exactly three when fixed. As with GetNum, s moves forward only on
// success.
std::optional<int> GetNum3(std::string_view& s, bool fixed) {
  int v = 0;
  size_t i = 0;
  for (; i < 3 && IsDigitAt(s, i); ++i) {
    v = v * 10 + (s[i] - '0');
  }
  if (i == 0 || (fixed && i != 3)) {
    return std::nullopt;
  }
  s.remove_prefix(i);
  return v;
}

// Returns the position of the first name that begins s, ignoring case, and removes just that name.
// Callers turn the position into a month number, so the order of the names matters.
std::optional<int> Lookup(std::string_view& s, std::initializer_list<std::string_view> names) {
  int index = 0;
  for (const std::string_view name : names) {
    if (s.size() >= name.size()) {
      bool equal = true;
      for (size_t i = 0; i < name.size(); ++i) {
        // The cast is needed because tolower is undefined for negative char values, which
        // non-ASCII bytes can be.
        if (std::tolower(static_cast<unsigned char>(s[i])) !=
            std::tolower(static_cast<unsigned char>(name[i]))) {
          equal = false;
          break;
        }
      }
      if (equal) {
        s.remove_prefix(name.size());
        return index;
      }
    }
    ++index;
  }
  return std::nullopt;
}

// Matches literal layout text; a blank in the layout matches any run of blanks.
bool Skip(std::string_view& value, std::string_view prefix) {
  // On a mismatch, value has already lost the part that matched, so the caller's error quotes the
  // text from the point of failure.
  while (!prefix.empty()) {
    if (prefix[0] == ' ') {
      // A blank in the layout is satisfied by the end of the value, but not by another character.
      if (!value.empty() && value[0] != ' ') {
        return false;
      }
      while (!prefix.empty() && prefix[0] == ' ') {
        prefix.remove_prefix(1);
      }
      // Also takes surplus blanks: for the layout "Jan _2", the text "Oct  5" loses both blanks
      // here and the day element sees only "5".
      while (!value.empty() && value[0] == ' ') {
        value.remove_prefix(1);
      }
      continue;
    }
    if (value.empty() || value[0] != prefix[0]) {
      return false;
    }
    value.remove_prefix(1);
    prefix.remove_prefix(1);
  }
  return true;
}

// Reads the digits as a decimal fraction of a second: "5" is 500000000 and "000250" is 250000.
// Digits after the ninth are dropped without rounding, which keeps the result below one second and
// within 32 bits. Callers pass digits only.
int32_t Nanoseconds(std::string_view digits) {
  int32_t ns = 0;
  int scale = 0;
  for (const char c : digits) {
    if (scale == 9) {
      break;
    }
    ns = ns * 10 + (c - '0');
    ++scale;
  }
  for (; scale < 9; ++scale) {
    ns *= 10;
  }
  return ns;
}

// Zone abbreviations: three to five upper-case letters, or "ChST" and "MeST".
size_t ZoneNameLength(std::string_view s) {
  // Checked first because the count of capitals below would stop at the lower-case letter and
  // reject both names.
  if (s.starts_with("ChST") || s.starts_with("MeST")) {
    return 4;
  }
  size_t n = 0;
  while (n < s.size() && s[n] >= 'A' && s[n] <= 'Z') {
    ++n;
  }
  // A longer run of capitals is refused as a whole instead of being cut to five letters.
  return n >= 3 && n <= 5 ? n : 0;
}

// Used when text does not fit the layout: rest is the unread part of the value and element is the
// layout piece it was held against.
Error CannotParse(std::string_view layout, std::string_view value, std::string_view rest,
                  std::string_view element) {
  return Error(fmt::format("parsing time {} as {}: cannot parse {} as {}", QuoteString(value),
                           QuoteString(layout), QuoteString(rest), QuoteString(element)));
}

// Used when the text was readable but its meaning is not acceptable, such as month 13; the layout
// is left out of the message.
Error Reason(std::string_view value, std::string_view reason) {
  return Error(fmt::format("parsing time {}: {}", QuoteString(value), reason));
}

}  // namespace

// A local offset is looked up for the current seconds each time, so it can change when AddDuration
// moves the time across a summer-time switch.
int32_t ZonedTime::Offset() const {
  switch (zone) {
    case Zone::kUTC:
      return 0;
    case Zone::kFixed:
      return offset;
    case Zone::kLocal:
      return LocalZone(seconds).first;
  }
  return 0;
}

// Keeps the instant and changes only how it is shown: 02:00+02:00 becomes 00:00Z.
ZonedTime ZonedTime::InUTC() const {
  ZonedTime t = *this;
  t.zone = Zone::kUTC;
  t.offset = 0;
  t.name.clear();
  return t;
}

// Starts from the UTC form so that no fixed offset or name is carried over into the local zone.
ZonedTime ZonedTime::InLocal() const {
  ZonedTime t = InUTC();
  t.zone = Zone::kLocal;
  return t;
}

namespace {

// strict_hour: the hour takes exactly two digits, as RFC 3339 text has it.
Result<ZonedTime> ParseTimeIn(std::string_view layout, std::string_view value, bool strict_hour) {
  // Both arguments are consumed below, while error messages quote them in full.
  const std::string_view full_layout = layout;
  const std::string_view full_value = value;
  int64_t year = 0;
  // -1 marks a date part that was not read. This lets a day of the year be checked against the
  // month and day only where they were given, and lets the others default to 1.
  int month = -1, day = -1, yday = -1, hour = 0, minute = 0, second = 0;
  int32_t nanos = 0;
  bool pm = false, am = false, utc = false;
  std::optional<int32_t> zone_offset;
  std::string zone_name;
  while (true) {
    const Chunk chunk = NextChunk(layout);
    // Also runs for the literal text after the last element; anything in the value beyond that is
    // reported as extra text.
    if (!Skip(value, chunk.prefix)) {
      return Fail(CannotParse(full_layout, full_value, value, chunk.prefix));
    }
    if (chunk.std == Std::kNone) {
      if (!value.empty()) {
        return Fail(Reason(full_value, "extra text: " + QuoteString(value)));
      }
      break;
    }
    // Advanced before the switch because the seconds case looks ahead at the next element.
    layout = chunk.suffix;
    // Marks where the element began, since a case may consume part of the value before it fails.
    const std::string_view hold = value;
    bool bad = false;
    std::string_view range;
    // Sets bad and yields 0 on failure, so range checks must test bad first or they would report
    // the 0 as a wrong value.
    const auto num = [&](bool fixed) {
      auto v = GetNum(value, fixed);
      bad = !v;
      return v.value_or(0);
    };
    switch (chunk.std) {
      case Std::kYear: {
        if (value.size() < 2 || !IsDigitAt(value, 0) || !IsDigitAt(value, 1)) {
          bad = true;
          break;
        }
        const int y = (value[0] - '0') * 10 + (value[1] - '0');
        value.remove_prefix(2);
        // Two-digit years 69 to 99 fall in the 1900s and 00 to 68 in the 2000s: 69 is 1969 and 68
        // is 2068.
        year = y >= 69 ? 1900 + y : 2000 + y;
        break;
      }
      case Std::kLongYear:
        if (value.size() < 4 || !IsDigitAt(value, 0) || !IsDigitAt(value, 1) ||
            !IsDigitAt(value, 2) || !IsDigitAt(value, 3)) {
          bad = true;
          break;
        }
        // stoll cannot throw here, as four digits have just been confirmed.
        year = std::stoll(std::string(value.substr(0, 4)));
        value.remove_prefix(4);
        break;
      case Std::kMonth:
      case Std::kLongMonth: {
        auto m =
            chunk.std == Std::kMonth
                ? Lookup(value, {"Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep",
                                 "Oct", "Nov", "Dec"})
                : Lookup(value, {"January", "February", "March", "April", "May", "June", "July",
                                 "August", "September", "October", "November", "December"});
        bad = !m;
        month = m.value_or(0) + 1;
        break;
      }
      case Std::kNumMonth:
      case Std::kZeroMonth:
        month = num(chunk.std == Std::kZeroMonth);
        if (!bad && (month <= 0 || month > 12)) {
          range = "month";
        }
        break;
      case Std::kWeekDay:
        // The weekday is read and dropped; it is not compared with the date.
        bad = !Lookup(value, {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"});
        break;
      case Std::kLongWeekDay:
        bad = !Lookup(
            value, {"Sunday", "Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday"});
        break;
      case Std::kDay:
      case Std::kUnderDay:
      case Std::kZeroDay:
        if (chunk.std == Std::kUnderDay && !value.empty() && value[0] == ' ') {
          value.remove_prefix(1);
        }
        // The day's range is checked after the loop, because the limit depends on a month and year
        // that may come later in the layout.
        day = num(chunk.std == Std::kZeroDay);
        break;
      case Std::kUnderYearDay:
      case Std::kZeroYearDay: {
        for (int i = 0; i < 2 && chunk.std == Std::kUnderYearDay; ++i) {
          if (!value.empty() && value[0] == ' ') {
            value.remove_prefix(1);
          }
        }
        auto v = GetNum3(value, chunk.std == Std::kZeroYearDay);
        bad = !v;
        yday = v.value_or(0);
        // Allows 366 for now; the exact limit waits until the year is known.
        if (!bad && (yday < 1 || yday > 366)) {
          range = "day-of-year";
        }
        break;
      }
      case Std::kHour:
        // Strict reading rejects "1:00:00Z", which the same layout accepts through ParseTime.
        hour = num(strict_hour);
        if (!bad && hour >= 24) {
          range = "hour";
        }
        break;
      case Std::kHour12:
      case Std::kZeroHour12:
        hour = num(chunk.std == Std::kZeroHour12);
        if (!bad && hour > 12) {
          range = "hour";
        }
        break;
      case Std::kMinute:
      case Std::kZeroMinute:
        minute = num(chunk.std == Std::kZeroMinute);
        if (!bad && minute >= 60) {
          range = "minute";
        }
        break;
      case Std::kSecond:
      case Std::kZeroSecond: {
        second = num(chunk.std == Std::kZeroSecond);
        if (bad) {
          break;
        }
        if (second >= 60) {
          range = "second";
          break;
        }
        // A fraction right after the seconds, unless the layout reads it next.
        if (value.size() >= 2 && (value[0] == '.' || value[0] == ',') && IsDigitAt(value, 1)) {
          // If the layout itself has a fraction next, the digits are left for that element.
          // Otherwise they are taken here, so "00:00:01.5Z" can be read by a layout that mentions
          // no fraction.
          const Std next = NextChunk(layout).std;
          if (next == Std::kFracSecond0 || next == Std::kFracSecond9) {
            break;
          }
          size_t n = 1;
          while (IsDigitAt(value, n)) {
            ++n;
          }
          nanos = Nanoseconds(value.substr(1, n - 1));
          value.remove_prefix(n);
        }
        break;
      }
      case Std::kPM:
      case Std::kpm: {
        if (value.size() < 2) {
          bad = true;
          break;
        }
        const std::string_view p = value.substr(0, 2);
        const bool upper = chunk.std == Std::kPM;
        // The marker must have the same case as the layout's, unlike month and weekday names.
        if (p == (upper ? "PM" : "pm")) {
          pm = true;
        } else if (p == (upper ? "AM" : "am")) {
          am = true;
        } else {
          bad = true;
          break;
        }
        value.remove_prefix(2);
        break;
      }
      case Std::kISO8601TZ:
      case Std::kISO8601SecondsTZ:
      case Std::kISO8601ShortTZ:
      case Std::kISO8601ColonTZ:
      case Std::kISO8601ColonSecondsTZ:
      case Std::kNumTZ:
      case Std::kNumSecondsTz:
      case Std::kNumShortTZ:
      case Std::kNumColonTZ:
      case Std::kNumColonSecondsTZ: {
        const bool iso = chunk.std >= Std::kISO8601TZ && chunk.std <= Std::kISO8601ColonSecondsTZ;
        // Only the elements starting with Z accept the letter; "-07:00" always needs a signed
        // number.
        if (iso && !value.empty() && value[0] == 'Z') {
          value.remove_prefix(1);
          utc = true;
          break;
        }
        // The shape after the sign: hh, hhmm, hh:mm, hhmmss or hh:mm:ss.
        const std::string_view shape = chunk.element.substr(1);
        const bool colon = shape.find(':') != std::string_view::npos;
        const size_t fields = shape == "07" ? 1 : (shape.size() >= 6 ? 3 : 2);
        // Counts the sign, two digits per field and the colons between fields: "Z07:00" needs 1 +
        // 4 + 1 = 6 characters and "-070000" needs 7. The length test that follows makes the
        // indexing in the loop valid.
        const size_t width = 1 + fields * 2 + (colon ? fields - 1 : 0);
        if (value.size() < width || (value[0] != '+' && value[0] != '-')) {
          bad = true;
          break;
        }
        int parts[3] = {0, 0, 0};
        size_t at = 1;
        for (size_t f = 0; f < fields && !bad; ++f) {
          if (f > 0 && colon) {
            bad = value[at] != ':';
            ++at;
          }
          if (!IsDigitAt(value, at) || !IsDigitAt(value, at + 1)) {
            bad = true;
            break;
          }
          parts[f] = (value[at] - '0') * 10 + (value[at + 1] - '0');
          at += 2;
        }
        if (bad) {
          break;
        }
        if (parts[0] > 24) {
          range = "time zone offset hour";
        } else if (parts[1] > 60) {
          range = "time zone offset minute";
        } else if (parts[2] > 60) {
          range = "time zone offset second";
        }
        // The offset is in seconds east of UTC: +05:30 gives (5 * 60 + 30) * 60 = 19800.
        const int32_t off = (parts[0] * 60 + parts[1]) * 60 + parts[2];
        zone_offset = value[0] == '-' ? -off : off;
        value.remove_prefix(width);
        break;
      }
      case Std::kTZ: {
        // Handled before other names so that it means real UTC and is never looked up in the local
        // zone.
        if (value.starts_with("UTC")) {
          value.remove_prefix(3);
          utc = true;
          break;
        }
        const size_t n = ZoneNameLength(value);
        if (n == 0) {
          bad = true;
          break;
        }
        zone_name = value.substr(0, n);
        value.remove_prefix(n);
        break;
      }
      case Std::kFracSecond0: {
        // Zeros in the layout demand exactly that many digits after the separator.
        const size_t n = 1 + static_cast<size_t>(chunk.digits);
        if (value.size() < n || (value[0] != '.' && value[0] != ',')) {
          bad = true;
          break;
        }
        for (size_t i = 1; i < n; ++i) {
          bad = bad || !IsDigitAt(value, i);
        }
        if (!bad) {
          nanos = Nanoseconds(value.substr(1, n - 1));
          value.remove_prefix(n);
        }
        break;
      }
      case Std::kFracSecond9: {
        // Nines make the fraction optional: if it is absent, nothing is consumed and no error is
        // raised.
        if (value.size() < 2 || (value[0] != '.' && value[0] != ',') || !IsDigitAt(value, 1)) {
          break;
        }
        size_t n = 1;
        while (IsDigitAt(value, n)) {
          ++n;
        }
        nanos = Nanoseconds(value.substr(1, n - 1));
        value.remove_prefix(n);
        break;
      }
      case Std::kNone:
        break;
    }
    // Tested before bad so that a readable but impossible number gets the range message.
    if (!range.empty()) {
      return Fail(Reason(full_value, std::string(range) + " out of range"));
    }
    if (bad) {
      return Fail(CannotParse(full_layout, full_value, hold, chunk.element));
    }
  }
  // Done after the loop because the marker may stand before or after the hour. 8 PM becomes 20, 12
  // PM stays 12 and 12 AM becomes 0.
  if (pm && hour < 12) {
    hour += 12;
  } else if (am && hour == 12) {
    hour = 0;
  }
  if (yday >= 0) {
    if (yday > (IsLeap(year) ? 366 : 365)) {
      return Fail(Reason(full_value, "day-of-year out of range"));
    }
    int m = 1;
    int d = yday;
    // Takes off whole months until the rest fits: day 278 of 2023 loses 273 days for January to
    // September and leaves October 5. The check above ensures that this ends by December.
    while (d > DaysIn(m, year)) {
      d -= DaysIn(m, year);
      ++m;
    }
    // A month or day that was also given must agree with the day of the year.
    if ((month >= 0 && month != m) || (day >= 0 && day != d)) {
      return Fail(Reason(full_value, "day-of-year does not match month"));
    }
    month = m;
    day = d;
  } else {
    month = month < 0 ? 1 : month;
    day = day < 0 ? 1 : day;
  }
  // Uses the real length of the month, so February 29 passes in 2024 and fails in 2023.
  if (day < 1 || day > DaysIn(month, year)) {
    return Fail(Reason(full_value, "day out of range"));
  }
  ZonedTime t;
  // Treats the clock reading as UTC for now; the branches below subtract the offset once it is
  // known.
  t.seconds = DaysFromCivil(year, month, day) * kSecondsPerDay + hour * 3600 + minute * 60 + second;
  t.nanos = nanos;
  if (utc) {
    return t;
  }
  if (zone_offset) {
    // Must come before the lookup, which expects a true instant and not a clock reading.
    t.seconds -= *zone_offset;
    // An offset equal to the local one makes the time local, so later arithmetic follows summer
    // time; any other offset stays constant.
    if (LocalZone(t.seconds).first == *zone_offset) {
      t.zone = ZonedTime::Zone::kLocal;
    } else {
      t.zone = ZonedTime::Zone::kFixed;
      t.offset = *zone_offset;
    }
    return t;
  }
  if (!zone_name.empty()) {
    // An abbreviation the local zone uses near that date takes the local offset.
    for (const int64_t shift : {0L, 182L * kSecondsPerDay, -182L * kSecondsPerDay}) {
      // Shifting by about half a year finds the name used in the other season. For "12:00 CET" on
      // a July date in central Europe, the date itself gives CEST, the shifted one gives CET, and
      // CET's 3600 seconds are subtracted to reach 11:00Z.
      const auto [offset, abbreviation] = LocalZone(t.seconds + shift);
      if (abbreviation == zone_name) {
        t.seconds -= offset;
        t.zone = ZonedTime::Zone::kLocal;
        return t;
      }
    }
    // An unknown abbreviation says nothing about its offset, so only the name is recorded and the
    // clock reading is not shifted.
    t.zone = ZonedTime::Zone::kFixed;
    t.name = zone_name;
    return t;
  }
  return t;
}

}  // namespace

// Lets an hour element take one digit or two, for layouts supplied by the caller.
Result<ZonedTime> ParseTime(std::string_view layout, std::string_view value) {
  return ParseTimeIn(layout, value, false);
}

// Uses the fixed layout and insists on a two-digit hour; the layout's other elements already
// demand full width.
Result<ZonedTime> ParseRFC3339(std::string_view value) {
  return ParseTimeIn(kRFC3339Layout, value, true);
}

Clock ClockOf(const ZonedTime& t) {
  const int64_t local = t.seconds + t.Offset();
  // Floor division keeps the time of day non-negative: second -1 is day -1 with 86399 seconds,
  // which is 23:59:59 on 1969-12-31.
  const int64_t days = FloorDiv(local, kSecondsPerDay);
  const int64_t secs = local - days * kSecondsPerDay;
  Clock c{};
  CivilFromDays(days, c.year, c.month, c.day);
  c.hour = static_cast<int>(secs / 3600);
  c.minute = static_cast<int>(secs % 3600 / 60);
  c.second = static_cast<int>(secs % 60);
  // Sunday is 0. Day 0 gives 11 % 7 = 4, a Thursday; adding 11 keeps the sum positive for days
  // before 1970, so day -1 gives 3.
  c.weekday = static_cast<int>(((days % 7) + 11) % 7);  // 1970-01-01 was a Thursday
  return c;
}

Result<std::string> FormatRFC3339(const ZonedTime& t) {
  const Clock c = ClockOf(t);
  // The text form has room for four year digits and no sign. The year is the one shown in t's
  // zone, so the offset can decide cases near the limits.
  if (c.year < 0 || c.year > 9999) {
    return Fail(Error("time: year outside of range [0,9999]"));
  }
  // Nanoseconds are left out, so a fraction is lost when a time is printed and read again.
  std::string out = fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}", c.year, c.month, c.day,
                                c.hour, c.minute, c.second);
  const int32_t offset = t.Offset();
  // A zero offset prints as Z whichever kind of zone it comes from.
  if (offset == 0) {
    out += 'Z';
  } else {
    // The sign is removed before dividing: -19800 gives 330 minutes and prints as -05:30. Seconds
    // within an offset are not printed.
    const int32_t minutes = (offset < 0 ? -offset : offset) / 60;
    out += fmt::format("{}{:02}:{:02}", offset < 0 ? '-' : '+', minutes / 60, minutes % 60);
  }
  return out;
}

Result<ZonedTime> AddDuration(const ZonedTime& t, Duration d) {
  const int64_t ns = d.count();
  ZonedTime out = t;
  // The remainder has the sign of the duration, so the sum lies between -1 and 2 seconds and a
  // single carry is enough. Adding -0.5s to a time at .2 gives -0.3s, stored as .7 with one second
  // borrowed.
  int64_t nanos = t.nanos + ns % 1000000000;
  int64_t carry = ns / 1000000000;
  if (nanos < 0) {
    nanos += 1000000000;
    --carry;
  } else if (nanos >= 1000000000) {
    nanos -= 1000000000;
    ++carry;
  }
  // Catches sums beyond 64 bits, where plain signed addition would be undefined.
  if (__builtin_add_overflow(t.seconds, carry, &out.seconds)) {
    return Fail(Error("time: result out of range"));
  }
  out.nanos = static_cast<int32_t>(nanos);
  return out;
}

Duration Sub(const ZonedTime& end, const ZonedTime& start) {
  // Needs 128 bits because the seconds times 1000000000 can exceed 64. Results that do not fit a
  // Duration are held at its limits below, not wrapped round.
  const __int128 ns =
      (static_cast<__int128>(end.seconds) - start.seconds) * 1000000000 + (end.nanos - start.nanos);
  if (ns > std::numeric_limits<int64_t>::max()) {
    return Duration(std::numeric_limits<int64_t>::max());
  }
  if (ns < std::numeric_limits<int64_t>::min()) {
    return Duration(std::numeric_limits<int64_t>::min());
  }
  return Duration(static_cast<int64_t>(ns));
}

// Ignores the zones, so 00:00Z and 02:00+02:00 are equal. Nanoseconds can decide equal seconds
// only because they are kept between 0 and 999999999.
int CompareInstants(const ZonedTime& a, const ZonedTime& b) {
  if (a.seconds != b.seconds) {
    return a.seconds < b.seconds ? -1 : 1;
  }
  return a.nanos < b.nanos ? -1 : (a.nanos > b.nanos ? 1 : 0);
}

ZonedTime Truncate(const ZonedTime& t, Duration d) {
  // A zero or negative step leaves the time as it is, fraction included, and keeps the remainder
  // below from dividing by zero.
  if (d.count() <= 0) {
    return t;
  }
  // Counts from the start of year 1 in UTC, not from 1970 or local midnight, so a 24h step lands
  // on midnight UTC.
  const __int128 since_zero =
      (static_cast<__int128>(t.seconds) + kZeroToUnix) * 1000000000 + t.nanos;
  // The amount past the last multiple: 10:31:45 with a step of 1h leaves 31m45s, and taking that
  // off gives 10:00:00. For times before year 1 the remainder is negative and is raised by one
  // step, so rounding still goes toward the past.
  __int128 rem = since_zero % d.count();
  if (rem < 0) {
    rem += d.count();
  }
  const __int128 truncated = since_zero - rem;
  ZonedTime out = t;
  __int128 secs = truncated / 1000000000;
  __int128 nanos = truncated % 1000000000;
  // Restores the rule that nanoseconds are not negative by borrowing one second.
  if (nanos < 0) {
    nanos += 1000000000;
    --secs;
  }
  out.seconds = static_cast<int64_t>(secs - kZeroToUnix);
  out.nanos = static_cast<int32_t>(nanos);
  return out;
}

ZonedTime Now() {
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(
      std::chrono::system_clock::now().time_since_epoch());
  ZonedTime t;
  // Floor division keeps the nanoseconds non-negative even if the clock is set before 1970.
  t.seconds = FloorDiv(ns.count(), 1000000000);
  t.nanos = static_cast<int32_t>(ns.count() - t.seconds * 1000000000);
  return t;
}

}  // namespace velmora::pkg::engine::jmespath
