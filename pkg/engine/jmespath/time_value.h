#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/base/duration.h"
#include "platform/base/result.h"

// Times as the time functions read and write them: an instant together with the zone it was
// written in.
namespace velmora::pkg::engine::jmespath {

inline constexpr std::string_view kRFC3339Layout = "2006-01-02T15:04:05Z07:00";

struct ZonedTime {
  enum class Zone { kUTC, kLocal, kFixed };

  int64_t seconds = 0;  // since 1970-01-01T00:00:00Z
  int32_t nanos = 0;    // 0 to 999 999 999
  Zone zone = Zone::kUTC;
  int32_t offset = 0;  // kFixed: seconds east of UTC
  std::string name;    // kFixed: the abbreviation, if any

  // Seconds east of UTC at this instant.
  int32_t Offset() const;
  // The same instant in another zone.
  ZonedTime InUTC() const;
  ZonedTime InLocal() const;
};

// Reads a value by a layout written as the reference time Mon Jan 2 15:04:05 MST 2006 would be.
// Errors read `parsing time "<value>" as "<layout>": cannot parse "<rest>" as "<element>"` or
// `parsing time "<value>": <reason>`.
Result<ZonedTime> ParseTime(std::string_view layout, std::string_view value);

// Reads RFC 3339 text: the RFC 3339 layout with every numeric field at its full width (a layout's
// "15" alone would take a one-digit hour). Errors as for ParseTime with that layout.
Result<ZonedTime> ParseRFC3339(std::string_view value);

// RFC 3339 text on the zone's clock, without the fraction of the second; "Z" for a zero offset.
// Years outside 0 to 9999 cannot be written.
Result<std::string> FormatRFC3339(const ZonedTime& t);

// The time plus the duration; beyond the representable range it fails.
Result<ZonedTime> AddDuration(const ZonedTime& t, Duration d);

// end - start, held to the duration range.
Duration Sub(const ZonedTime& end, const ZonedTime& start);

// Negative, zero or positive as a is before, at or after b.
int CompareInstants(const ZonedTime& a, const ZonedTime& b);

// The instant brought down to a multiple of d counted from 0001-01-01T00:00:00Z; d <= 0 leaves
// it unchanged.
ZonedTime Truncate(const ZonedTime& t, Duration d);

// The clock reading of the time in its zone.
struct Clock {
  int64_t year;
  int month, day, hour, minute, second, weekday;  // weekday 0 = Sunday
};
Clock ClockOf(const ZonedTime& t);

ZonedTime Now();

}  // namespace velmora::pkg::engine::jmespath
