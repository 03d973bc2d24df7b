#pragma once

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <thread>

#include "platform/base/context.h"
#include "platform/base/duration.h"
#include "platform/base/result.h"
#include "platform/kube/leaderelection/clock.h"
#include "platform/kube/leaderelection/record.h"
#include "platform/kube/leaderelection/resource_lock.h"

namespace velmora::platform::kube::leaderelection {

// Waits between acquire attempts are the retry period plus up to this factor of it at random,
// so that candidates started together do not hit the API server in step.
inline constexpr double kJitterFactor = 1.2;

struct LeaderCallbacks {
  // Required. Runs in a thread of its own once this candidate holds the lock; its context is
  // cancelled when leadership ends (renewal failed past the deadline, or Run's context ended).
  std::function<void(const Context&)> on_started_leading;
  // Optional. Runs in the thread of Run, on every return of Run (also when Run's context ended
  // before the lock was ever acquired).
  std::function<void()> on_stopped_leading;
  // Optional. Runs in the elector's notification thread, in order, each time the holder this
  // candidate observes differs from the one it last reported (including itself).
  std::function<void(const std::string& identity)> on_new_leader;
};

struct LeaderElectionConfig {
  std::shared_ptr<ResourceLock> lock;
  // How long a holder's claim stands after the last renewal this candidate has seen; a lock is
  // taken over only when no renewal was observed for this long.
  Duration lease_duration{};
  // How long the holder keeps retrying a failed renewal before it gives up leadership.
  Duration renew_deadline{};
  // The wait between attempts to acquire or renew.
  Duration retry_period{};
  LeaderCallbacks callbacks;
  // Null for the process's clocks.
  std::shared_ptr<const Clock> clock;
};

// Checks the configuration; the error names what is wrong.
Error ValidateConfig(const LeaderElectionConfig& config);

// Competes for a lock, leads while it can renew it, and stops for good when it cannot.
//
// The lock is never released when Run returns: another candidate takes over only once the lease
// duration has passed since it last saw the holder renew. A 409 Conflict on a write means another
// candidate won the race and is treated as a failed attempt, not as an error.
//
// Threads: Run blocks its caller. The on_new_leader notifications run in one thread that Run
// starts with the first of them and joins before it returns. on_started_leading runs in a thread
// owned by the elector: when leadership ends Run cancels that thread's context but does not wait
// for it (so that Run, and on_stopped_leading, never hang on work that ignores its context); the
// thread is joined when the elector is destroyed, which therefore waits for on_started_leading to
// return.
class LeaderElector {
 public:
  explicit LeaderElector(LeaderElectionConfig config);
  ~LeaderElector();
  LeaderElector(const LeaderElector&) = delete;
  LeaderElector& operator=(const LeaderElector&) = delete;

  // Runs the election until leadership is lost or ctx ends. Meant to be called once; a further
  // call returns at once without doing anything.
  void Run(const Context& ctx);

  // The holder as last observed; empty before the first observation.
  std::string GetLeader() const;
  // Whether the last observed holder is this candidate.
  bool IsLeader() const;

  const LeaderElectionConfig& config() const { return config_; }

 private:
  // Tries to acquire the lock until that succeeds (true) or ctx ends (false).
  bool Acquire(const Context& ctx);
  // Renews the lock until a renewal has failed for longer than the renew deadline or ctx ends.
  void Renew(const Context& ctx);
  // One attempt to take or keep the lock.
  bool TryAcquireOrRenew(const Context& ctx);
  void SetObserved(const ObservedRecord& observed);
  void MaybeReportTransition();
  void NotifyLoop();
  Duration Jittered();

  const LeaderElectionConfig config_;
  const std::shared_ptr<const Clock> clock_;
  std::atomic<bool> started_{false};

  mutable std::mutex mu_;
  // Guarded by mu_: the record as last seen, and when (on this candidate's monotonic clock) it
  // was last seen to change.
  ObservedRecord observed_;
  Clock::MonotonicTime observed_time_{};
  // Guarded by mu_: the holder last handed to on_new_leader, and the hand-overs not yet run.
  std::string reported_leader_;
  std::deque<std::string> pending_reports_;
  bool notifier_stopping_ = false;
  std::condition_variable notify_cv_;

  // Used by Run's thread only.
  std::mt19937_64 random_;
  std::thread notifier_;  // runs NotifyLoop; started by the first report
  // Set by Run's thread; joined by the destructor.
  std::thread leading_task_;
};

// Validates the configuration and builds the elector.
Result<std::unique_ptr<LeaderElector>> NewLeaderElector(LeaderElectionConfig config);

}  // namespace velmora::platform::kube::leaderelection
