#pragma once

#include <chrono>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "platform/base/result.h"

namespace velmora::platform::kube::leaderelection {

// A point in time with the precision the Lease API keeps (microseconds).
using MicroTime = std::chrono::sys_time<std::chrono::microseconds>;

// What the holder of an election writes into its lock, in the fields of a Lease's spec.
struct LeaderElectionRecord {
  std::string holder_identity;
  int32_t lease_duration_seconds = 0;
  std::optional<MicroTime> acquire_time;
  std::optional<MicroTime> renew_time;
  int32_t lease_transitions = 0;

  bool operator==(const LeaderElectionRecord&) const = default;
};

// "2006-01-02T15:04:05.000000Z": RFC 3339 in UTC with exactly six fractional digits.
std::string FormatMicroTime(MicroTime time);
// RFC 3339 with any number of fractional digits (or none) and a "Z" or numeric offset.
Result<MicroTime> ParseMicroTime(std::string_view text);
MicroTime ToMicroTime(std::chrono::system_clock::time_point time);

// The record held by a Lease object. Fields the record does not know are left alone; a time that
// cannot be read counts as absent, so a foreign writer cannot wedge the election.
LeaderElectionRecord RecordFromLease(const nlohmann::json& lease);
// Writes the record's fields into the Lease's spec, keeping its other spec fields.
void RecordIntoLease(const LeaderElectionRecord& record, nlohmann::json& lease);

}  // namespace velmora::platform::kube::leaderelection
