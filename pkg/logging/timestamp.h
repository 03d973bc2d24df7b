#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace velmora::pkg::logging {

// A wall-clock second broken down in some time zone.
struct LocalTime {
  int year = 1970;
  int month = 1;  // 1..12
  int day = 1;    // 1..31
  int hour = 0;
  int minute = 0;
  int second = 0;
  int weekday = 4;  // 0 = Sunday
  int offset_seconds = 0;
  std::string abbreviation;  // "UTC", "CET"; empty when the zone has none
};

// Turns a count of Unix seconds into the local wall-clock time of one zone.
using ZoneFunc = std::function<LocalTime(int64_t unix_seconds)>;

// The process's own zone (TZ, /etc/localtime).
LocalTime ProcessLocalTime(int64_t unix_seconds);
// A zone with a constant offset east of UTC and a fixed abbreviation.
ZoneFunc FixedZone(int offset_seconds, std::string abbreviation);

// Console timestamp layouts, chosen by keyword.
enum class TimestampLayout { kRFC3339, kRFC3339Nano, kMillis, kNanos, kEpoch };

// Keywords compare exactly; anything unknown (upper case, empty) is the RFC 3339 layout.
TimestampLayout ResolveTimestampFormat(std::string_view keyword);

// "2006-01-02T15:04:05Z" or "2006-01-02T15:04:05+01:00".
void AppendRFC3339(std::string& out, const LocalTime& t);
// Times are recorded to the whole second, so the sub-second parts of the layouts are zero.
void AppendTimestamp(std::string& out, const LocalTime& t, TimestampLayout layout);
// "2006/01/02 15:04:05" (the prefix of standard line loggers).
void AppendDateTime(std::string& out, const LocalTime& t);

}  // namespace velmora::pkg::logging
