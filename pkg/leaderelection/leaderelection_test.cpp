/*
 * Exercises elections over an in-memory Lease store: refused settings, timings, log lines,
 * takeover and the order of start and stop work. Instances of a test share one store, so they
 * compete for the same Lease as replicas would. A test creates an instance, starts it on its own
 * thread, waits for the start work or for an observed leader, then stops it and checks counts,
 * records and messages. The periods are real time, so the sleeps are chosen against the 180 ms
 * lease.
 */
#include "pkg/leaderelection/leaderelection.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <future>
#include <mutex>
#include <nlohmann/json.hpp>
#include <thread>

#include "pkg/logging/testing.h"
#include "platform/kube/leaderelection/record.h"
#include "platform/kube/leaderelection/testing.h"

namespace velmora::pkg::leaderelection {
namespace {

namespace le = platform::kube::leaderelection;
using std::chrono::milliseconds;
using ::testing::ElementsAre;
using ::testing::StartsWith;

constexpr char kName[] = "velmorapre";
constexpr char kNamespace[] = "velmora";
// Real time: short periods keep the tests quick (lease 180 ms, renew deadline 150 ms).
constexpr Duration kRetry = milliseconds(30);

// What one instance did: its work calls, and whether its Run returned.
struct Instance {
  std::unique_ptr<Interface> election;
  Context ctx = Context::Background();
  CancelFunc cancel;
  std::future<void> run;
  std::promise<void> started;
  // Shared, so that Started can be const and be asked more than once. It is initialized from
  // started and has to be declared after it.
  std::shared_future<void> started_future = started.get_future().share();
  std::atomic<int> start_calls = 0;
  std::atomic<int> stop_calls = 0;
  // Taken inside the start work, to show that IsLeader is already true when that work begins.
  std::atomic<bool> leader_during_work = false;

  bool Started(milliseconds wait) const {
    return started_future.wait_for(wait) == std::future_status::ready;
  }
  // Ends the context, then allows 5 seconds for Run to return. The assertion leaves only this
  // function, not the calling test.
  void Stop() {
    cancel();
    ASSERT_EQ(run.wait_for(std::chrono::seconds(5)), std::future_status::ready);
  }
};

class LeaderElectionTest : public ::testing::Test {
 protected:
  // Verbosity 4 is needed for "still leading", which is logged at that level; the other election
  // messages are at 2.
  void SetUp() override { ASSERT_FALSE(logging::Setup("json", "", 4, true)); }

  LeaseClients Clients() {
    // The lambda holds the store itself and not the fixture's member, so replacing store_ later
    // affects only clients made afterwards.
    return [store = store_](std::string_view ns) {
      return std::make_shared<le::testing::FakeLeaseClient>(std::string(ns), store);
    };
  }

  std::unique_ptr<Instance> NewInstance(const std::string& id, Duration retry = kRetry) {
    auto inst = std::make_unique<Instance>();
    // The callbacks are built before the instance is returned, so they hold its heap address,
    // which stays the same when the unique_ptr moves.
    Instance* raw = inst.get();
    auto election = New(
        logging::WithName("test"), kName, kNamespace, Clients(), id, retry,
        [raw](const Context& ctx) {
          raw->leader_during_work = raw->election->IsLeader();
          ++raw->start_calls;
          // A second start would throw here, since a promise can be set only once.
          raw->started.set_value();
          // Start work lasts as long as the leadership; Run cannot return before it does.
          ctx.Wait();
        },
        [raw] { ++raw->stop_calls; });
    EXPECT_TRUE(election) << election.error().message();
    inst->election = std::move(*election);
    std::tie(inst->ctx, inst->cancel) = WithCancel(Context::Background());
    return inst;
  }

  // The thread uses inst by reference, so the instance must stay alive until Run has returned.
  void Start(Instance& inst) {
    inst.run = std::async(std::launch::async, [&inst] { inst.election->Run(inst.ctx); });
  }

  // The lines of the election's own logger, as (message, pairs) JSON objects.
  std::vector<nlohmann::json> ElectionLines() const {
    std::vector<nlohmann::json> out;
    for (const std::string& line : capture_.Lines()) {
      auto json = nlohmann::json::parse(line);
      // Keeps lines of the logger given to New and drops those that other loggers wrote.
      if (json.value("logger", "") == "test") {
        out.push_back(json);
      }
    }
    return out;
  }
  std::vector<std::string> Messages(const std::string& id) const {
    std::vector<std::string> out;
    for (const auto& line : ElectionLines()) {
      // New adds the "id" pair to its logger, which tells apart the lines of instances sharing one
      // log.
      if (line.value("id", "") == id) {
        out.push_back(line.value("message", ""));
      }
    }
    return out;
  }

  le::LeaderElectionRecord Stored() const {
    auto lease = store_->Lease(kName);
    EXPECT_TRUE(lease);
    // A missing Lease fails the expectation and yields an empty record, so the caller can go on
    // without a null access.
    return lease ? le::RecordFromLease(*lease) : le::LeaderElectionRecord{};
  }

  logging::testing::Capture capture_;
  std::shared_ptr<le::testing::LeaseStore> store_ = std::make_shared<le::testing::LeaseStore>();
};

TEST_F(LeaderElectionTest, NewRejectsWhatCannotElect) {
  struct Case {
    const char* name;
    LeaseClients clients;
    std::string id;
    Duration retry;
    std::string want_prefix;
  };
  // The refusals come from different steps, which the prefixes show. max / 5 exceeds the limit of
  // max / 6, so it fails before an elector is made; a zero or negative period passes that check
  // and is refused by the elector. A missing client fails earlier still, while the lock is made.
  const Case cases[] = {
      {"zero retry period", Clients(), "pod-a", Duration::zero(),
       "failed to create leader elector: "},
      {"negative retry period", Clients(), "pod-a", -milliseconds(1),
       "failed to create leader elector: "},
      {"retry period beyond the duration range", Clients(), "pod-a", Duration::max() / 5,
       "failed to create leader elector: retry period ("},
      {"empty identity", Clients(), "", kRetry,
       "failed to create leader elector: the lock's identity is empty"},
      {"no Lease client", [](std::string_view) { return nullptr; }, "pod-a", kRetry,
       "error initializing resource lock: velmora/velmorapre: no Lease client"},
  };
  for (const Case& c : cases) {
    // Null work is allowed, so it is not what makes these cases fail.
    auto election = New(logging::WithName("test"), kName, kNamespace, c.clients, c.id, c.retry,
                        nullptr, nullptr);
    ASSERT_FALSE(election) << c.name;
    EXPECT_THAT(election.error().message(), StartsWith(c.want_prefix)) << c.name;
  }
}

TEST_F(LeaderElectionTest, LeadsWithTimingsFromTheRetryPeriod) {
  // Two seconds give the lease twelve; the first attempt is immediate.
  auto a = NewInstance("pod-a", std::chrono::seconds(2));
  EXPECT_EQ(a->election->ID(), "pod-a");
  EXPECT_EQ(a->election->Name(), kName);
  EXPECT_EQ(a->election->Namespace(), kNamespace);
  // Nothing has been observed before Run, so no leader is known.
  EXPECT_EQ(a->election->GetLeader(), "");
  EXPECT_FALSE(a->election->IsLeader());
  Start(*a);
  ASSERT_TRUE(a->Started(std::chrono::seconds(5)));
  const le::LeaderElectionRecord record = Stored();
  EXPECT_EQ(record.holder_identity, "pod-a");
  // 6 * 2 s = 12 s.
  EXPECT_EQ(record.lease_duration_seconds, 12);
  EXPECT_EQ(record.lease_transitions, 0);
  ASSERT_TRUE(record.acquire_time);
  // The first write sets both times alike; with a 2 s period, the record is read before a renewal
  // moves the second.
  EXPECT_EQ(record.acquire_time, record.renew_time);
  EXPECT_TRUE(a->leader_during_work);
  EXPECT_TRUE(a->election->IsLeader());
  EXPECT_EQ(a->election->GetLeader(), "pod-a");
  a->Stop();
  EXPECT_FALSE(a->election->IsLeader());
  EXPECT_EQ(a->start_calls, 1);
  EXPECT_EQ(a->stop_calls, 1);
  // Never released.
  EXPECT_EQ(Stored(), record);
}

TEST_F(LeaderElectionTest, LogsEachChangeOfLeadershipOnceWithTheIdentity) {
  auto a = NewInstance("pod-a");
  Start(*a);
  ASSERT_TRUE(a->Started(std::chrono::seconds(5)));
  // Several renewals.
  std::this_thread::sleep_for(4 * kRetry);
  auto b = NewInstance("pod-b");
  Start(*b);
  // 90 ms let b see a's lease. Both are then stopped well within its 180 ms, so b has no chance to
  // lead.
  std::this_thread::sleep_for(3 * kRetry);
  a->Stop();
  b->Stop();
  EXPECT_EQ(b->start_calls, 0);
  // Stop work runs even for an instance that never led.
  EXPECT_EQ(b->stop_calls, 1);

  // Start work has its own thread, so the order of "started leading" and "still leading" is not
  // fixed. b never leads, so its two lines have a definite order.
  EXPECT_THAT(Messages("pod-a"),
              ::testing::UnorderedElementsAre("started leading", "still leading",
                                              "leadership lost, stopped leading"));
  EXPECT_THAT(Messages("pod-b"), ElementsAre("another instance has been elected as leader",
                                             "leadership lost, stopped leading"));
  for (const auto& line : ElectionLines()) {
    const std::string message = line.value("message", "");
    // The default -1 makes a line without a level fail too.
    EXPECT_EQ(line.value("v", -1), message == "still leading" ? 4 : 2) << message;
    if (message == "another instance has been elected as leader") {
      EXPECT_EQ(line.value("leader", ""), "pod-a");
    }
  }
}

TEST_F(LeaderElectionTest, AWaitingInstanceTakesOverOnlyAfterTheLeaseRunsOut) {
  auto a = NewInstance("pod-a");
  Start(*a);
  ASSERT_TRUE(a->Started(std::chrono::seconds(5)));
  auto b = NewInstance("pod-b");
  Start(*b);
  // Lets b observe the lease while a still renews it.
  std::this_thread::sleep_for(3 * kRetry);
  a->Stop();
  // Read at once after a has stopped, while b must still wait, so it holds a's last renewal.
  const le::LeaderElectionRecord last = Stored();
  EXPECT_EQ(last.holder_identity, "pod-a");

  ASSERT_TRUE(b->Started(std::chrono::seconds(5)));
  const le::LeaderElectionRecord taken = Stored();
  EXPECT_EQ(taken.holder_identity, "pod-b");
  EXPECT_EQ(taken.lease_transitions, last.lease_transitions + 1);
  // Ending a's context does not shorten the lease: the full 6 * 30 = 180 ms pass after the last
  // renewal.
  EXPECT_GE(taken.acquire_time->TimePoint() - last.renew_time->TimePoint(), 6 * kRetry);
  b->Stop();
  EXPECT_EQ(a->start_calls, 1);
  EXPECT_EQ(b->start_calls, 1);
}

TEST_F(LeaderElectionTest, EndingTheContextWhileAcquiringStopsWithoutLeading) {
  auto a = NewInstance("pod-a");
  Start(*a);
  ASSERT_TRUE(a->Started(std::chrono::seconds(5)));
  auto b = NewInstance("pod-b");
  Start(*b);
  // Ended only once its first try has seen the other leader, however slow the machine.
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  // Both signs are awaited, because the log line is checked below and may come after the leader is
  // known.
  while ((b->election->GetLeader() != "pod-a" || Messages("pod-b").empty()) &&
         std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(kRetry / 4);
  }
  b->Stop();
  EXPECT_FALSE(b->election->IsLeader());
  // Stopping keeps the last observed leader; it does not clear it.
  EXPECT_EQ(b->election->GetLeader(), "pod-a");
  EXPECT_EQ(b->start_calls, 0);
  EXPECT_EQ(b->stop_calls, 1);
  EXPECT_THAT(Messages("pod-b"), ElementsAre("another instance has been elected as leader",
                                             "leadership lost, stopped leading"));
  a->Stop();
}

// Leadership that ends while its start is still being set up, many times over: once Run has
// returned the instance is not leader, and the stop work comes after the start work has ended
// (or the start work never runs).
TEST_F(LeaderElectionTest, StopComesAfterTheStartWorkHasEnded) {
  for (int round = 0; round < 200; ++round) {
    // A new store gives each round an election without an earlier Lease.
    store_ = std::make_shared<le::testing::LeaseStore>();
    std::mutex mu;
    std::vector<std::string> events;
    auto note = [&](const char* what) {
      // Start work and stop work run on different threads.
      std::lock_guard lock(mu);
      events.emplace_back(what);
    };
    auto election = New(
        logging::WithName("test"), kName, kNamespace, Clients(), "pod-a", kRetry,
        [&](const Context& ctx) {
          note("start");
          ctx.Wait();
          note("start ended");
        },
        [&] { note("stop"); });
    ASSERT_TRUE(election) << election.error().message();
    auto [ctx, cancel] = WithCancel(Context::Background());
    std::jthread runner([&, c = ctx] { (*election)->Run(c); });
    // The yields before the cancel grow by 20 a round, from 0 in round 0 to 980 in round 49, and
    // start again at round 50. This moves the end across the moments before, during and after the
    // start of the work.
    for (int spin = 0; spin < round % 50 * 20; ++spin) {
      std::this_thread::yield();
    }
    cancel();
    runner.join();
    // Checked after the join, since the promise holds from the moment Run has returned.
    EXPECT_FALSE((*election)->IsLeader()) << "round " << round;
    election->reset();  // joins the elector's threads
    const std::vector<std::string> ended_alone = {"stop"};
    const std::vector<std::string> led = {"start", "start ended", "stop"};
    // A lone "stop" means the end came before the start work could begin. A "stop" between "start"
    // and "start ended", or a "start" after it, would break the order. No lock is needed, as the
    // threads that add events have ended.
    EXPECT_TRUE(events == ended_alone || events == led)
        << "round " << round << ": " << ::testing::PrintToString(events);
  }
}

}  // namespace
}  // namespace velmora::pkg::leaderelection
