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
  Result<std::chrono::sys_seconds> next = parsed->Next(t.TimePoint());
  if (!next) {
    // A schedule that never fires again has no next run; that is not a failure of the policy.
    if (ext::cron::IsNoMatch(next.error())) {
      return Time{};
    }
    return Fail(next.error());
  }
  return Time::FromUnix(next->time_since_epoch().count());
}

}  // namespace velmora::api::policies_velmora_io::v1beta1
