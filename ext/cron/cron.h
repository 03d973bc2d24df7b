#pragma once

// Cron schedules: the standard five-field form (with descriptors) that validates schedules, and a
// lenient form with optional seconds and year fields; both compute the next run after a time.
//
// A field is a comma-separated list of items: "*" (or "?"), a value, a range "a-b", each
// optionally followed by "/step"; "a/step" runs from a to the field's maximum. Months and weekdays
// may be given by their three-letter English names in any letter case ("jan", "MON"); weekday 7
// is Sunday like 0. A field is unrestricted when one of its items is "*" or "?" without a step
// other than 1. When both the day of month and the day of week are restricted, a day matches when
// either does; otherwise both must.

#include <bitset>
#include <chrono>
#include <string_view>

#include "platform/base/result.h"

namespace velmora::ext::cron {

// How far Next looks ahead. Every schedule that fires at all fires within 8 years after any time
// except for year-restricted ones, whose year field ends in kMaxYear.
inline constexpr int kSearchYears = 100;
// The range of the year field.
inline constexpr int kMinYear = 1970;
inline constexpr int kMaxYear = 2099;

class Schedule;

// Exactly five fields (minute, hour, day of month, month, day of week), or one of the descriptors
// "@yearly", "@annually", "@monthly", "@weekly", "@daily", "@midnight", "@hourly" or
// "@every <duration>" (any duration text such as "1h30m"; an interval under one second runs
// every second).
Result<Schedule> ParseStandard(std::string_view spec);

// Five fields as above, six (a year field last) or seven (a seconds field first and a year field
// last); fields beyond the seventh are ignored. Descriptors: "@yearly", "@annually", "@monthly",
// "@weekly", "@daily", "@hourly". Fewer than five fields fail with "missing field(s)".
Result<Schedule> ParseLenient(std::string_view spec);

// True for the error of Next when the schedule matches no instant within the search range.
bool IsNoMatch(const Error& err);

class Schedule {
 public:
  // The first whole second strictly after t that the schedule matches, with the calendar read at
  // the given fixed offset from UTC. An interval schedule ("@every") gives t plus the interval,
  // cut to the second. Fails, promptly, when nothing matches within kSearchYears after t (or up
  // to kMaxYear, whichever is later), so that a schedule that never fires ("0 0 30 2 *") ends
  // with an error.
  Result<std::chrono::sys_seconds> Next(std::chrono::system_clock::time_point t,
                                        std::chrono::seconds utcOffset = {}) const;

 private:
  friend class Parser;

  // Bit v - base stands for value v.
  struct Field {
    static constexpr int kSize = kMaxYear - kMinYear + 1;
    std::bitset<kSize> bits;
    int base = 0;
    // One of the field's items is "*" or "?" with no step or a step of 1.
    bool star = false;
    bool Has(int v) const { return v >= base && v - base < kSize && bits[v - base]; }
  };
  bool DayMatches(std::chrono::year_month_day ymd) const;

  Field seconds_;
  Field minutes_;
  Field hours_;
  Field days_;
  Field months_;
  Field weekdays_;
  Field years_;
  std::chrono::seconds every_{0};
};

}  // namespace velmora::ext::cron
