#include "platform/kube/leaderelection/leader_elector.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>
#include <utility>

#include "pkg/logging/logging.h"
#include "platform/kube/errors.h"

namespace velmora::platform::kube::leaderelection {

namespace {

pkg::logging::Logger Log() { return pkg::logging::WithName("klog"); }

// Whole seconds, rounded up so that a record never claims less than the holder will assume.
int32_t CeilSeconds(Duration d) {
  const auto secs = std::chrono::ceil<std::chrono::seconds>(d).count();
  return static_cast<int32_t>(std::clamp<int64_t>(secs, 0, std::numeric_limits<int32_t>::max()));
}

}  // namespace

Error ValidateConfig(const LeaderElectionConfig& config) {
  if (config.lease_duration <= config.renew_deadline) {
    return Error::Format("lease duration ({}) must be greater than renew deadline ({})",
                         FormatDuration(config.lease_duration),
                         FormatDuration(config.renew_deadline));
  }
  const auto jittered_retry =
      std::chrono::duration_cast<Duration>(std::chrono::duration<double, Duration::period>(
          kJitterFactor * static_cast<double>(config.retry_period.count())));
  if (config.renew_deadline <= jittered_retry) {
    return Error::Format(
        "renew deadline ({}) must be greater than retry period ({}) times the jitter factor {}",
        FormatDuration(config.renew_deadline), FormatDuration(config.retry_period), kJitterFactor);
  }
  if (config.retry_period <= Duration::zero()) {
    return Error::Format("retry period ({}) must be greater than zero",
                         FormatDuration(config.retry_period));
  }
  if (!config.lock) {
    return Error("the lock is missing");
  }
  if (config.lock->Identity().empty()) {
    return Error("the lock's identity is empty");
  }
  if (!config.callbacks.on_started_leading) {
    return Error("the OnStartedLeading callback is missing");
  }
  return {};
}

LeaderElector::LeaderElector(LeaderElectionConfig config)
    : config_(std::move(config)),
      clock_(config_.clock ? config_.clock : RealClock()),
      random_(std::random_device{}()) {}

LeaderElector::~LeaderElector() {
  if (leading_task_.joinable()) {
    leading_task_.join();
  }
}

std::string LeaderElector::GetLeader() const {
  std::lock_guard lock(mu_);
  return observed_.record.holder_identity;
}

bool LeaderElector::IsLeader() const {
  std::lock_guard lock(mu_);
  return observed_.record.holder_identity == config_.lock->Identity();
}

void LeaderElector::Run(const Context& ctx) {
  if (started_.exchange(true)) {
    return;
  }
  // The notifications still queued are delivered before the notifier ends, then Run reports the
  // end of leadership from its own thread.
  struct Finally {
    LeaderElector* self;
    ~Finally() {
      {
        std::lock_guard lock(self->mu_);
        self->notifier_stopping_ = true;
      }
      self->notify_cv_.notify_all();
      if (self->notifier_.joinable()) {
        self->notifier_.join();
      }
      if (self->config_.callbacks.on_stopped_leading) {
        self->config_.callbacks.on_stopped_leading();
      }
    }
  } finally{this};

  if (!Acquire(ctx)) {
    return;
  }
  auto [leading_ctx, cancel] = WithCancel(ctx);
  leading_task_ = std::thread([callback = config_.callbacks.on_started_leading,
                               leading_ctx = leading_ctx] { callback(leading_ctx); });
  // Reported once the leading work has its thread: that work is what a candidate is waiting for,
  // and the two run apart anyway.
  MaybeReportTransition();
  Renew(ctx);
  cancel();
}

bool LeaderElector::Acquire(const Context& ctx) {
  const std::string lease = config_.lock->Describe();
  Log().V(2).Info("attempting to acquire leader lease", "lease", lease);
  while (!ctx.Done()) {
    // A request that hangs must not stall the candidate: by the time it answered, what it read
    // would be stale anyway.
    auto [attempt_ctx, cancel] = WithTimeout(ctx, config_.renew_deadline);
    const bool acquired = TryAcquireOrRenew(attempt_ctx);
    cancel();
    if (acquired) {
      Log().V(2).Info("successfully acquired lease", "lease", lease);
      return true;  // Run reports this candidate as the holder
    }
    MaybeReportTransition();
    if (!clock_->Sleep(ctx, Jittered())) {
      break;
    }
  }
  return false;
}

void LeaderElector::Renew(const Context& ctx) {
  const std::string lease = config_.lock->Describe();
  // The acquire that led here has just written a fresh renew time.
  while (clock_->Sleep(ctx, config_.retry_period)) {
    const auto start = clock_->Now();
    bool renewed = false;
    for (;;) {
      const Duration left = config_.renew_deadline - (clock_->Now() - start);
      if (left <= Duration::zero()) {
        break;
      }
      // Bounds a request that hangs, so that the deadline holds on the wire too.
      auto [attempt_ctx, cancel] = WithTimeout(ctx, left);
      renewed = TryAcquireOrRenew(attempt_ctx);
      cancel();
      MaybeReportTransition();
      if (renewed || ctx.Done()) {
        break;
      }
      const Duration wait = std::min<Duration>(config_.retry_period,
                                               config_.renew_deadline - (clock_->Now() - start));
      if (wait > Duration::zero() && !clock_->Sleep(ctx, wait)) {
        break;
      }
    }
    if (ctx.Done()) {
      return;
    }
    if (!renewed) {
      Log().V(2).Info("failed to renew lease", "lease", lease, "renewDeadline",
                      config_.renew_deadline);
      return;
    }
    Log().V(5).Info("successfully renewed lease", "lease", lease);
  }
}

bool LeaderElector::TryAcquireOrRenew(const Context& ctx) {
  const std::string& identity = config_.lock->Identity();
  // Cut to the Lease's precision, so the record kept here is the one the lock reads back.
  const MicroTime now =
      MicroTime::FromTimePoint(std::chrono::floor<std::chrono::microseconds>(clock_->WallNow()));
  LeaderElectionRecord desired{
      .holder_identity = identity,
      .lease_duration_seconds = CeilSeconds(config_.lease_duration),
      .acquire_time = now,
      .renew_time = now,
      .lease_transitions = 0,
  };

  auto current = config_.lock->Get(ctx);
  if (!current) {
    if (!kube::IsNotFound(current.error())) {
      Log().Error(current.error(), "error retrieving resource lock", "lease",
                  config_.lock->Describe());
      return false;
    }
    if (Error err = config_.lock->Create(ctx, desired)) {
      if (IsAlreadyExists(err)) {
        Log().V(3).Info("lost the race to create the lease", "lease", config_.lock->Describe());
      } else {
        Log().Error(err, "error initially creating leader election record", "lease",
                    config_.lock->Describe());
      }
      return false;
    }
    SetObserved(ObservedRecord{desired, {}});
    return true;
  }

  LeaderElectionRecord old;
  bool held_by_other = false;
  {
    std::lock_guard lock(mu_);
    if (current->raw != observed_.raw || observed_time_ == Clock::MonotonicTime{}) {
      observed_ = *current;
      observed_time_ = clock_->Now();
    }
    old = observed_.record;
    held_by_other = !old.holder_identity.empty() && old.holder_identity != identity &&
                    observed_time_ + config_.lease_duration > clock_->Now();
  }
  if (held_by_other) {
    Log().V(4).Info("lock is held by another candidate and has not yet expired", "lease",
                    config_.lock->Describe(), "holder", old.holder_identity);
    return false;
  }

  if (old.holder_identity == identity) {
    desired.acquire_time = old.acquire_time;
    desired.lease_transitions = old.lease_transitions;
  } else {
    desired.lease_transitions = NextLeaseTransitions(old.lease_transitions);
  }
  if (Error err = config_.lock->Update(ctx, desired)) {
    if (IsConflict(err)) {
      Log().V(3).Info("lost the race to update the lease", "lease", config_.lock->Describe());
    } else {
      Log().Error(err, "failed to update lock", "lease", config_.lock->Describe());
    }
    return false;
  }
  SetObserved(ObservedRecord{desired, {}});
  return true;
}

void LeaderElector::SetObserved(const ObservedRecord& observed) {
  std::lock_guard lock(mu_);
  observed_ = observed;
  // What we wrote ourselves: the next read differs in its raw text and will count as a change,
  // which for our own record only refreshes the observed time.
  observed_time_ = clock_->Now();
}

void LeaderElector::MaybeReportTransition() {
  if (!config_.callbacks.on_new_leader) {
    return;
  }
  {
    std::lock_guard lock(mu_);
    const std::string& holder = observed_.record.holder_identity;
    // A lock that nobody holds names no leader to report.
    if (holder.empty() || holder == reported_leader_) {
      return;
    }
    reported_leader_ = holder;
    pending_reports_.push_back(holder);
  }
  // Started with the first report: a candidate that never observes a holder needs no thread.
  if (!notifier_.joinable()) {
    notifier_ = std::thread([this] { NotifyLoop(); });
  }
  notify_cv_.notify_all();
}

void LeaderElector::NotifyLoop() {
  std::unique_lock lock(mu_);
  for (;;) {
    notify_cv_.wait(lock, [&] { return notifier_stopping_ || !pending_reports_.empty(); });
    if (pending_reports_.empty()) {
      return;
    }
    std::string holder = std::move(pending_reports_.front());
    pending_reports_.pop_front();
    lock.unlock();
    config_.callbacks.on_new_leader(holder);
    lock.lock();
  }
}

Duration LeaderElector::Jittered() {
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  const double extra =
      unit(random_) * kJitterFactor * static_cast<double>(config_.retry_period.count());
  return config_.retry_period + Duration(static_cast<Duration::rep>(extra));
}

Result<std::unique_ptr<LeaderElector>> NewLeaderElector(LeaderElectionConfig config) {
  if (Error err = ValidateConfig(config)) {
    return Fail(err);
  }
  return std::make_unique<LeaderElector>(std::move(config));
}

}  // namespace velmora::platform::kube::leaderelection
