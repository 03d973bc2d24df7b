/*
 * Tests the LeaderElector and its config check against a fake Lease store and a fake clock that
 * the tests advance by hand. The fixture gives each Candidate its own client over the shared
 * store, runs its election on a second thread and lets the callbacks record what they saw in
 * Events. A test then alternates between advancing the clock, waiting until the candidate sleeps
 * on it again, and checking the store, the events or the client's call counts. A fault hook that
 * must catch the first attempt has to be set between Prepare and Start.
 */
#include "platform/kube/leaderelection/leader_elector.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <future>
#include <thread>

#include "pkg/logging/logging.h"
#include "pkg/logging/testing.h"
#include "platform/base/thread_testing.h"
#include "platform/kube/leaderelection/testing.h"

namespace velmora::platform::kube::leaderelection {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;
using ::testing::Contains;
using ::testing::ElementsAre;
using testing::FakeClock;
using testing::FakeLeaseClient;
using ::testing::IsEmpty;
using testing::LeaseStore;
using ::testing::UnorderedElementsAre;
using testing::Verb;

constexpr Duration kRetry = seconds(2);
constexpr Duration kLeaseDuration = 6 * kRetry;
constexpr Duration kRenewDeadline = 5 * kRetry;
constexpr Duration kMaxAcquireWait = kRetry + kRetry * 6 / 5;
constexpr char kLease[] = "velmorapre";

MicroTime Plus(MicroTime t, Duration d) { return MicroTime::FromTimePoint(t.TimePoint() + d); }

// What the callbacks saw, in order; safe to read while the callbacks run.
class Events {
 public:
  void Add(std::string event) {
    {
      std::lock_guard lock(mu_);
      events_.push_back(std::move(event));
    }
    // Notified after the inner scope has released mu_, so a woken waiter does not block on it at
    // once.
    cv_.notify_all();
  }
  std::vector<std::string> All() const {
    std::lock_guard lock(mu_);
    return events_;
  }
  bool Has(const std::string& event) const {
    // Searches a copy, so mu_ is held only while All copies the list.
    auto all = All();
    return std::find(all.begin(), all.end(), event) != all.end();
  }
  bool WaitFor(const std::string& event) const {
    std::unique_lock lock(mu_);
    // The five seconds are real time, not the fake clock's. The predicate is checked before the
    // first wait, so an event added earlier counts too; false means the time ran out.
    return cv_.wait_for(lock, seconds(5), [&] {
      return std::find(events_.begin(), events_.end(), event) != events_.end();
    });
  }

 private:
  mutable std::mutex mu_;
  mutable std::condition_variable cv_;
  std::vector<std::string> events_;
};

// One candidate running its election in a thread of its own.
struct Candidate {
  std::string id;
  std::shared_ptr<FakeLeaseClient> client;
  // The callbacks built by Config hold a reference to this member, so it is declared before
  // elector and thus outlives it.
  Events events;
  std::unique_ptr<LeaderElector> elector;
  Context ctx = Context::Background();
  CancelFunc cancel;
  // Declared last so that it is destroyed first: the future of std::async blocks in its destructor
  // until the thread has ended, and that thread still uses elector, ctx and events.
  std::future<void> run;

  bool Returned(milliseconds wait = milliseconds(0)) const {
    // Needs a valid future, so Start must have been called. With the default of zero this only
    // polls.
    return run.wait_for(wait) == std::future_status::ready;
  }
  void Stop() {
    // Cancelling ctx is what ends Run. The wait after it is bounded, so an election that ignores
    // its context fails the test here with the candidate's id.
    cancel();
    ASSERT_TRUE(Returned(seconds(5))) << id << ": Run did not return";
  }
};

// Picks the messages of one level out of the captured log, in the order they were logged. Each
// line must be a JSON object; a line without a level or message reads as having an empty one.
std::vector<std::string> Messages(const pkg::logging::testing::Capture& capture,
                                  std::string_view level) {
  std::vector<std::string> out;
  for (const std::string& line : capture.Lines()) {
    auto json = nlohmann::json::parse(line);
    if (json.value("level", "") == level) {
      out.push_back(json.value("message", ""));
    }
  }
  return out;
}

class LeaderElectorTest : public ::testing::Test {
 protected:
  // Setup returns an Error, which is false on success. The JSON format is needed because Messages
  // parses each captured line.
  void SetUp() override { ASSERT_FALSE(pkg::logging::Setup("json", "", 4, true)); }

  // Builds the config for one candidate. The callbacks capture events by reference, so it must
  // outlive the elector made from this config.
  LeaderElectionConfig Config(const std::string& id, std::shared_ptr<FakeLeaseClient> client,
                              Events& events) {
    auto lock = NewLeaseLock("velmora", kLease, client, ResourceLockConfig{id});
    EXPECT_TRUE(lock);
    LeaderElectionConfig config{
        .lock = *lock,
        .lease_duration = kLeaseDuration,
        .renew_deadline = kRenewDeadline,
        .retry_period = kRetry,
        .clock = clock_,
    };
    // Stays in the callback until the leading context ends, so the second event proves that the
    // elector really ended that context and not just that Run returned.
    config.callbacks.on_started_leading = [&events](const Context& leading) {
      events.Add("started");
      leading.Wait();
      events.Add("leading context ended");
    };
    config.callbacks.on_stopped_leading = [&events] { events.Add("stopped"); };
    config.callbacks.on_new_leader = [&events](const std::string& leader) {
      events.Add("leader " + leader);
    };
    return config;
  }

  // Returns a candidate that is ready but not running, so a test can still set a fault hook or
  // swap the elector. It lives on the heap because the callbacks and the thread keep references
  // into it, which must stay valid when the pointer is handed on.
  std::unique_ptr<Candidate> Prepare(const std::string& id) {
    auto c = std::make_unique<Candidate>();
    c->id = id;
    // A client per candidate keeps call counts and faults apart, while store_ is the one Lease
    // they compete for. The client takes the store_ of this moment, so a test that replaces store_
    // must do so before Prepare.
    c->client = std::make_shared<FakeLeaseClient>("velmora", store_);
    auto elector = NewLeaderElector(Config(id, c->client, c->events));
    EXPECT_TRUE(elector) << elector.error().message();
    c->elector = std::move(*elector);
    std::tie(c->ctx, c->cancel) = WithCancel(Context::Background());
    return c;
  }

  void Start(Candidate& c) {
    // std::launch::async forces a real thread; a deferred task would run only when someone waited
    // on the future without a timeout.
    c.run = std::async(std::launch::async, [&c] { c.elector->Run(c.ctx); });
  }

  std::unique_ptr<Candidate> Run(const std::string& id) {
    auto c = Prepare(id);
    Start(*c);
    return c;
  }

  // Moves the time and waits until `sleepers` candidates wait again.
  void Step(Duration d, size_t sleepers = 1) {
    // A candidate sleeps on the clock between its attempts, so once it sleeps again the attempt
    // set off by the advance is over and its effect can be checked.
    clock_->Advance(d);
    ASSERT_TRUE(clock_->WaitForSleepers(sleepers));
  }

  // A Lease as another candidate writes it when it renews at the current time.
  void PutHeldBy(const std::string& holder, int transitions = 0) {
    const std::string now = *WallNow().Format();
    // The duration equals kLeaseDuration in seconds. Each Put counts as a new write, so an update
    // based on an earlier read of the Lease then fails with a conflict.
    store_->Put({{"metadata", {{"name", kLease}, {"namespace", "velmora"}}},
                 {"spec",
                  {{"holderIdentity", holder},
                   {"leaseDurationSeconds", 12},
                   {"acquireTime", now},
                   {"renewTime", now},
                   {"leaseTransitions", transitions}}}});
  }

  LeaderElectionRecord Stored() const {
    auto lease = store_->Lease(kLease);
    EXPECT_TRUE(lease);
    // An empty record stands in for a missing Lease, so the failure is recorded and the caller's
    // comparison still runs.
    return lease ? RecordFromLease(*lease) : LeaderElectionRecord{};
  }

  // The fake clock's wall time, whole milliseconds from a whole second: a record keeps it exactly.
  MicroTime WallNow() const { return MicroTime::FromTimePoint(clock_->WallNow()); }

  pkg::logging::testing::Capture capture_;
  std::shared_ptr<FakeClock> clock_ = std::make_shared<FakeClock>();
  std::shared_ptr<LeaseStore> store_ = std::make_shared<LeaseStore>();
};

TEST_F(LeaderElectorTest, AcquiresAFreshLeaseRenewsItAndNeverReleasesIt) {
  auto a = Prepare("pod-a");
  EXPECT_FALSE(a->elector->IsLeader());
  EXPECT_EQ(a->elector->GetLeader(), "");
  Start(*a);
  // The candidate first sleeps after its acquiring attempt, so the Lease is written by now and the
  // clock still shows the time of that write.
  ASSERT_TRUE(clock_->WaitForSleepers(1));
  const MicroTime acquired = WallNow();
  EXPECT_EQ(Stored(), (LeaderElectionRecord{.holder_identity = "pod-a",
                                            .lease_duration_seconds = 12,
                                            .acquire_time = acquired,
                                            .renew_time = acquired,
                                            .lease_transitions = 0}));
  ASSERT_TRUE(a->events.WaitFor("started"));
  EXPECT_TRUE(a->elector->IsLeader());
  EXPECT_EQ(a->elector->GetLeader(), "pod-a");

  // Two steps of 2s bring two renewals: renew_time moves to +4s while acquire_time and the
  // transition count stay. The first write was a create, so the client counts exactly two updates.
  Step(kRetry);
  Step(kRetry);
  EXPECT_EQ(Stored(), (LeaderElectionRecord{.holder_identity = "pod-a",
                                            .lease_duration_seconds = 12,
                                            .acquire_time = acquired,
                                            .renew_time = Plus(acquired, seconds(4)),
                                            .lease_transitions = 0}));
  const int updates = a->client->Calls(Verb::kUpdate);
  EXPECT_EQ(updates, 2);

  a->Stop();
  // Run does not wait for the leading work, so its last event may come after Stop has returned.
  ASSERT_TRUE(a->events.WaitFor("leading context ended"));
  // Renewals report no new leader; the end of Run writes nothing.
  EXPECT_THAT(a->events.All(),
              UnorderedElementsAre("started", "leader pod-a", "leading context ended", "stopped"));
  EXPECT_EQ(a->client->Calls(Verb::kUpdate), updates);
  EXPECT_EQ(Stored().holder_identity, "pod-a");
  EXPECT_EQ(Stored().renew_time, Plus(acquired, seconds(4)));
}

TEST_F(LeaderElectorTest, TakesOverOnlyALeaseDurationAfterTheLastObservedRenewal) {
  // The holder's clock is far behind: only what this candidate observes counts.
  clock_->Advance(std::chrono::hours(1));
  PutHeldBy("pod-b", 4);
  clock_->Advance(-std::chrono::hours(1));

  std::mutex mu;
  // Filled by the hook on the candidate's thread and read by the test, hence the mutex.
  std::vector<Clock::MonotonicTime> gets;
  auto a = Prepare("pod-a");
  // The hook only records when each Get happens. Returning an empty Error lets the call go
  // through.
  a->client->SetFault([&](Verb verb) {
    if (verb == Verb::kGet) {
      std::lock_guard lock(mu);
      gets.push_back(clock_->Now());
    }
    return Error();
  });
  Start(*a);
  ASSERT_TRUE(clock_->WaitForSleepers(1));
  ASSERT_TRUE(a->events.WaitFor("leader pod-b"));
  EXPECT_EQ(a->elector->GetLeader(), "pod-b");
  EXPECT_FALSE(a->elector->IsLeader());

  // pod-b keeps renewing for a while, then stops.
  const Duration step = milliseconds(100);
  Clock::MonotonicTime last_renewal;
  // 300 steps of 100ms make 30s, with a renewal by pod-b every 20 steps, or 2s. That is well over
  // the 12s lease duration, so a candidate that counted from its first look instead of the latest
  // renewal would have taken over by now.
  for (int i = 1; i <= 300; ++i) {
    if (i % 20 == 0) {
      PutHeldBy("pod-b", 4);
      last_renewal = clock_->Now();
    }
    Step(step);
  }
  ASSERT_EQ(Stored().holder_identity, "pod-b");
  EXPECT_FALSE(a->events.Has("started"));

  // The bound of 30s is ample: pod-a sees the last renewal within 4.5s and takes over less than
  // 16.5s after that, 21s in all.
  for (int i = 0; i < 300 && Stored().holder_identity == "pod-b"; ++i) {
    Step(step);
  }
  ASSERT_EQ(Stored().holder_identity, "pod-a");
  const MicroTime taken = WallNow();

  // Held until the test ends. The hook takes the same mutex, so a Step placed below would block
  // the candidate in its next Get and never see it sleep again.
  std::lock_guard lock(mu);
  // The first look after the last renewal is when this candidate saw it (a look at the same
  // instant came before the renewal: looks happen only after the time moved).
  const auto observed =
      *std::find_if(gets.begin(), gets.end(), [&](auto t) { return t > last_renewal; });
  const auto take_over = gets.back();
  // The last look that comes too early can fall just short of 12s after the observation and the
  // next follows up to 4.4s later. With the 100ms grain of the steps the take-over comes less than
  // 16.5s after it.
  EXPECT_GE(take_over - observed, kLeaseDuration);
  EXPECT_LT(take_over - observed, kLeaseDuration + kMaxAcquireWait + step);
  for (size_t i = 1; i < gets.size(); ++i) {
    EXPECT_GE(gets[i] - gets[i - 1], kRetry) << "attempt " << i;
    EXPECT_LE(gets[i] - gets[i - 1], kMaxAcquireWait + step) << "attempt " << i;
  }
  // A change of holder sets a new acquire_time and raises the transition count from 4 to 5.
  EXPECT_EQ(Stored(), (LeaderElectionRecord{.holder_identity = "pod-a",
                                            .lease_duration_seconds = 12,
                                            .acquire_time = taken,
                                            .renew_time = taken,
                                            .lease_transitions = 5}));
  ASSERT_TRUE(a->events.WaitFor("started"));
  a->Stop();
  EXPECT_THAT(a->events.All(), Contains("leader pod-a"));
  EXPECT_EQ(a->events.All().front(), "leader pod-b");
}

TEST_F(LeaderElectorTest, ALostRaceIsNotAnError) {
  // racing_verb is the call just before which the other candidate writes, and logged is the
  // message the lost race must leave.
  struct Case {
    const char* name;
    bool lease_exists;
    Verb racing_verb;
    const char* logged;
  };
  const Case cases[] = {
      {"another candidate creates the Lease first", false, Verb::kCreate,
       "lost the race to create the lease"},
      {"another candidate updates the free Lease first", true, Verb::kUpdate,
       "lost the race to update the lease"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case needs a store without a Lease and an empty log, or the first case's Lease and
    // messages would leak into the second.
    store_ = std::make_shared<LeaseStore>();
    capture_.Clear();
    if (c.lease_exists) {
      // An empty holder marks the Lease as free, so the candidate tries to update it at once
      // instead of waiting for it to expire.
      PutHeldBy("");
    }
    auto a = Prepare("pod-a");
    bool raced = false;
    // Writes pod-c's Lease after the candidate has read the old state but before its own write
    // lands. The create then finds an existing Lease and the update a newer version. The flag
    // keeps this to one race.
    a->client->SetFault([&](Verb verb) {
      if (verb == c.racing_verb && !raced) {
        raced = true;
        PutHeldBy("pod-c");
      }
      return Error();
    });
    Start(*a);
    ASSERT_TRUE(clock_->WaitForSleepers(1));
    // The next attempts see pod-c as the holder. Both steps together take 8.8s, less than the 12s
    // lease, so pod-a has no right to take over yet.
    Step(kMaxAcquireWait);
    Step(kMaxAcquireWait);
    EXPECT_TRUE(raced);
    EXPECT_EQ(Stored().holder_identity, "pod-c");
    EXPECT_EQ(a->elector->GetLeader(), "pod-c");
    a->Stop();
    // Without leading there is no "started", yet the stopped callback still runs when Run ends.
    EXPECT_THAT(a->events.All(), ElementsAre("leader pod-c", "stopped"));
    EXPECT_THAT(Messages(capture_, "error"), IsEmpty());
    EXPECT_THAT(Messages(capture_, "-2"), Contains(c.logged));
  }
}

TEST_F(LeaderElectorTest, ErrorsWhileAcquiringAreRetried) {
  auto a = Prepare("pod-a");
  int failures = 2;
  a->client->SetFault([&](Verb verb) {
    // The verb is tested first, so only Gets use up the failures: the first two attempts fail and
    // the third goes through.
    return verb == Verb::kGet && failures-- > 0 ? testing::ForbiddenError("get", kLease) : Error();
  });
  Start(*a);
  ASSERT_TRUE(clock_->WaitForSleepers(1));
  // A Get that fails with anything but "not found" must not lead to a create.
  EXPECT_FALSE(store_->Lease(kLease));
  Step(kMaxAcquireWait);
  EXPECT_FALSE(store_->Lease(kLease));
  Step(kMaxAcquireWait);
  EXPECT_EQ(Stored().holder_identity, "pod-a");
  ASSERT_TRUE(a->events.WaitFor("started"));
  a->Stop();
  EXPECT_THAT(Messages(capture_, "error"),
              ElementsAre("error retrieving resource lock", "error retrieving resource lock"));
}

using velmora::testing::ProcessThreads;

// The notifier's thread starts with the first holder to report, and the holder a candidate
// becomes itself is reported as well as one it observes.
TEST_F(LeaderElectorTest, NotifierStartsWithTheFirstReport) {
  // A sanitizer's runtime starts a thread with the process's first new thread, and the deadline
  // timer its own with the first deadline: both are counted in `before`.
  std::thread([] {}).join();
  (void)WithTimeout(Context::Background(), std::chrono::hours(1)).first;
  // Has to be read after both warm-ups and before Start, because the test expects exactly one more
  // thread than this.
  const size_t before = ProcessThreads();
  auto a = Prepare("pod-a");
  std::mutex mu;
  std::vector<size_t> threads_at_get;  // guarded by mu
  int failures = 2;                    // guarded by mu
  a->client->SetFault([&](Verb verb) {
    if (verb != Verb::kGet) {
      return Error();
    }
    std::lock_guard lock(mu);
    // Counted inside the Get, when Run's thread is certain to exist. The first two Gets fail, so
    // no holder is known at either of them.
    threads_at_get.push_back(ProcessThreads());
    return failures-- > 0 ? testing::ForbiddenError("get", kLease) : Error();
  });
  Start(*a);
  ASSERT_TRUE(clock_->WaitForSleepers(1));
  Step(kMaxAcquireWait);
  Step(kMaxAcquireWait);
  ASSERT_TRUE(a->events.WaitFor("started"));
  ASSERT_TRUE(a->events.WaitFor("leader pod-a"));
  a->Stop();
  // The leading work runs on a thread of its own, which Run does not wait for.
  ASSERT_TRUE(a->events.WaitFor("leading context ended"));
  std::lock_guard lock(mu);
  // While no holder was seen, Run's own thread is the only one.
  ASSERT_GE(threads_at_get.size(), 2u);
  EXPECT_EQ(threads_at_get[0], before + 1);
  EXPECT_EQ(threads_at_get[1], before + 1);
  EXPECT_THAT(a->events.All(),
              UnorderedElementsAre("started", "leader pod-a", "leading context ended", "stopped"));
}

TEST_F(LeaderElectorTest, RenewalKeepsLeadershipUntilItHasFailedForTheRenewDeadline) {
  struct Case {
    const char* name;
    Error fault;
    int failing_attempts;  // renewal attempts that fail, each kRetry apart
    bool keeps_leading;
  };
  const Case cases[] = {
      {"failures shorter than the deadline", testing::InternalError("etcd unavailable"), 4, true},
      {"failures for the whole deadline", testing::ForbiddenError("get", kLease), 100, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    store_ = std::make_shared<LeaseStore>();
    auto a = Run("pod-a");
    ASSERT_TRUE(clock_->WaitForSleepers(1));
    ASSERT_TRUE(a->events.WaitFor("started"));
    // The hook is set while the candidate sleeps after acquiring, so the first Get it affects is
    // that of the first renewal.
    int left = c.failing_attempts;
    a->client->SetFault(
        [&](Verb verb) { return verb == Verb::kGet && left-- > 0 ? c.fault : Error(); });
    const MicroTime last_renewal = WallNow();
    // The first renewal is one retry period after the acquire, then retries every period until
    // the deadline: the attempts at +0, +2, +4, +6 and +8 seconds.
    for (int i = 0; i < 5; ++i) {
      Step(kRetry);
      EXPECT_FALSE(a->Returned()) << "gave up after " << i << " failed attempts";
    }
    EXPECT_EQ(Stored().renew_time,
              c.keeps_leading ? Plus(last_renewal, seconds(10)) : last_renewal);
    // Not a Step, because in the failing case Run returns here and no candidate sleeps again. The
    // first failed renewal was 2s after the acquire, so its 10s deadline falls on this moment, at
    // 12s.
    clock_->Advance(kRetry);
    if (c.keeps_leading) {
      ASSERT_TRUE(clock_->WaitForSleepers(1));
      EXPECT_FALSE(a->Returned());
      EXPECT_EQ(Stored().renew_time, Plus(last_renewal, seconds(12)));
      EXPECT_FALSE(a->events.Has("leading context ended"));
      a->Stop();
    } else {
      ASSERT_TRUE(a->Returned(seconds(5)));
      // One Get to acquire and five to renew; reaching the deadline brings no sixth attempt.
      EXPECT_EQ(a->client->Calls(Verb::kGet), 1 + 5);
    }
    ASSERT_TRUE(a->events.WaitFor("leading context ended"));
    EXPECT_TRUE(a->events.Has("stopped"));
  }
}

TEST_F(LeaderElectorTest, EndingTheContextWhileAcquiringReturnsWithoutLeading) {
  PutHeldBy("pod-b");
  auto a = Run("pod-a");
  ASSERT_TRUE(clock_->WaitForSleepers(1));
  a->Stop();
  EXPECT_THAT(a->events.All(), ElementsAre("leader pod-b", "stopped"));
  EXPECT_FALSE(a->elector->IsLeader());
  // A candidate that never held the Lease must not write to it on its way out.
  EXPECT_EQ(a->client->Calls(Verb::kUpdate), 0);
}

TEST_F(LeaderElectorTest, RunDoesNotWaitForLeadingWorkThatIgnoresItsContext) {
  auto a = Prepare("pod-a");
  std::promise<void> release;
  // Lets the test decide when the leading work ends. The fixture's Config would not do here, as
  // its callback returns once the context ends.
  std::shared_future<void> released = release.get_future().share();
  std::atomic<bool> work_done = false;
  auto lock = NewLeaseLock("velmora", kLease, a->client, ResourceLockConfig{"pod-a"});
  ASSERT_TRUE(lock);
  LeaderElectionConfig config{.lock = *lock,
                              .lease_duration = kLeaseDuration,
                              .renew_deadline = kRenewDeadline,
                              .retry_period = kRetry,
                              .clock = clock_};
  config.callbacks.on_started_leading = [&](const Context&) {
    a->events.Add("started");
    released.wait();
    work_done = true;
  };
  config.callbacks.on_stopped_leading = [&] { a->events.Add("stopped"); };
  // Replaces the elector made by Prepare, which is allowed only because Start has not been called
  // yet.
  a->elector = std::make_unique<LeaderElector>(std::move(config));
  Start(*a);
  ASSERT_TRUE(a->events.WaitFor("started"));
  a->Stop();
  EXPECT_TRUE(a->events.Has("stopped"));
  // Stop has returned while the work is still blocked, which shows that Run did not wait for it.
  EXPECT_FALSE(work_done);
  // Must come before the reset, which joins the work and would otherwise never return. The reset
  // is explicit because the callback refers to locals declared after `a`, which are destroyed
  // before it.
  release.set_value();
  a->elector.reset();  // joins the leading work
  EXPECT_TRUE(work_done);
}

TEST(ValidateConfig, NamesWhatIsWrong) {
  auto store = std::make_shared<LeaseStore>();
  auto client = std::make_shared<FakeLeaseClient>("velmora", store);
  // NewLeaseLock accepts an empty identity, so the config check is the one that has to catch it.
  auto lock = [&](std::string id) {
    return *NewLeaseLock("velmora", kLease, client, ResourceLockConfig{std::move(id)});
  };
  // Sets only what is required: the clock and the other two callbacks may be left out.
  auto valid = [&] {
    LeaderElectionConfig config{.lock = lock("pod-a"),
                                .lease_duration = seconds(12),
                                .renew_deadline = seconds(10),
                                .retry_period = seconds(2)};
    config.callbacks.on_started_leading = [](const Context&) {};
    return config;
  };
  struct Case {
    const char* name;
    // Breaks a valid config in one way; an empty want means the config must pass.
    std::function<void(LeaderElectionConfig&)> change;
    std::string want;
  };
  // The checks run in a fixed order and the first failure is reported: with all durations zero the
  // lease duration is named, not the retry period. A retry period of -1s passes the jitter check,
  // as -1.2s is below 10s, and is caught by the check of its own.
  const Case cases[] = {
      {"valid", [](auto&) {}, ""},
      {"lease duration equal to renew deadline", [](auto& c) { c.lease_duration = seconds(10); },
       "lease duration (10s) must be greater than renew deadline (10s)"},
      {"all zero",
       [](auto& c) { c.lease_duration = c.renew_deadline = c.retry_period = Duration::zero(); },
       "lease duration (0s) must be greater than renew deadline (0s)"},
      {"renew deadline within the jittered retry period",
       [](auto& c) { c.retry_period = milliseconds(8334); },
       "renew deadline (10s) must be greater than retry period (8.334s) times the jitter factor "
       "1.2"},
      {"negative retry period", [](auto& c) { c.retry_period = -seconds(1); },
       "retry period (-1s) must be greater than zero"},
      {"no lock", [](auto& c) { c.lock = nullptr; }, "the lock is missing"},
      {"empty identity", [&](auto& c) { c.lock = lock(""); }, "the lock's identity is empty"},
      {"no started-leading callback", [](auto& c) { c.callbacks.on_started_leading = nullptr; },
       "the OnStartedLeading callback is missing"},
  };
  for (const Case& c : cases) {
    LeaderElectionConfig config = valid();
    c.change(config);
    EXPECT_EQ(ValidateConfig(config).message(), c.want) << c.name;
    // The constructor function must agree with ValidateConfig, so a bad config never yields an
    // elector.
    auto elector = NewLeaderElector(config);
    EXPECT_EQ(elector.has_value(), c.want.empty()) << c.name;
  }
  // The smallest retry period the jitter allows passes.
  LeaderElectionConfig edge = valid();
  // 8333ms times 1.2 is 9.9996s, just below the deadline of 10s, while the 8334ms used above gives
  // 10.0008s.
  edge.retry_period = milliseconds(8333);
  EXPECT_FALSE(ValidateConfig(edge));
}

}  // namespace
}  // namespace velmora::platform::kube::leaderelection
