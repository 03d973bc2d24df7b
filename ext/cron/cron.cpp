/*
 * Turns cron text into bit sets of permitted values and walks the calendar to the next time they
 * accept. Both parse functions decide which fields are present and then meet in Parser::Fields,
 * which fills one set per field; an interval schedule bypasses this and keeps only its length. A
 * bad field's error gains context on the way back up, so the final message names the schedule, the
 * field and the offending piece. Next only reads the finished sets, testing them from the year
 * down to the second.
 */
#include "ext/cron/cron.h"

#include <fmt/core.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <charconv>
#include <span>
#include <string>
#include <vector>

#include "platform/base/duration.h"

namespace velmora::ext::cron {
namespace {

using namespace std::chrono;

// IsNoMatch recognizes the error by this exact text, so no other error may use the same message.
constexpr std::string_view kNoMatch = "the schedule matches no time within the search range";

// min doubles as the base of the field's bit set: value v is stored at bit v - min. max bounds
// what may be written, last bounds what "*" expands to.
struct FieldSpec {
  std::string_view name;
  int min;
  int max;
  // The end of "*" and of "a/step"; below max only for the day of week, where max is the second
  // name of Sunday.
  int last;
  // Three-letter names for min, min + 1, ...; empty when the field has none.
  std::span<const std::string_view> names;
};

constexpr std::array<std::string_view, 12> kMonthNames = {"jan", "feb", "mar", "apr", "may", "jun",
                                                          "jul", "aug", "sep", "oct", "nov", "dec"};
constexpr std::array<std::string_view, 7> kWeekdayNames = {"sun", "mon", "tue", "wed",
                                                           "thu", "fri", "sat"};

constexpr FieldSpec kSecond{"second", 0, 59, 59, {}};
constexpr FieldSpec kMinute{"minute", 0, 59, 59, {}};
constexpr FieldSpec kHour{"hour", 0, 23, 23, {}};
constexpr FieldSpec kDay{"day-of-month", 1, 31, 31, {}};
constexpr FieldSpec kMonth{"month", 1, 12, 12, kMonthNames};
// 7 is read as Sunday and folded onto 0 after parsing.
constexpr FieldSpec kWeekday{"day-of-week", 0, 7, 6, kWeekdayNames};
constexpr FieldSpec kYear{"year", kMinYear, kMaxYear, kMaxYear, {}};

struct Descriptor {
  std::string_view name;
  std::string_view fields;
  // False keeps the name out of ParseLenient; ParseStandard accepts the entry either way.
  bool lenient;
};

constexpr std::array<Descriptor, 7> kDescriptors = {{
    {"@yearly", "0 0 1 1 *", true},
    {"@annually", "0 0 1 1 *", true},
    {"@monthly", "0 0 1 * *", true},
    {"@weekly", "0 0 * * 0", true},
    {"@daily", "0 0 * * *", true},
    {"@midnight", "0 0 * * *", false},
    {"@hourly", "0 * * * *", true},
}};

// A run of whitespace is one separator, and blanks at either end add no field. The results are
// views into spec, so its text must outlive them.
std::vector<std::string_view> SplitFields(std::string_view spec) {
  std::vector<std::string_view> fields;
  size_t i = 0;
  while (i < spec.size()) {
    // The cast is needed because isspace is undefined for a negative char, which a non-ASCII byte
    // can be.
    while (i < spec.size() && std::isspace(static_cast<unsigned char>(spec[i]))) {
      ++i;
    }
    const size_t start = i;
    while (i < spec.size() && !std::isspace(static_cast<unsigned char>(spec[i]))) {
      ++i;
    }
    if (i > start) {
      fields.push_back(spec.substr(start, i - start));
    }
  }
  return fields;
}

// Keeps empty parts, unlike SplitFields: "1,,2" gives "1", "" and "2", and Value then rejects the
// empty one.
std::vector<std::string_view> Split(std::string_view text, char sep) {
  std::vector<std::string_view> parts;
  size_t start = 0;
  while (true) {
    const size_t end = text.find(sep, start);
    parts.push_back(text.substr(start, end == std::string_view::npos ? end : end - start));
    if (end == std::string_view::npos) {
      return parts;
    }
    start = end + 1;
  }
}

bool EqualFold(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) ==
                  std::tolower(static_cast<unsigned char>(y));
         });
}

}  // namespace

// Builds schedules; a friend of Schedule so that the fields stay private.
class Parser {
 public:
  // fields is read by position, so callers first make sure it has five entries plus one each for
  // withSeconds and withYear; entries beyond those are not read. spec serves only the error text,
  // which lets a descriptor be reported by its own name instead of its expansion.
  static Result<Schedule> Fields(std::string_view spec, const std::vector<std::string_view>& fields,
                                 bool withSeconds, bool withYear) {
    Schedule s;
    // The fields in the order they are written.
    std::vector<std::pair<const FieldSpec*, Schedule::Field*>> order;
    if (withSeconds) {
      order.emplace_back(&kSecond, &s.seconds_);
    } else {
      // Without a seconds field the schedule fires once per matching minute, at second 0.
      s.seconds_ = Only(kSecond, 0);
    }
    order.insert(order.end(), {{&kMinute, &s.minutes_},
                               {&kHour, &s.hours_},
                               {&kDay, &s.days_},
                               {&kMonth, &s.months_},
                               {&kWeekday, &s.weekdays_}});
    if (withYear) {
      order.emplace_back(&kYear, &s.years_);
    } else {
      // The star set by All matters more than the bits: it makes Next skip the year test, so the
      // schedule keeps firing after kMaxYear.
      s.years_ = All(kYear);
    }
    for (size_t i = 0; i < order.size(); ++i) {
      Result<Schedule::Field> field = ParseField(fields[i], *order[i].first);
      if (!field) {
        return Fail(
            Error(fmt::format("invalid schedule \"{}\": {}", spec, field.error().message())));
      }
      *order[i].second = *field;
    }
    // DayMatches looks weekdays up as 0 to 6, so a bit left at 7 would never be found. "5-7" sets
    // 5, 6 and 7 and ends up as 5, 6 and 0.
    if (s.weekdays_.bits[7]) {
      s.weekdays_.bits[0] = true;
      s.weekdays_.bits[7] = false;
    }
    return s;
  }

  static Result<Schedule> Every(std::string_view spec, std::string_view text) {
    Result<Duration> d = ParseDuration(text);
    if (!d) {
      return Fail(Error(fmt::format("invalid schedule \"{}\": {}", spec, d.error().message())));
    }
    // Runs are whole seconds apart: a shorter interval (zero or negative too) runs every second.
    Schedule s;
    // The cast cuts toward zero: 1500ms becomes 1s, and 500ms becomes 0s, which the maximum lifts
    // to 1s. The result is always positive, which is how Next tells an interval from a calendar
    // schedule.
    s.every_ = std::max(duration_cast<seconds>(*d), seconds(1));
    return s;
  }

 private:
  static Schedule::Field Only(const FieldSpec& spec, int value) {
    Schedule::Field f;
    f.base = spec.min;
    f.bits[value - spec.min] = true;
    return f;
  }

  static Schedule::Field All(const FieldSpec& spec) {
    Schedule::Field f;
    f.base = spec.min;
    f.star = true;
    for (int v = spec.min; v <= spec.last; ++v) {
      f.bits[v - spec.min] = true;
    }
    return f;
  }

  // Names are tried before numbers, and a name's position gives its value: "mar" has index 2 in a
  // field that starts at 1, hence 3.
  static Result<int> Value(std::string_view text, const FieldSpec& spec) {
    for (size_t i = 0; i < spec.names.size(); ++i) {
      if (EqualFold(text, spec.names[i])) {
        return spec.min + static_cast<int>(i);
      }
    }
    int v = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
    // The whole text must be consumed, so "5x" fails, as does a number too large for int.
    if (text.empty() || ec != std::errc() || end != text.data() + text.size()) {
      return Fail(Error(fmt::format("\"{}\" is not a number", text)));
    }
    if (v < spec.min || v > spec.max) {
      return Fail(Error(fmt::format("{} is out of range [{}, {}]", v, spec.min, spec.max)));
    }
    return v;
  }

  // One item of a list: "*", "a", "a-b", each with an optional "/step"; "a/step" runs to max.
  static Error Item(std::string_view item, const FieldSpec& spec, Schedule::Field& out) {
    std::string_view range = item;
    int step = 1;
    bool stepped = false;
    if (const size_t slash = item.find('/'); slash != std::string_view::npos) {
      range = item.substr(0, slash);
      const std::string_view stepText = item.substr(slash + 1);
      const auto [end, ec] =
          std::from_chars(stepText.data(), stepText.data() + stepText.size(), step);
      if (stepText.empty() || ec != std::errc() || end != stepText.data() + stepText.size() ||
          step <= 0) {
        return Error(fmt::format("step \"{}\" is not a positive number", stepText));
      }
      // Separates "5", which is one value, from "5/1", which runs from 5 to the end of the field.
      stepped = true;
    }
    int low = spec.min;
    // Using last instead of max keeps "*" on weekdays to 0 through 6, without the second Sunday.
    int high = spec.last;
    if (const size_t dash = range.find('-'); dash != std::string_view::npos) {
      Result<int> a = Value(range.substr(0, dash), spec);
      if (!a) {
        return a.error();
      }
      Result<int> b = Value(range.substr(dash + 1), spec);
      if (!b) {
        return b.error();
      }
      // Ranges do not wrap: "sat-sun" reads as 6 to 0 and fails, while "6-7" covers the same two
      // days.
      if (*a > *b) {
        return Error(fmt::format("range start {} is beyond its end {}", *a, *b));
      }
      low = *a;
      high = *b;
    } else if (range != "*" && range != "?") {
      Result<int> a = Value(range, spec);
      if (!a) {
        return a.error();
      }
      low = *a;
      // For weekdays "1/2" gives 1, 3 and 5, since last is 6. The maximum matters for "7/2", where
      // the start lies beyond last: it still sets 7, Sunday.
      high = stepped ? std::max(*a, spec.last) : *a;
    }
    // Bits are added to those of earlier items, so a list is the union of its items. "5-10/2" adds
    // 5, 7 and 9.
    for (int v = low; v <= high; v += step) {
      out.bits[v - spec.min] = true;
    }
    // Only an item that covers the whole range leaves the field unrestricted: "*/2" restricts,
    // "FRI,*" does not.
    if ((range == "*" || range == "?") && step == 1) {
      // The spelling decides: "1-31" sets every day but leaves star false, which changes how
      // DayMatches combines the two day fields.
      out.star = true;
    }
    return {};
  }

  static Result<Schedule::Field> ParseField(std::string_view text, const FieldSpec& spec) {
    Schedule::Field f;
    f.base = spec.min;
    for (std::string_view item : Split(text, ',')) {
      if (Error err = Item(item, spec, f)) {
        return Fail(Error(fmt::format("{} field \"{}\": {}", spec.name, text, err.message())));
      }
    }
    return f;
  }
};

namespace {

// Names must match exactly, including letter case. The expansion goes through the same field
// parser as written schedules.
Result<Schedule> ParseDescriptor(std::string_view spec, bool lenient) {
  for (const auto& d : kDescriptors) {
    if (spec == d.name && (d.lenient || !lenient)) {
      return Parser::Fields(spec, SplitFields(d.fields), false, false);
    }
  }
  if (!lenient && spec.starts_with("@every ")) {
    // Drops the seven characters of "@every ", including the space that the test above requires.
    return Parser::Every(spec, spec.substr(7));
  }
  return Fail(Error(fmt::format("invalid schedule \"{}\": unknown descriptor", spec)));
}

}  // namespace

Result<Schedule> ParseStandard(std::string_view spec) {
  if (spec.starts_with('@')) {
    return ParseDescriptor(spec, false);
  }
  const std::vector<std::string_view> fields = SplitFields(spec);
  if (fields.size() != 5) {
    return Fail(Error(fmt::format("invalid schedule \"{}\": expected exactly 5 fields, found {}",
                                  spec, fields.size())));
  }
  return Parser::Fields(spec, fields, false, false);
}

Result<Schedule> ParseLenient(std::string_view spec) {
  if (spec.starts_with('@')) {
    return ParseDescriptor(spec, true);
  }
  const std::vector<std::string_view> fields = SplitFields(spec);
  switch (fields.size()) {
    case 0:
    case 1:
    case 2:
    case 3:
    case 4:
      return Fail(Error("missing field(s)"));
    case 5:
      return Parser::Fields(spec, fields, false, false);
    case 6:
      return Parser::Fields(spec, fields, false, true);
    default:
      // Seven or more fields: Fields reads the first seven and leaves the rest.
      return Parser::Fields(spec, fields, true, true);
  }
}

bool IsNoMatch(const Error& err) {
  return AnyError(err, [](const Error& e) { return e.message() == kNoMatch; });
}

bool Schedule::DayMatches(year_month_day ymd) const {
  const bool dom = days_.Has(static_cast<int>(static_cast<unsigned>(ymd.day())));
  const bool dow = weekdays_.Has(static_cast<int>(weekday(sys_days(ymd)).c_encoding()));
  // A starred field has all its bits set, so requiring both leaves the decision to the other
  // field.
  if (days_.star || weekdays_.star) {
    return dom && dow;
  }
  return dom || dow;
}

Result<sys_seconds> Schedule::Next(system_clock::time_point t, seconds utcOffset) const {
  // Rounds down, also for times before 1970, so a fraction of a second never skips a run.
  const sys_seconds after = floor<seconds>(t);
  if (every_ > seconds(0)) {
    return after + every_;
  }
  // The search walks the calendar at the offset, skipping whole years, months, days, hours and
  // minutes that cannot match, so it takes at most a few hundred steps per year searched.
  sys_seconds local = after + utcOffset + seconds(1);
  const int firstYear = static_cast<int>(year_month_day(floor<days>(local)).year());
  const int lastYear = std::max(firstYear + kSearchYears, kMaxYear);
  // Each miss moves local forward to the start of the next candidate unit and starts over from the
  // year, because the move may have crossed into a new day, month or year. Nothing that could
  // match is jumped over, so the first time to pass every test is the earliest.
  while (true) {
    const sys_days today = floor<days>(local);
    const year_month_day ymd(today);
    const int y = static_cast<int>(ymd.year());
    if (y > lastYear) {
      return Fail(Error(std::string(kNoMatch)));
    }
    // "*" (or no year field) is every year, also beyond the field's range.
    if (!years_.star && !years_.Has(y)) {
      local = sys_days(year_month_day(ymd.year() + years(1), January, day(1)));
      continue;
    }
    if (!months_.Has(static_cast<int>(static_cast<unsigned>(ymd.month())))) {
      // Month arithmetic carries the year: December plus one month is January of the next year.
      const year_month next = year_month(ymd.year(), ymd.month()) + months(1);
      local = sys_days(next / 1);
      continue;
    }
    if (!DayMatches(ymd)) {
      local = today + days(1);
      continue;
    }
    const hh_mm_ss<seconds> clock(local - today);
    if (!hours_.Has(static_cast<int>(clock.hours().count()))) {
      // Drops the minutes and seconds, so the next hour is tried from its start; after hour 23
      // this is the next midnight.
      local = today + clock.hours() + hours(1);
      continue;
    }
    if (!minutes_.Has(static_cast<int>(clock.minutes().count()))) {
      local = today + clock.hours() + clock.minutes() + minutes(1);
      continue;
    }
    if (!seconds_.Has(static_cast<int>(clock.seconds().count()))) {
      // Seconds are tried one by one, at most until the minute rolls over and is tested again.
      local += seconds(1);
      continue;
    }
    return local - utcOffset;
  }
}

}  // namespace velmora::ext::cron
