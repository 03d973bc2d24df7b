#include "platform/kube/leaderelection/record.h"

#include <gtest/gtest.h>

namespace velmora::platform::kube::leaderelection {
namespace {

using std::chrono::microseconds;
using std::chrono::sys_days;

const MicroTime kNoon = sys_days(std::chrono::year(2024) / 2 / 29) + std::chrono::hours(12);

TEST(MicroTime, FormatsSixFractionalDigitsInUTC) {
  EXPECT_EQ(FormatMicroTime(kNoon), "2024-02-29T12:00:00.000000Z");
  EXPECT_EQ(FormatMicroTime(kNoon + microseconds(1'234'567)), "2024-02-29T12:00:01.234567Z");
  EXPECT_EQ(FormatMicroTime(MicroTime{}), "1970-01-01T00:00:00.000000Z");
}

TEST(MicroTime, DropsPrecisionBelowMicroseconds) {
  const auto t = std::chrono::system_clock::time_point(sys_days(std::chrono::year(2024) / 1 / 1)) +
                 std::chrono::nanoseconds(1'999);
  EXPECT_EQ(FormatMicroTime(ToMicroTime(t)), "2024-01-01T00:00:00.000001Z");
}

TEST(MicroTime, Parses) {
  struct Case {
    const char* text;
    MicroTime want;
  };
  const Case cases[] = {
      {"2024-02-29T12:00:00.000000Z", kNoon},
      {"2024-02-29T12:00:00Z", kNoon},
      {"2024-02-29T12:00:00.5Z", kNoon + microseconds(500'000)},
      {"2024-02-29T12:00:00.123456789Z", kNoon + microseconds(123'456)},
      {"2024-02-29t12:00:00z", kNoon},
      {"2024-02-29T14:30:00.000001+02:30", kNoon + microseconds(1)},
      {"2024-02-29T09:00:00-03:00", kNoon},
  };
  for (const Case& c : cases) {
    auto got = ParseMicroTime(c.text);
    ASSERT_TRUE(got) << c.text << ": " << got.error().message();
    EXPECT_EQ(*got, c.want) << c.text;
  }
}

TEST(MicroTime, RejectsMalformedText) {
  for (const char* text :
       {"", "2024-02-29", "2024-02-29T12:00:00", "2024-02-30T12:00:00Z", "2024-02-29T24:00:00Z",
        "2024-02-29T12:00:00.Z", "2024-02-29T12:00:00Zjunk", "2024-02-29T12:00:00+0200",
        "2024-2-29T12:00:00Z", "2024-02-29 12:00:00Z"}) {
    auto got = ParseMicroTime(text);
    ASSERT_FALSE(got) << text;
    EXPECT_EQ(got.error().message(), std::string("invalid RFC 3339 time \"") + text + "\"");
  }
}

TEST(Record, RoundTripsThroughALease) {
  const LeaderElectionRecord record{
      .holder_identity = "pod-a",
      .lease_duration_seconds = 12,
      .acquire_time = kNoon,
      .renew_time = kNoon + microseconds(2'000'001),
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
  nlohmann::json lease = nlohmann::json::parse(R"({"spec": {
    "preferredHolder": "pod-b", "acquireTime": "2024-02-29T12:00:00.000000Z"}})");
  RecordIntoLease(LeaderElectionRecord{.holder_identity = "pod-a"}, lease);
  EXPECT_EQ(lease["spec"]["preferredHolder"], "pod-b");
  EXPECT_FALSE(lease["spec"].contains("acquireTime"));
  EXPECT_FALSE(lease["spec"].contains("renewTime"));
}

TEST(Record, ReadsWhatItCanOfAForeignLease) {
  struct Case {
    const char* name;
    const char* lease;
    LeaderElectionRecord want;
  };
  const Case cases[] = {
      {"no spec", R"({"metadata": {"name": "velmorapre-lock"}})", {}},
      {"empty spec", R"({"spec": {}})", {}},
      {"unreadable times and out-of-range numbers",
       R"({"spec": {"holderIdentity": "x", "renewTime": "yesterday", "acquireTime": 5,
                    "leaseDurationSeconds": 99999999999, "leaseTransitions": "2"}})",
       {.holder_identity = "x"}},
      {"wrong holder type",
       R"({"spec": {"holderIdentity": 7, "leaseDurationSeconds": 15}})",
       {.lease_duration_seconds = 15}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(RecordFromLease(nlohmann::json::parse(c.lease)), c.want) << c.name;
  }
}

}  // namespace
}  // namespace velmora::platform::kube::leaderelection
