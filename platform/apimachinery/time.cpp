/*
 * Converts between RFC 3339 text and a count of Unix seconds with nanoseconds and an offset. Parse
 * reads the date and clock by fixed position, then the optional fraction and the zone, and passes
 * the UTC result through FromUnix and In. Format works from seconds and nanoseconds alone, so the
 * offset never reaches the text. ClockTime checks the range before it calls TimePoint and uses
 * Format for its error message.
 */
#include "platform/apimachinery/time.h"

#include <fmt/core.h>

#include <cctype>
#include <string>

namespace velmora::platform::apimachinery {
namespace {

using namespace std::chrono;

// Reads exactly n digits at text[pos].
bool Digits(std::string_view text, size_t pos, size_t n, int& out) {
  // Parse relies on this as its bounds check. On failure out may hold a partial value.
  if (pos + n > text.size()) {
    return false;
  }
  out = 0;
  for (size_t i = 0; i < n; ++i) {
    const char c = text[pos + i];
    if (c < '0' || c > '9') {
      return false;
    }
    out = out * 10 + (c - '0');
  }
  return true;
}

Error BadTime(std::string_view text) {
  return Error::Format("parsing time \"{}\": not an RFC 3339 time", text);
}

}  // namespace

template <int kDigits>
Result<BasicTime<kDigits>> BasicTime<kDigits>::Parse(std::string_view text) {
  // YYYY-MM-DDTHH:MM:SS[.fraction](Z|+HH:MM|-HH:MM); "T" and "Z" may be lower case.
  int year, month, day, hour, minute, second;
  // The shortest valid text has 20 characters, 19 for date and clock plus Z, so past this check
  // the fixed indexes and text[19] below are in bounds.
  if (!Digits(text, 0, 4, year) || text.size() < 20 || text[4] != '-' ||
      !Digits(text, 5, 2, month) || text[7] != '-' || !Digits(text, 8, 2, day) ||
      (text[10] != 'T' && text[10] != 't') || !Digits(text, 11, 2, hour) || text[13] != ':' ||
      !Digits(text, 14, 2, minute) || text[16] != ':' || !Digits(text, 17, 2, second)) {
    return Fail(BadTime(text));
  }
  size_t pos = 19;
  int32_t nanos = 0;
  if (text[pos] == '.') {
    ++pos;
    const size_t start = pos;
    // The first digit is worth 100000000 ns, so .5 gives 500000000. After nine digits scale is 0,
    // and further digits are accepted but add nothing.
    int32_t scale = 100000000;
    while (pos < text.size() && std::isdigit(static_cast<unsigned char>(text[pos]))) {
      nanos += (text[pos] - '0') * scale;
      scale /= 10;
      ++pos;
    }
    if (pos == start) {
      return Fail(BadTime(text));
    }
  }
  int offset = 0;
  if (pos < text.size() && (text[pos] == 'Z' || text[pos] == 'z')) {
    ++pos;
  } else if (pos < text.size() && (text[pos] == '+' || text[pos] == '-')) {
    int oh, om;
    if (!Digits(text, pos + 1, 2, oh) || pos + 3 >= text.size() || text[pos + 3] != ':' ||
        !Digits(text, pos + 4, 2, om) || oh > 23 || om > 59) {
      return Fail(BadTime(text));
    }
    offset = (oh * 3600 + om * 60) * (text[pos] == '-' ? -1 : 1);
    pos += 6;
  } else {
    return Fail(BadTime(text));
  }
  if (pos != text.size()) {
    return Fail(BadTime(text));
  }
  const year_month_day date{std::chrono::year(year), std::chrono::month(month),
                            std::chrono::day(day)};
  // A second of 60 is refused, so a leap second cannot be read.
  if (!date.ok() || hour > 23 || minute > 59 || second > 59) {
    return Fail(Error::Format("parsing time \"{}\": value out of range", text));
  }
  const int64_t days = sys_days(date).time_since_epoch().count();
  // Local time minus the offset is UTC: 05:04:05+02:00 becomes 03:04:05Z. In then records the
  // offset without moving the instant.
  return FromUnix(days * 86400 + hour * 3600 + minute * 60 + second - offset, nanos)
      .In(std::chrono::seconds(offset));
}

template <int kDigits>
Result<system_clock::time_point> BasicTime<kDigits>::ClockTime() const {
  // One second inside each end, so that the nanoseconds never carry the count over.
  constexpr int64_t kLimit =
      duration_cast<std::chrono::seconds>(system_clock::duration::max()).count() - 1;
  if (seconds_ > kLimit || seconds_ < -kLimit) {
    // Format fails outside years 0..9999; the message then carries the raw second count.
    Result<std::string> text = Format();
    return Fail(Error::Format("time {} is outside the range of the system clock",
                              text.value_or(std::to_string(seconds_) + "s")));
  }
  return TimePoint();
}

template <int kDigits>
Result<std::string> BasicTime<kDigits>::Format() const {
  // Rounds down so that rest stays in 0..86399 before 1970 too: -1 gives day -1 and rest 86399,
  // which is 1969-12-31T23:59:59Z.
  const int64_t days = seconds_ >= 0 ? seconds_ / 86400 : -((-seconds_ + 86399) / 86400);
  const int64_t rest = seconds_ - days * 86400;
  const year_month_day date{sys_days(std::chrono::days(days))};
  const int year = static_cast<int>(date.year());
  if (year < 0 || year > 9999) {
    return Fail(Error("Time.MarshalJSON: year outside of range [0,9999]"));
  }
  std::string out =
      fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}", year, static_cast<unsigned>(date.month()),
                  static_cast<unsigned>(date.day()), rest / 3600, rest / 60 % 60, rest % 60);
  if constexpr (kDigits > 0) {
    // Six digits mean three divisions by ten: 1999 ns becomes 1, padded to .000001.
    int32_t fraction = nanos_;
    for (int i = kDigits; i < 9; ++i) {
      fraction /= 10;
    }
    out += fmt::format(".{:0{}}", fraction, kDigits);
  }
  out += 'Z';
  return out;
}

// The members are defined in this file, so another precision needs a line here and a matching
// extern template in the header.
template class BasicTime<0>;
template class BasicTime<6>;

}  // namespace velmora::platform::apimachinery
