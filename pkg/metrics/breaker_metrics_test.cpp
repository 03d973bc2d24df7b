// The breaker and event families as a manual reader sees them.
#include "pkg/metrics/breaker_metrics.h"

#include <gtest/gtest.h>

#include "pkg/logging/testing.h"
#include "pkg/metrics/metrics_testing.h"

namespace velmora::pkg::metrics {
namespace {

using testing::Reader;
const Context kBg = Context::Background();

// Five invocations and two drops go to one breaker and a single invocation to another, so a mix-up
// of counter or circuit name changes an expected number.
TEST(BreakerMetricsTest, InvocationsAndDropsAreCountedApartPerBreaker) {
  Reader reader;
  auto breaker = newBreakerMetrics(logging::WithName("circuit-breaker"));
  breaker->init(*reader.Meter());
  for (int i = 0; i < 5; ++i) {
    breaker->RecordTotalIncrease(kBg, "reports");
  }
  breaker->RecordDrop(kBg, "reports");
  breaker->RecordDrop(kBg, "reports");
  breaker->RecordTotalIncrease(kBg, "events");

  // Points gives one text per attribute set, and events comes before reports here although it was
  // recorded last.
  EXPECT_EQ(reader.Points("velmora_breaker_total"),
            (std::vector<std::string>{"circuit_name=events => 1", "circuit_name=reports => 5"}));
  // The events breaker never dropped anything, so it has no entry rather than one with zero.
  EXPECT_EQ(reader.Points("velmora_breaker_drops"),
            std::vector<std::string>{"circuit_name=reports => 2"});
  auto total = reader.Find("velmora_breaker_total");
  // Stops the test when the metric is absent, as the next lines dereference it.
  ASSERT_TRUE(total);
  EXPECT_EQ(total->description, "track number of times the breaker was invoked");
  EXPECT_EQ(total->unit, "");
  auto drops = reader.Find("velmora_breaker_drops");
  ASSERT_TRUE(drops);
  EXPECT_EQ(drops->description, "track the number of times the breaker failed open and dropped");
}

TEST(EventMetricsTest, ADroppedEventHasNoAttributes) {
  Reader reader;
  auto events = newEventMetrics(logging::WithName("event"));
  events->init(*reader.Meter());
  events->RecordDrop(kBg);
  events->RecordDrop(kBg);
  // With no attributes nothing stands before the arrow, and both drops add up in one point.
  EXPECT_EQ(reader.Points("velmora_events_dropped"), std::vector<std::string>{" => 2"});
  auto dropped = reader.Find("velmora_events_dropped");
  ASSERT_TRUE(dropped);
  EXPECT_EQ(dropped->description,
            "can be used to track the number of events dropped by the event generator");
}

// The meter refuses one of the breaker's two counters and the event counter, which must leave
// velmora_breaker_total counting.
TEST(BreakerInitTest, EachRecordTestsOnlyItsOwnCounter) {
  logging::testing::Capture capture;
  ASSERT_FALSE(logging::Setup("json", "default", 4, true));
  Reader reader;
  testing::TestMeter refusing(reader.Meter(), {"velmora_breaker_drops", "velmora_events_dropped"});
  auto breaker = newBreakerMetrics(logging::WithName("circuit-breaker"));
  auto events = newEventMetrics(logging::WithName("event"));
  // Comes before init, when no counter exists yet, and must do nothing.
  events->RecordDrop(kBg);
  breaker->init(refusing);
  events->init(refusing);
  breaker->RecordDrop(kBg, "reports");
  breaker->RecordTotalIncrease(kBg, "reports");
  events->RecordDrop(kBg);

  EXPECT_EQ(reader.Points("velmora_breaker_total"),
            std::vector<std::string>{"circuit_name=reports => 1"});
  EXPECT_FALSE(reader.Find("velmora_breaker_drops"));
  EXPECT_FALSE(reader.Find("velmora_events_dropped"));
  const std::string out = capture.Output();
  for (const char* want : {"Failed to create instrument, velmora_breaker_drops",
                           "failed to register metric velmora_events_dropped"}) {
    EXPECT_NE(out.find(want), std::string::npos) << want << "\n" << out;
  }
  // This counter was created, so neither a failure message nor anything else in the log may name
  // it.
  EXPECT_EQ(out.find("velmora_breaker_total"), std::string::npos) << out;
}

}  // namespace
}  // namespace velmora::pkg::metrics
