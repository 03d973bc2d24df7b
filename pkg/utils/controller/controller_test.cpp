/*
 * Exercises a controller's run loop, its event handlers, its key function and the wrapper that
 * runs a named controller in a group. In the run-loop tests the loop has a thread of its own: the
 * test adds keys to the queue, waits in real time until a count is reached, steps a fake clock,
 * and reads the results once the loop has been joined. The handler tests feed an informer from a
 * fake client and drain the queue to see which keys arrived. State touched by both sides sits
 * behind a mutex or is atomic, and log lines are parsed back from JSON so that single fields can
 * be compared.
 */
#include "pkg/utils/controller/controller.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>

#include "pkg/logging/testing.h"
#include "pkg/metrics/controller_metrics.h"
#include "platform/base/thread_testing.h"
#include "platform/kube/informer/testing.h"

namespace velmora::pkg::utils::controller {
namespace {

namespace informer = platform::kube::informer;
namespace workqueue = platform::kube::workqueue;
using std::chrono::milliseconds;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;

// Records what the run loop reports. Workers call it from their own threads while a test polls
// `requeues`, hence the mutex. `drops` and `reconciles` hold the reported name, which is the
// controller's and not the key's, while `requeues` holds the retry number passed in, so one key
// failing three times gives 1, 2, 3.
class FakeMetrics final : public metrics::ControllerMetrics {
 public:
  void RecordQueueDrop(const Context&, std::string_view name) override {
    std::lock_guard lock(mu);
    drops.emplace_back(name);
  }
  void RecordReconcileIncrease(const Context&, std::string_view name) override {
    std::lock_guard lock(mu);
    reconciles.emplace_back(name);
  }
  void RecordRequeueIncrease(const Context&, std::string_view name, int n) override {
    std::lock_guard lock(mu);
    EXPECT_EQ(name, "test-controller");
    requeues.push_back(n);
  }
  std::mutex mu;
  std::vector<std::string> drops, reconciles;  // guarded by mu
  std::vector<int> requeues;                   // guarded by mu
};

// Captured log lines as JSON.
std::vector<nlohmann::json> Logged(const logging::testing::Capture& capture) {
  // Flushed before reading, so that a line logged just before the call is counted too.
  logging::Flush();
  std::vector<nlohmann::json> out;
  for (const std::string& line : capture.Lines()) {
    // parse() throws on anything that is not JSON, so a stray plain-text line fails the test as
    // well.
    out.push_back(nlohmann::json::parse(line));
  }
  return out;
}
// Matches the whole message, not a part of it. Each call parses the complete capture again, so the
// result is a snapshot: lines logged later need another call.
std::vector<nlohmann::json> WithMessage(const logging::testing::Capture& capture,
                                        std::string_view message) {
  std::vector<nlohmann::json> out;
  for (auto& line : Logged(capture)) {
    if (line.value("message", "") == message) {
      out.push_back(line);
    }
  }
  return out;
}

// A controller over a fake-clock queue, run on a thread of its own. Reconcile calls are counted
// and answered by `result`.
class RunFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(logging::Setup("json", "", 4, true));
    metrics::SetControllerMetrics(metrics_);
  }
  // The loop is joined before the metrics are taken away, so no worker can report to them
  // afterwards. This also covers a test that left early on a failed ASSERT, as destroying a
  // std::thread that is still joinable ends the process.
  void TearDown() override {
    Stop();
    metrics::SetControllerMetrics(nullptr);
  }

  // Returns as soon as the thread is launched, without waiting for the workers. `result` runs on
  // the worker threads with no fixture lock held, so it may block, and with several workers it has
  // to do its own locking. A second Start needs a Stop first, because assigning to a joinable
  // std::thread ends the process.
  void Start(
      int maxRetries,
      std::function<Error(const std::string&, const std::string&, const std::string&)> result,
      int workers = 1, std::vector<Routine> routines = {}) {
    auto [ctx, cancel] = WithCancel(Context::Background());
    cancel_ = cancel;
    // The context is copied into the thread, since the local binding is gone when Start returns.
    // The queue is reached through `this`, so `queue_` must not be replaced until Stop has joined.
    runner_ = std::thread([this, ctx = ctx, maxRetries, result, workers, routines] {
      utils::controller::Run(
          ctx, logging::WithName("test"), "test-controller", milliseconds(10), *queue_, workers,
          maxRetries,
          [this, result](const Context&, const logging::Logger&, const std::string& key,
                         const std::string& ns, const std::string& name) {
            {
              // The call is counted before `result` runs, so WaitForCalls(n) means that the nth
              // call has begun, not that it has returned. The lock ends with this block: held
              // across a `result` that blocks, it would stall the other workers and Calls().
              std::lock_guard lock(mu_);
              calls_.push_back(clock_->Now());
              cv_.notify_all();
            }
            return result(key, ns, name);
          },
          routines);
    });
  }
  // May be called repeatedly, as TearDown does after a test's own Stop: once joined, the thread is
  // no longer joinable. After the join, the loop's thread writes nothing more.
  void Stop() {
    if (runner_.joinable()) {
      cancel_();
      runner_.join();
    }
  }
  // Waits (real time) until n reconcile calls happened; false after a few seconds.
  bool WaitForCalls(size_t n, milliseconds timeout = milliseconds(5000)) {
    // The predicate is tested before the first wait, so a count already reached returns at once.
    // An expected false costs the full timeout, which is why such checks pass only a few
    // milliseconds.
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, timeout, [&] { return calls_.size() >= n; });
  }
  // Waits (real time) until n retries were scheduled, so that stepping the clock cannot come
  // before the retry's delay is taken.
  bool WaitForRequeues(size_t n) {
    // Polled because FakeMetrics signals nobody. 5000 rounds of at least 1 ms give the loop at
    // least five seconds, and the lock is released before each sleep so that workers can record.
    for (int i = 0; i < 5000; ++i) {
      {
        std::lock_guard lock(metrics_->mu);
        if (metrics_->requeues.size() >= n) {
          return true;
        }
      }
      std::this_thread::sleep_for(milliseconds(1));
    }
    return false;
  }
  size_t Calls() {
    std::lock_guard lock(mu_);
    return calls_.size();
  }

  logging::testing::Capture capture_;
  std::shared_ptr<FakeMetrics> metrics_ = std::make_shared<FakeMetrics>();
  // Has to stay above `queue_`: members are initialised in the order of declaration, and the queue
  // is built with this clock.
  std::shared_ptr<workqueue::FakeClock> clock_ = std::make_shared<workqueue::FakeClock>();
  std::unique_ptr<Queue> queue_ = NewQueue("test-controller", clock_);
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<workqueue::Clock::TimePoint> calls_;  // guarded by mu_
  CancelFunc cancel_;
  std::thread runner_;
};

// A limit of 10 allows ten retries after the first try, so 11 calls in all. The delays run 5, 10,
// 20 ms and so on up to 2560 ms, 5115 ms together, all of it on the fake clock.
TEST_F(RunFixture, AlwaysFailingKeyIsRetriedWithBackOffThenDropped) {
  Start(10, [](auto&&...) { return Error("boom"); });
  queue_->Add(Key("ns/a"));
  ASSERT_TRUE(WaitForCalls(1));
  // Each retry comes exactly when the per-key back-off (5 ms doubling) has passed.
  for (size_t n = 1; n <= 10; ++n) {
    ASSERT_TRUE(WaitForRequeues(n));
    const auto delay = milliseconds(5) * (1 << (n - 1));
    // Stopping one nanosecond short and then adding it pins the delay from both sides. For n = 4
    // the delay is 5 ms * 8 = 40 ms: nothing may happen at 39.999999 ms, and the call must come at
    // 40 ms.
    clock_->Step(delay - std::chrono::nanoseconds(1));
    EXPECT_FALSE(WaitForCalls(n + 1, milliseconds(5))) << "retry " << n << " came early";
    clock_->Step(std::chrono::nanoseconds(1));
    ASSERT_TRUE(WaitForCalls(n + 1)) << "retry " << n;
  }
  // Far beyond the longest delay, so a retry still scheduled after the 11th call would come due
  // here and show up as a 12th.
  clock_->Step(std::chrono::seconds(10000));
  EXPECT_FALSE(WaitForCalls(12, milliseconds(20)));
  Stop();
  EXPECT_EQ(Calls(), 11u);
  // Dropping a key also forgets its failures; otherwise the same key added later would start with
  // a long delay and no retries left.
  EXPECT_EQ(queue_->NumRequeues(Key("ns/a")), 0);
  {
    std::lock_guard lock(metrics_->mu);
    EXPECT_THAT(metrics_->requeues, ElementsAre(1, 2, 3, 4, 5, 6, 7, 8, 9, 10));
    EXPECT_EQ(metrics_->drops, std::vector<std::string>{"test-controller"});
    EXPECT_EQ(metrics_->reconciles.size(), 11u);
  }
  auto dropped = WithMessage(capture_, "Failed to process request");
  ASSERT_EQ(dropped.size(), 1u);
  EXPECT_EQ(dropped[0]["level"], "error");
  EXPECT_EQ(dropped[0]["error"], "boom");
  EXPECT_EQ(dropped[0]["obj"], "ns/a");
  auto retries = WithMessage(capture_, "Retrying request");
  ASSERT_EQ(retries.size(), 10u);
  EXPECT_EQ(retries[0]["v"], 3);
  EXPECT_EQ(retries[0]["error"], "boom");
}

// Four calls are expected: one for "ns/gone", which is not retried, and three for "ns/flaky",
// which fails twice and then succeeds.
TEST_F(RunFixture, NotFoundIsDroppedAtOnceAndSuccessResetsTheCount) {
  std::atomic<int> failures_left{2};
  Start(10, [&](const std::string& key, auto&&...) {
    if (key == "ns/gone") {
      return Error("configmap \"gone\" not found", APIStatus{.code = 404, .reason = "NotFound"});
    }
    // The old value is compared, so 2 and 1 give an error and 0 gives success.
    return failures_left-- > 0 ? Error("transient") : Error();
  });
  queue_->Add(Key("ns/gone"));
  ASSERT_TRUE(WaitForCalls(1));
  queue_->Add(Key("ns/flaky"));
  ASSERT_TRUE(WaitForRequeues(1));
  clock_->Step(milliseconds(5));
  ASSERT_TRUE(WaitForRequeues(2));
  clock_->Step(milliseconds(10));
  ASSERT_TRUE(WaitForCalls(4));
  // The third try succeeded, so no retry may be pending: a step well past the next delay of 20 ms
  // must bring no fifth call.
  clock_->Step(std::chrono::seconds(10));
  EXPECT_FALSE(WaitForCalls(5, milliseconds(20)));
  Stop();
  EXPECT_EQ(queue_->NumRequeues(Key("ns/flaky")), 0);
  EXPECT_EQ(queue_->NumRequeues(Key("ns/gone")), 0);
  std::lock_guard lock(metrics_->mu);
  // A not-found error ends the key without counting as a queue drop. It leaves only the log line
  // checked below, and no retry number either.
  EXPECT_TRUE(metrics_->drops.empty());
  EXPECT_THAT(metrics_->requeues, ElementsAre(1, 2));
  EXPECT_EQ(metrics_->reconciles.size(), 4u);
  auto dropped = WithMessage(capture_, "Dropping request from the queue");
  ASSERT_EQ(dropped.size(), 1u);
  EXPECT_EQ(dropped[0]["v"], 4);
  EXPECT_EQ(dropped[0]["obj"], "ns/gone");
  EXPECT_EQ(dropped[0]["error"], "configmap \"gone\" not found");
  EXPECT_TRUE(WithMessage(capture_, "Failed to process request").empty());
}

// Covers four key shapes: namespace and name, a bare name with an empty namespace, an explicit key
// handed over whole with both parts empty although it has a slash, and a text with two slashes,
// which is an error.
TEST_F(RunFixture, KeysAreSplitOrPassedThrough) {
  std::mutex seen_mu;
  std::vector<std::string> seen;
  Start(2, [&](const std::string& key, const std::string& ns, const std::string& name) {
    std::lock_guard lock(seen_mu);
    seen.push_back(key + "|" + ns + "|" + name);
    return Error();
  });
  queue_->Add(Key("ns/a"));
  queue_->Add(Key("cluster"));
  queue_->Add(Key(ExplicitKey{"x/y"}));
  queue_->Add(Key("a/b/c"));
  ASSERT_TRUE(WaitForCalls(3));
  // "a/b/c" never reaches the function: retried twice, then dropped.
  clock_->Step(milliseconds(5));
  clock_->Step(milliseconds(10));
  // Nothing here counts tries that fail before the function is called, so the log is polled for
  // the final message. The clock is stepped in each round because the two steps above may have
  // come before the retries were scheduled.
  for (int i = 0; i < 2000 && WithMessage(capture_, "Failed to process request").empty(); ++i) {
    clock_->Step(milliseconds(10));
    std::this_thread::sleep_for(milliseconds(1));
  }
  Stop();
  // Read without `seen_mu`, as Stop has joined the loop. The order is fixed because a single
  // worker takes the keys in the order they were added.
  EXPECT_THAT(seen, ElementsAre("ns/a|ns|a", "cluster||cluster", "x/y||"));
  auto dropped = WithMessage(capture_, "Failed to process request");
  ASSERT_EQ(dropped.size(), 1u);
  EXPECT_EQ(dropped[0]["error"], "unexpected key format: \"a/b/c\"");
  EXPECT_EQ(WithMessage(capture_, "Retrying request").size(), 2u);
  // Every key was reconciled once per try, successful or not.
  std::lock_guard lock(metrics_->mu);
  // Three good keys take one try each and "a/b/c" takes three: the first and two retries.
  EXPECT_EQ(metrics_->reconciles.size(), 6u);
}

TEST_F(RunFixture, ShutdownCancelsRunningReconcilesAndWaitsForThem) {
  std::atomic<bool> routine_ran{false};
  Start(10, [&](auto&&...) { return Error(); }, 2,
        {[&](const Context& ctx, const logging::Logger&) {
          routine_ran = true;
          ctx.Wait();
        }});
  // Cancelling before the routine has started could end the loop without it ever having run.
  while (!routine_ran) {
    std::this_thread::sleep_for(milliseconds(1));
  }
  Stop();
  EXPECT_TRUE(routine_ran);
  EXPECT_TRUE(queue_->ShuttingDown());
  std::vector<std::string> messages;
  for (auto& line : Logged(capture_)) {
    messages.push_back(line.value("message", ""));
  }
  // Gives the index of the first match, or the size of the list when there is none. A message
  // missing on the left of a comparison therefore fails it, since no index is larger than the
  // size.
  auto pos = [&](std::string_view m) {
    return std::find(messages.begin(), messages.end(), m) - messages.begin();
  };
  EXPECT_LT(pos("starting ..."), pos("waiting for workers to terminate ..."));
  EXPECT_LT(pos("waiting for workers to terminate ..."), pos("stopped"));
  EXPECT_LT(pos("worker stopped"), pos("stopped"));
  EXPECT_LT(pos("routine stopped"), pos("stopped"));
  EXPECT_EQ(std::count(messages.begin(), messages.end(), "worker stopped"), 2);
  // Being the first match and the last line at once, "stopped" occurs exactly once and nothing is
  // logged after it.
  EXPECT_EQ(pos("stopped"), static_cast<long>(messages.size()) - 1);
}

using velmora::testing::ProcessThreads;

// The first worker runs on Run's own thread: every worker and routine beyond it has one more.
TEST_F(RunFixture, FirstWorkerRunsOnRunsThread) {
  // A sanitizer's runtime starts a thread of its own with the process's first new thread: let it,
  // so that it is counted in `before`.
  std::thread([] {}).join();
  // Three workers must add three threads, Run's own and two more; one worker with two routines
  // also adds three. With no worker and one routine it is two, as Run's thread exists even when it
  // has nothing to reconcile.
  const struct {
    int workers;
    size_t routines;
  } cases[] = {{1, 0}, {3, 0}, {1, 2}, {0, 1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.workers << " workers, " << c.routines << " routines");
    // Stop leaves the queue shutting down, so each case needs a fresh one. The swap is allowed
    // only because the previous loop has been joined.
    queue_ = NewQueue("test-controller", clock_);
    const size_t before = ProcessThreads();
    std::mutex mu;
    std::condition_variable cv;
    int busy = 0;          // guarded by mu: workers in a reconcile and routines started
    bool release = false;  // guarded by mu
    // Holds its caller until `release`. A held worker cannot take a second key, so with one key
    // per worker `busy` reaches the full number only when all of them are inside at the same
    // moment, which is when the threads are counted.
    const auto arrive_and_hold = [&] {
      std::unique_lock lock(mu);
      ++busy;
      cv.notify_all();
      cv.wait(lock, [&] { return release; });
    };
    std::vector<Routine> routines(
        c.routines, [&](const Context&, const logging::Logger&) { arrive_and_hold(); });
    Start(
        10,
        [&](auto&&...) {
          arrive_and_hold();
          return Error();
        },
        c.workers, routines);
    for (int i = 0; i < c.workers; ++i) {
      queue_->Add(Key("ns/" + std::to_string(i)));
    }
    bool all_busy = false;
    {
      std::unique_lock lock(mu);
      all_busy = cv.wait_for(lock, std::chrono::seconds(30),
                             [&] { return busy == c.workers + static_cast<int>(c.routines); });
    }
    // EXPECT rather than ASSERT: returning here would skip the release below, which the held
    // workers and routines are waiting for.
    EXPECT_TRUE(all_busy);
    // Run's thread, then one for each further worker and each routine.
    EXPECT_EQ(ProcessThreads(),
              before + 1 + static_cast<size_t>(std::max(c.workers - 1, 0)) + c.routines);
    {
      // Set under the lock so that a waiter cannot test the flag, miss the notification and then
      // sleep on.
      std::lock_guard lock(mu);
      release = true;
    }
    cv.notify_all();
    Stop();
    // Back to the starting count: no worker or routine outlives Run.
    EXPECT_EQ(ProcessThreads(), before);
  }
}

TEST(RunTest, EndingTheContextCancelsTheReconcileButLetsItFinish) {
  logging::testing::Capture capture;
  ASSERT_FALSE(logging::Setup("json", "", 4, true));
  auto queue = NewQueue("slow");
  auto [ctx, cancel] = WithCancel(Context::Background());
  std::atomic<bool> entered{false};
  std::atomic<bool> finished{false};
  std::thread runner([&, ctx = ctx] {
    utils::controller::Run(ctx, logging::WithName("slow"), "slow", milliseconds(10), *queue, 1, 10,
                           [&](const Context& rctx, auto&&...) {
                             entered = true;
                             rctx.Wait();
                             // Still working after the cancellation. If Run returned without
                             // waiting for its workers, join() would come back during this sleep
                             // and find `finished` false.
                             std::this_thread::sleep_for(milliseconds(20));
                             finished = true;
                             return Error();
                           });
  });
  queue->Add(Key("ns/a"));
  // Cancelling earlier could stop the worker before it took the key, and then there would be no
  // reconcile to wait for.
  while (!entered) {
    std::this_thread::sleep_for(milliseconds(1));
  }
  cancel();
  runner.join();
  EXPECT_TRUE(finished);
  EXPECT_EQ(WithMessage(capture, "stopped").size(), 1u);
  EXPECT_EQ(WithMessage(capture, "done").size(), 1u);
}

// Event handlers over an informer fed by a fake client.
class HandlerFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(logging::Setup("json", "", 4, true));
    client_ = std::make_shared<informer::testing::FakeResourceClient>(
        platform::kube::ResourceDescriptor{"", "v1", "secrets", "Secret", true}, "ns",
        [this](const platform::kube::ListOptions&) {
          std::lock_guard lock(mu_);
          return list_;
        });
    informer::InformerOptions options;
    options.backoff_initial = milliseconds(1);
    informer_ = std::make_shared<informer::SharedIndexInformer>(
        informer::NewListWatchFromClient(client_), options);
  }
  void SetList(nlohmann::json list) {
    std::lock_guard lock(mu_);
    list_ = std::move(list);
  }
  // Takes only what is waiting now, in queue order. Done is called for each key because a key
  // still marked as being processed would be held back when added again; "ns/b" is drained twice
  // in one test below.
  std::vector<std::string> Drain() {
    std::vector<std::string> keys;
    while (queue_->Len() > 0) {
      auto key = queue_->Get();
      keys.push_back(KeyText(*key));
      queue_->Done(*key);
    }
    return keys;
  }

  logging::testing::Capture capture_;
  std::mutex mu_;
  nlohmann::json list_ = informer::testing::List({}, "1");  // guarded by mu_
  std::shared_ptr<informer::testing::FakeResourceClient> client_;
  std::shared_ptr<informer::SharedIndexInformer> informer_;
  std::unique_ptr<Queue> queue_ = NewQueue("handlers");
};

TEST_F(HandlerFixture, DefaultHandlersQueueKeysOfChangesOnly) {
  SetList(informer::testing::List(
      {informer::testing::ConfigMap("ns", "a", "1"), informer::testing::ConfigMap("ns", "b", "2")},
      "2"));
  auto handlers = AddDefaultEventHandlers(logging::WithName("h"), *informer_, *queue_);
  ASSERT_TRUE(handlers.has_value());
  informer_->Start(Context::Background());
  // An open watch is taken as the sign that the list before it has been delivered, so the keys of
  // both objects are already in the queue.
  auto watch = client_->NextWatch();
  ASSERT_TRUE(watch);
  EXPECT_THAT(Drain(), ElementsAre("ns/a", "ns/b"));

  // A resync-like update (same version) queues nothing; a real change does.
  ASSERT_TRUE(watch->Send("MODIFIED", informer::testing::ConfigMap("ns", "a", "1")));
  ASSERT_TRUE(watch->Send("MODIFIED", informer::testing::ConfigMap("ns", "b", "3")));
  ASSERT_TRUE(watch->Send("BOOKMARK", {{"metadata", {{"resourceVersion", "3"}}}}));
  EXPECT_THAT(Drain(), ElementsAre("ns/b"));

  // b deleted while the watch was down: the relist's tombstone queues its key.
  SetList(informer::testing::List({informer::testing::ConfigMap("ns", "a", "1")}, "5"));
  // Code 410 says that the watch's version is too old, which makes the informer list again. In the
  // new list `a` still has version 1 and queues nothing, while `b` is missing and counts as
  // deleted.
  ASSERT_TRUE(watch->Send("ERROR", {{"kind", "Status"}, {"code", 410}, {"reason", "Expired"}}));
  ASSERT_TRUE(client_->NextWatch());
  EXPECT_THAT(Drain(), ElementsAre("ns/b"));

  // Calls the returned function directly, without the informer. It queues the object's key
  // although no event was sent for it.
  EXPECT_FALSE(handlers->enqueue(informer::testing::ConfigMap("ns", "c", "9")));
  EXPECT_THAT(Drain(), ElementsAre("ns/c"));
}

TEST_F(HandlerFixture, KeyFailuresAreLoggedWithoutTheObject) {
  nlohmann::json secret = {
      {"kind", "Secret"},
      {"metadata", {{"namespace", "ns"}, {"name", "tls"}, {"resourceVersion", "1"}}},
      {"data", {{"tls.key", "UFJJVkFURSBLRVk="}}}};
  SetList(informer::testing::List({secret}, "1"));
  // The key function fails for each object, so the add event of the one secret takes the error
  // path and nothing reaches the queue.
  auto handlers = AddKeyedEventHandlers(
      logging::WithName("h"), *informer_, *queue_,
      [](const Object&) -> Result<Key> { return std::unexpected(Error("no key")); });
  ASSERT_TRUE(handlers.has_value());
  informer_->Start(Context::Background());
  ASSERT_TRUE(client_->NextWatch());
  EXPECT_EQ(queue_->Len(), 0u);
  logging::Flush();
  // Searches the complete output, so the secret's data is caught in whatever field or message it
  // might appear.
  EXPECT_THAT(capture_.Output(), Not(HasSubstr("UFJJVkFURSBLRVk=")));
  auto computed = WithMessage(capture_, "failed to compute key name");
  auto enqueued = WithMessage(capture_, "failed to enqueue object");
  ASSERT_EQ(computed.size(), 1u);
  ASSERT_EQ(enqueued.size(), 1u);
  // Compared as a whole: the logged object may hold these three fields and no others.
  const nlohmann::json ref = {{"kind", "Secret"}, {"namespace", "ns"}, {"name", "tls"}};
  EXPECT_EQ(computed[0]["obj"], ref);
  EXPECT_EQ(enqueued[0]["obj"], ref);
  EXPECT_EQ(enqueued[0]["error"], "no key");
}

// A namespaced object gives "namespace/name" and one without a namespace just its name. An
// explicit key is returned unchanged, however many slashes it has, and an object without metadata
// has no key.
TEST(MetaNamespaceKeyTest, Keys) {
  EXPECT_EQ(MetaNamespaceKey(informer::testing::ConfigMap("ns", "a", "1")), "ns/a");
  EXPECT_EQ(MetaNamespaceKey(nlohmann::json{{"metadata", {{"name", "n"}}}}), "n");
  EXPECT_EQ(MetaNamespaceKey(ExplicitKey{"any/thing/x"}), "any/thing/x");
  EXPECT_FALSE(MetaNamespaceKey(nlohmann::json::object()).has_value());
}

// Notes the worker count it was given and blocks until the context ends. The count is atomic
// because Run and the test's check may be on different threads.
class BlockingController final : public Controller {
 public:
  void Run(const Context& ctx, int workers) override {
    runs_workers = workers;
    ctx.Wait();
  }
  std::atomic<int> runs_workers{0};
};

TEST(NamedControllerTest, RunsInTheGroupAndLogsStartAndStop) {
  logging::testing::Capture capture;
  ASSERT_FALSE(logging::Setup("json", "", 2, true));
  auto c = std::make_shared<BlockingController>();
  auto [ctx, cancel] = WithCancel(Context::Background());
  Group group;
  // This has to return while the controller is still blocked, or cancel() would never be reached.
  // The count is read only after group.Wait(), when the controller's Run is over.
  NewController("config", c, 3).Run(ctx, logging::WithName("setup"), group);
  cancel();
  group.Wait();
  EXPECT_EQ(c->runs_workers, 3);
  auto started = WithMessage(capture, "starting controller");
  ASSERT_EQ(started.size(), 1u);
  EXPECT_EQ(started[0]["name"], "config");
  EXPECT_EQ(started[0]["workers"], 3);
  EXPECT_EQ(started[0]["v"], 2);
  EXPECT_EQ(WithMessage(capture, "controller stopped").size(), 1u);
}

}  // namespace
}  // namespace velmora::pkg::utils::controller
