#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <tuple>

#include "platform/base/duration.h"
#include "platform/base/result.h"
#include "platform/jsonform/jsonform.h"

namespace velmora::platform::apimachinery {

// Seconds from 0001-01-01T00:00:00Z (the zero time) to the Unix epoch, negated.
inline constexpr int64_t kZeroTimeUnixSeconds = -62135596800;

// A point in time as API objects carry it: RFC 3339 text in UTC, to the second (Time) or to the
// microsecond (MicroTime); the zero value is 0001-01-01T00:00:00Z and is written as null. Reading
// accepts any RFC 3339 offset and fraction and keeps the nanoseconds and the offset, so that a
// calendar computed from the time (a schedule's next run) is read in the zone it was given in;
// writing is always in UTC, cut to the form's precision. Times are equal and ordered by their
// instant alone, whatever their offsets.
template <int kFractionDigits>
class BasicTime {
 public:
  BasicTime() = default;
  static BasicTime FromUnix(int64_t seconds, int32_t nanos = 0) {
    BasicTime t;
    t.seconds_ = seconds + nanos / 1000000000;
    t.nanos_ = nanos % 1000000000;
    if (t.nanos_ < 0) {
      t.nanos_ += 1000000000;
      --t.seconds_;
    }
    return t;
  }
  static BasicTime FromTimePoint(std::chrono::system_clock::time_point point) {
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(point.time_since_epoch());
    const auto s = std::chrono::floor<std::chrono::seconds>(ns);
    return FromUnix(s.count(), static_cast<int32_t>((ns - s).count()));
  }
  static BasicTime Now() { return FromTimePoint(std::chrono::system_clock::now()); }
  static Result<BasicTime> Parse(std::string_view text);

  bool IsZero() const { return seconds_ == kZeroTimeUnixSeconds && nanos_ == 0; }
  int64_t Unix() const { return seconds_; }
  int32_t Nanos() const { return nanos_; }
  // The offset from UTC the time was read or made with (0 for UTC).
  std::chrono::seconds Offset() const { return std::chrono::seconds(offset_); }
  // The same instant at another offset.
  BasicTime In(std::chrono::seconds offset) const {
    BasicTime t = *this;
    t.offset_ = static_cast<int32_t>(offset.count());
    return t;
  }
  // Only for a time within the system clock's range; see ClockTime.
  std::chrono::system_clock::time_point TimePoint() const {
    return std::chrono::system_clock::time_point(
        std::chrono::duration_cast<std::chrono::system_clock::duration>(
            std::chrono::seconds(seconds_) + std::chrono::nanoseconds(nanos_)));
  }
  // The point on the system clock, whose nanosecond count spans about the years 1678 to 2261;
  // a time outside that range is an error.
  Result<std::chrono::system_clock::time_point> ClockTime() const;
  // The RFC 3339 text in UTC; fails for a year outside 0..9999.
  Result<std::string> Format() const;

  bool operator==(const BasicTime& o) const {
    return seconds_ == o.seconds_ && nanos_ == o.nanos_;
  }
  auto operator<=>(const BasicTime& o) const {
    return std::tie(seconds_, nanos_) <=> std::tie(o.seconds_, o.nanos_);
  }

 private:
  int64_t seconds_ = kZeroTimeUnixSeconds;
  int32_t nanos_ = 0;
  int32_t offset_ = 0;
};

using Time = BasicTime<0>;
using MicroTime = BasicTime<6>;

extern template class BasicTime<0>;
extern template class BasicTime<6>;

// A duration written as duration text ("10s", "1m0s").
struct Duration {
  velmora::Duration duration{};

  auto operator<=>(const Duration&) const = default;
};

}  // namespace velmora::platform::apimachinery

namespace velmora::platform::jsonform {

// A time is a record: never left out, null when zero.
template <int kDigits>
struct Codec<apimachinery::BasicTime<kDigits>> {
  using T = apimachinery::BasicTime<kDigits>;
  template <class J>
  static bool Read(const J& v, T& out, ReadFailure& f) {
    if (!v.is_string()) {
      return f.Expected("a time text");
    }
    Result<T> t = T::Parse(v.template get_ref<const std::string&>());
    if (!t) {
      return f.Fail(t.error().message());
    }
    out = *t;
    return true;
  }
  static Error Write(std::string& out, const T& v) {
    if (v.IsZero()) {
      out += "null";
      return {};
    }
    Result<std::string> text = v.Format();
    if (!text) {
      return text.error();
    }
    out += '"';
    out += *text;
    out += '"';
    return {};
  }
  static bool IsEmpty(const T&) { return false; }
};

template <>
struct Codec<apimachinery::Duration> {
  template <class J>
  static bool Read(const J& v, apimachinery::Duration& out, ReadFailure& f) {
    if (!v.is_string()) {
      return f.Expected("a duration text");
    }
    Result<velmora::Duration> d = ParseDuration(v.template get_ref<const std::string&>());
    if (!d) {
      return f.Fail(d.error().message());
    }
    out.duration = *d;
    return true;
  }
  static Error Write(std::string& out, const apimachinery::Duration& v) {
    AppendJSONString(out, FormatDuration(v.duration));
    return {};
  }
  static bool IsEmpty(const apimachinery::Duration&) { return false; }
};

}  // namespace velmora::platform::jsonform
