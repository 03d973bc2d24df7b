#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "platform/apimachinery/time.h"

namespace velmora::platform::kube::leaderelection {

using apimachinery::MicroTime;

// What the holder of an election writes into its lock, in the fields of a Lease's spec.
struct LeaderElectionRecord {
  std::string holder_identity;
  int32_t lease_duration_seconds = 0;
  std::optional<MicroTime> acquire_time;
  std::optional<MicroTime> renew_time;
  int32_t lease_transitions = 0;

  bool operator==(const LeaderElectionRecord&) const = default;
};

// The record held by a Lease object, its times RFC 3339 in UTC with six fractional digits. Fields
// the record does not know are left alone; a time that cannot be read counts as absent, so a
// foreign writer cannot wedge the election.
LeaderElectionRecord RecordFromLease(const nlohmann::json& lease);
// Writes the record's fields into the Lease's spec, keeping its other spec fields. A value that is
// not an object, or a spec that is not one, is replaced by one.
void RecordIntoLease(const LeaderElectionRecord& record, nlohmann::json& lease);
// The transition count after a change of holder: one more, staying at the largest count instead
// of overflowing.
int32_t NextLeaseTransitions(int32_t transitions);

}  // namespace velmora::platform::kube::leaderelection
