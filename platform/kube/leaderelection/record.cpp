/*
 * Converts between a LeaderElectionRecord and the spec of a Lease in JSON. Reading is lenient: a
 * missing or malformed field keeps its default and does not affect the others. Writing changes
 * only the record's own keys, so whatever else the Lease has survives a read followed by an
 * update.
 */
#include "platform/kube/leaderelection/record.h"

#include <limits>

namespace velmora::platform::kube::leaderelection {

namespace {

// Leaves out untouched when it returns false. A fraction such as 12.0 or a string such as "12" is
// refused.
bool ReadInt32(const nlohmann::json& spec, const char* key, int32_t& out) {
  auto it = spec.find(key);
  if (it == spec.end() || !it->is_number_integer()) {
    return false;
  }
  const int64_t value = it->get<int64_t>();
  // Compared as 64 bits before narrowing, so 2147483648 is refused instead of turning negative.
  if (value < std::numeric_limits<int32_t>::min() || value > std::numeric_limits<int32_t>::max()) {
    return false;
  }
  out = static_cast<int32_t>(value);
  return true;
}

// An absent key, a value that is not a string and a text that does not parse all give nullopt.
std::optional<MicroTime> ReadTime(const nlohmann::json& spec, const char* key) {
  auto it = spec.find(key);
  if (it == spec.end() || !it->is_string()) {
    return std::nullopt;
  }
  auto parsed = MicroTime::Parse(it->get_ref<const std::string&>());
  if (!parsed) {
    return std::nullopt;
  }
  return *parsed;
}

}  // namespace

LeaderElectionRecord RecordFromLease(const nlohmann::json& lease) {
  LeaderElectionRecord record;
  if (!lease.is_object()) {
    return record;
  }
  auto spec = lease.find("spec");
  if (spec == lease.end() || !spec->is_object()) {
    return record;
  }
  if (auto holder = spec->find("holderIdentity"); holder != spec->end() && holder->is_string()) {
    record.holder_identity = holder->get<std::string>();
  }
  // The results are ignored on purpose: after a failed read the record still has its default.
  ReadInt32(*spec, "leaseDurationSeconds", record.lease_duration_seconds);
  ReadInt32(*spec, "leaseTransitions", record.lease_transitions);
  record.acquire_time = ReadTime(*spec, "acquireTime");
  record.renew_time = ReadTime(*spec, "renewTime");
  return record;
}

void RecordIntoLease(const LeaderElectionRecord& record, nlohmann::json& lease) {
  if (!lease.is_object()) {
    lease = nlohmann::json::object();
  }
  // Creates the key with a null value if it is missing, which the check below turns into an
  // object. An existing spec is kept with its other keys.
  nlohmann::json& spec = lease["spec"];
  if (!spec.is_object()) {
    spec = nlohmann::json::object();
  }
  spec["holderIdentity"] = record.holder_identity;
  spec["leaseDurationSeconds"] = record.lease_duration_seconds;
  auto set_time = [&](const char* key, const std::optional<MicroTime>& time) {
    // A time that cannot be written (a year outside 0..9999) is left out: it would read as absent.
    Result<std::string> text;
    if (time && (text = time->Format())) {
      spec[key] = *text;
    } else {
      // Erasing matters when the Lease already has this key: otherwise the old time would stay and
      // pass for part of the new record.
      spec.erase(key);
    }
  };
  set_time("acquireTime", record.acquire_time);
  set_time("renewTime", record.renew_time);
  spec["leaseTransitions"] = record.lease_transitions;
}

// Stops at the largest value, 2147483647, because signed overflow is undefined in C++. Below that
// it adds one, so 4 becomes 5.
int32_t NextLeaseTransitions(int32_t transitions) {
  return transitions == std::numeric_limits<int32_t>::max() ? transitions : transitions + 1;
}

}  // namespace velmora::platform::kube::leaderelection
