/*
 * Checks that an election record survives being written into a Lease and read back, and that
 * reading copes with Leases that others wrote. Each test builds its JSON by hand, passes it
 * through RecordIntoLease or RecordFromLease, and compares records by their field-wise equality.
 * The last test covers the transition counter alone. The tests share two constant times and no
 * mutable state, so they can run in any order.
 */
#include "platform/kube/leaderelection/record.h"

#include <gtest/gtest.h>

namespace velmora::platform::kube::leaderelection {
namespace {

using std::chrono::microseconds;
using std::chrono::sys_days;

const auto kNoonPoint = sys_days(std::chrono::year(2024) / 2 / 29) + std::chrono::hours(12);
const MicroTime kNoon = MicroTime::FromTimePoint(kNoonPoint);

TEST(Record, RoundTripsThroughALease) {
  // The renew time lies 2 s and 1 µs after noon, so the last of the six fractional digits is 1;
  // rounding to milliseconds would lose it.
  const LeaderElectionRecord record{
      .holder_identity = "pod-a",
      .lease_duration_seconds = 12,
      .acquire_time = kNoon,
      .renew_time = MicroTime::FromTimePoint(kNoonPoint + microseconds(2'000'001)),
      .lease_transitions = 3,
  };
  nlohmann::json lease = {{"metadata", {{"name", "l"}}}};
  RecordIntoLease(record, lease);
  EXPECT_EQ(lease["spec"], nlohmann::json::parse(R"({
    "holderIdentity": "pod-a", "leaseDurationSeconds": 12,
    "acquireTime": "2024-02-29T12:00:00.000000Z", "renewTime": "2024-02-29T12:00:02.000001Z",
    "leaseTransitions": 3})"));
  EXPECT_EQ(RecordFromLease(lease), record);
}

TEST(Record, KeepsForeignSpecFieldsAndDropsUnsetTimes) {
  // The stored acquireTime must go, because the record written next has none; left in place, it
  // would read back as the new holder's time.
  nlohmann::json lease = nlohmann::json::parse(R"({"spec": {
    "preferredHolder": "pod-b", "acquireTime": "2024-02-29T12:00:00.000000Z"}})");
  RecordIntoLease(LeaderElectionRecord{.holder_identity = "pod-a"}, lease);
  EXPECT_EQ(lease["spec"]["preferredHolder"], "pod-b");
  EXPECT_FALSE(lease["spec"].contains("acquireTime"));
  EXPECT_FALSE(lease["spec"].contains("renewTime"));

  // A time past year 9999 cannot be written and is left out like an unset one.
  RecordIntoLease(LeaderElectionRecord{.renew_time = MicroTime::FromUnix(253402300800)}, lease);
  // 253402300800 seconds is 10000-01-01T00:00:00Z, the first instant that needs a five-digit year.
  EXPECT_FALSE(lease["spec"].contains("renewTime"));
}

TEST(Record, ReadsWhatItCanOfAForeignLease) {
  struct Case {
    const char* name;
    const char* lease;
    LeaderElectionRecord want;
  };
  // A field that cannot be read falls back to its default without spoiling the others. 99999999999
  // exceeds the int32_t maximum of 2147483647 and reads as 0, as does the string "2". 14:30 at
  // offset +02:30 is 12:00 UTC, hence kNoon, and ".5" means 500000 µs.
  const Case cases[] = {
      {"no spec", R"({"metadata": {"name": "velmorapre-lock"}})", {}},
      {"empty spec", R"({"spec": {}})", {}},
      {"unreadable times and out-of-range numbers",
       R"({"spec": {"holderIdentity": "x", "renewTime": "yesterday", "acquireTime": 5,
                    "leaseDurationSeconds": 99999999999, "leaseTransitions": "2"}})",
       {.holder_identity = "x"}},
      {"times in another offset, precision and case",
       R"({"spec": {"acquireTime": "2024-02-29T14:30:00+02:30",
                    "renewTime": "2024-02-29t12:00:00.5z"}})",
       {.acquire_time = kNoon,
        .renew_time = MicroTime::FromTimePoint(kNoonPoint + microseconds(500'000))}},
      {"wrong holder type",
       R"({"spec": {"holderIdentity": 7, "leaseDurationSeconds": 15}})",
       {.lease_duration_seconds = 15}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(RecordFromLease(nlohmann::json::parse(c.lease)), c.want) << c.name;
  }
}

TEST(Record, ValuesThatAreNotObjectsReadAsEmptyAndAreReplacedOnWrite) {
  // In the last text the Lease is an object and just its spec has the wrong type; in the others
  // the whole value is replaced.
  for (const char* text : {"[]", "42", R"("hello")", "null", R"({"spec": [1]})"}) {
    nlohmann::json lease = nlohmann::json::parse(text);
    EXPECT_EQ(RecordFromLease(lease), LeaderElectionRecord{}) << text;
    RecordIntoLease(LeaderElectionRecord{.holder_identity = "pod-a"}, lease);
    EXPECT_EQ(RecordFromLease(lease).holder_identity, "pod-a") << text;
  }
}

TEST(Record, TransitionsStopAtTheLargestCount) {
  EXPECT_EQ(NextLeaseTransitions(0), 1);
  EXPECT_EQ(NextLeaseTransitions(2147483646), 2147483647);
  EXPECT_EQ(NextLeaseTransitions(2147483647), 2147483647);
}

}  // namespace
}  // namespace velmora::platform::kube::leaderelection
