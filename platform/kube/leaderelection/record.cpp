#include "platform/kube/leaderelection/record.h"

#include <fmt/core.h>

#include <charconv>
#include <limits>

namespace velmora::platform::kube::leaderelection {

namespace {

using std::chrono::days;
using std::chrono::hours;
using std::chrono::microseconds;
using std::chrono::minutes;
using std::chrono::seconds;

// Reads exactly `width` digits at text[pos] into out.
bool ReadDigits(std::string_view text, size_t pos, size_t width, int& out) {
  if (pos + width > text.size()) {
    return false;
  }
  out = 0;
  for (size_t i = pos; i < pos + width; ++i) {
    if (text[i] < '0' || text[i] > '9') {
      return false;
    }
    out = out * 10 + (text[i] - '0');
  }
  return true;
}

bool ReadInt32(const nlohmann::json& spec, const char* key, int32_t& out) {
  auto it = spec.find(key);
  if (it == spec.end() || !it->is_number_integer()) {
    return false;
  }
  const int64_t value = it->get<int64_t>();
  if (value < std::numeric_limits<int32_t>::min() || value > std::numeric_limits<int32_t>::max()) {
    return false;
  }
  out = static_cast<int32_t>(value);
  return true;
}

std::optional<MicroTime> ReadTime(const nlohmann::json& spec, const char* key) {
  auto it = spec.find(key);
  if (it == spec.end() || !it->is_string()) {
    return std::nullopt;
  }
  auto parsed = ParseMicroTime(it->get_ref<const std::string&>());
  if (!parsed) {
    return std::nullopt;
  }
  return *parsed;
}

}  // namespace

std::string FormatMicroTime(MicroTime time) {
  const auto day = std::chrono::floor<days>(time);
  const std::chrono::year_month_day ymd(day);
  const std::chrono::hh_mm_ss hms(time - day);
  return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}.{:06}Z", static_cast<int>(ymd.year()),
                     static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()),
                     hms.hours().count(), hms.minutes().count(), hms.seconds().count(),
                     hms.subseconds().count());
}

Result<MicroTime> ParseMicroTime(std::string_view text) {
  auto invalid = [&] {
    return Fail(Error::Format("invalid RFC 3339 time {:?}", std::string(text)));
  };
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
  if (!ReadDigits(text, 0, 4, year) || text.size() < 19 || text[4] != '-' ||
      !ReadDigits(text, 5, 2, month) || text[7] != '-' || !ReadDigits(text, 8, 2, day) ||
      (text[10] != 'T' && text[10] != 't') || !ReadDigits(text, 11, 2, hour) || text[13] != ':' ||
      !ReadDigits(text, 14, 2, minute) || text[16] != ':' || !ReadDigits(text, 17, 2, second)) {
    return invalid();
  }
  const std::chrono::year_month_day ymd{std::chrono::year(year),
                                        std::chrono::month(static_cast<unsigned>(month)),
                                        std::chrono::day(static_cast<unsigned>(day))};
  if (!ymd.ok() || hour > 23 || minute > 59 || second > 60) {
    return invalid();
  }
  size_t pos = 19;
  int64_t micros = 0;
  if (pos < text.size() && text[pos] == '.') {
    ++pos;
    const size_t start = pos;
    int64_t scale = 100000;
    while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9') {
      // Digits beyond the sixth are below the Lease API's precision and are dropped.
      micros += (text[pos] - '0') * scale;
      scale /= 10;
      ++pos;
    }
    if (pos == start) {
      return invalid();
    }
  }
  minutes offset{0};
  if (pos < text.size() && (text[pos] == 'Z' || text[pos] == 'z')) {
    ++pos;
  } else if (pos < text.size() && (text[pos] == '+' || text[pos] == '-')) {
    const int sign = text[pos] == '-' ? -1 : 1;
    int off_h = 0, off_m = 0;
    if (!ReadDigits(text, pos + 1, 2, off_h) || pos + 3 >= text.size() || text[pos + 3] != ':' ||
        !ReadDigits(text, pos + 4, 2, off_m) || off_h > 23 || off_m > 59) {
      return invalid();
    }
    offset = sign * (hours(off_h) + minutes(off_m));
    pos += 6;
  } else {
    return invalid();
  }
  if (pos != text.size()) {
    return invalid();
  }
  const auto local = std::chrono::sys_days(ymd) + hours(hour) + minutes(minute) + seconds(second) +
                     microseconds(micros);
  return MicroTime(local - offset);
}

MicroTime ToMicroTime(std::chrono::system_clock::time_point time) {
  return std::chrono::floor<microseconds>(time);
}

LeaderElectionRecord RecordFromLease(const nlohmann::json& lease) {
  LeaderElectionRecord record;
  auto spec = lease.find("spec");
  if (spec == lease.end() || !spec->is_object()) {
    return record;
  }
  if (auto holder = spec->find("holderIdentity"); holder != spec->end() && holder->is_string()) {
    record.holder_identity = holder->get<std::string>();
  }
  ReadInt32(*spec, "leaseDurationSeconds", record.lease_duration_seconds);
  ReadInt32(*spec, "leaseTransitions", record.lease_transitions);
  record.acquire_time = ReadTime(*spec, "acquireTime");
  record.renew_time = ReadTime(*spec, "renewTime");
  return record;
}

void RecordIntoLease(const LeaderElectionRecord& record, nlohmann::json& lease) {
  nlohmann::json& spec = lease["spec"];
  if (!spec.is_object()) {
    spec = nlohmann::json::object();
  }
  spec["holderIdentity"] = record.holder_identity;
  spec["leaseDurationSeconds"] = record.lease_duration_seconds;
  auto set_time = [&](const char* key, const std::optional<MicroTime>& time) {
    if (time) {
      spec[key] = FormatMicroTime(*time);
    } else {
      spec.erase(key);
    }
  };
  set_time("acquireTime", record.acquire_time);
  set_time("renewTime", record.renew_time);
  spec["leaseTransitions"] = record.lease_transitions;
}

}  // namespace velmora::platform::kube::leaderelection
