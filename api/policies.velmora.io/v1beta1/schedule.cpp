#include "api/policies.velmora.io/v1beta1/bases.h"
#include "ext/cron/cron.h"

namespace velmora::api::policies_velmora_io::v1beta1 {

Result<Time> NextExecution(std::string_view schedule, Time t) {
  Result<ext::cron::Schedule> parsed = ext::cron::ParseLenient(schedule);
  if (!parsed) {
    return Fail(parsed.error());
  }
  if (t.IsZero()) {
    return Time{};
  }
  Result<std::chrono::system_clock::time_point> at = t.ClockTime();
  if (!at) {
    return Fail(at.error());
  }
  // The calendar is read in the zone of t, and the next run is given in it too.
  Result<std::chrono::sys_seconds> next = parsed->Next(*at, t.Offset());
  if (!next) {
    // A schedule that never fires again has no next run; that is not a failure of the policy.
    if (ext::cron::IsNoMatch(next.error())) {
      return Time{};
    }
    return Fail(next.error());
  }
  return Time::FromUnix(next->time_since_epoch().count()).In(t.Offset());
}

}  // namespace velmora::api::policies_velmora_io::v1beta1
