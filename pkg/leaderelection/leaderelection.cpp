#include "pkg/leaderelection/leaderelection.h"

#include <fmt/core.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <utility>

#include "platform/kube/leaderelection/leader_elector.h"

namespace velmora::pkg::leaderelection {

namespace {

namespace le = platform::kube::leaderelection;

class Config final : public Interface {
 public:
  Config(std::string name, std::string namespace_name, StartWork start_work, StopWork stop_work,
         LeaseClients kube_client, std::shared_ptr<le::LeaseLock> lock, logging::Logger log)
      : name_(std::move(name)),
        namespace_(std::move(namespace_name)),
        start_work_(std::move(start_work)),
        stop_work_(std::move(stop_work)),
        kube_client_(std::move(kube_client)),
        lock_(std::move(lock)),
        log_(std::move(log)) {}

  // The elector's threads call back into this object: they end before the members they use go.
  ~Config() override { leader_elector_.reset(); }

  std::string GetLeader() const override { return leader_elector_->GetLeader(); }
  std::string ID() const override { return lock_->Identity(); }
  bool IsLeader() const override { return is_leader_.load() == 1; }
  std::string Name() const override { return name_; }
  std::string Namespace() const override { return namespace_; }
  void Run(const Context& ctx) override { leader_elector_->Run(ctx); }

  Error Init(Duration retry_period) {
    // Six periods must fit the duration type; beyond that the timings would wrap around.
    if (retry_period > Duration::max() / 6) {
      return Error::Format("retry period ({}) is too large", FormatDuration(retry_period));
    }
    leader_election_cfg_ = le::LeaderElectionConfig{
        .lock = lock_,
        .lease_duration = 6 * retry_period,
        .renew_deadline = 5 * retry_period,
        .retry_period = retry_period,
    };
    le::LeaderCallbacks& callbacks = leader_election_cfg_.callbacks;
    // The elector starts the started-leading thread and reports the end from Run's thread
    // without waiting for it, so that thread may even begin after the end. The end is reported
    // here only once the start work has returned, and a start that comes after the end does
    // nothing: IsLeader is false and no work runs once Run has returned.
    callbacks.on_started_leading = [this](const Context& ctx) {
      {
        std::lock_guard lock(work_mu_);
        if (stopped_) {
          return;
        }
        start_running_ = true;
      }
      is_leader_.exchange(1);
      log_.V(2).Info("started leading");
      if (start_work_) {
        start_work_(ctx);
      }
      {
        std::lock_guard lock(work_mu_);
        start_running_ = false;
      }
      work_cv_.notify_all();
    };
    callbacks.on_stopped_leading = [this] {
      {
        std::unique_lock lock(work_mu_);
        stopped_ = true;
        work_cv_.wait(lock, [this] { return !start_running_; });
      }
      is_leader_.exchange(0);
      log_.V(2).Info("leadership lost, stopped leading");
      if (stop_work_) {
        stop_work_();
      }
    };
    callbacks.on_new_leader = [this](const std::string& identity) {
      if (identity == lock_->Identity()) {
        log_.V(4).Info("still leading");
      } else {
        log_.V(2).Info("another instance has been elected as leader", "leader", identity);
      }
    };
    auto elector = le::NewLeaderElector(leader_election_cfg_);
    if (!elector) {
      return elector.error();
    }
    leader_elector_ = std::move(*elector);
    return {};
  }

 private:
  const std::string name_;
  const std::string namespace_;
  const StartWork start_work_;
  const StopWork stop_work_;
  const LeaseClients kube_client_;
  const std::shared_ptr<le::LeaseLock> lock_;
  le::LeaderElectionConfig leader_election_cfg_;       // written once by Init
  std::unique_ptr<le::LeaderElector> leader_elector_;  // written once by Init
  std::atomic<int64_t> is_leader_{0};
  std::mutex work_mu_;
  std::condition_variable work_cv_;
  bool start_running_ = false;  // the start work runs; guarded by work_mu_
  bool stopped_ = false;        // the end was reported; guarded by work_mu_
  const logging::Logger log_;
};

}  // namespace

Result<std::unique_ptr<Interface>> New(logging::Logger logger, std::string name,
                                       std::string namespace_name, LeaseClients kube_client,
                                       std::string id, Duration retry_period, StartWork start_work,
                                       StopWork stop_work) {
  auto lock = le::NewLeaseLock(namespace_name, name, kube_client, le::ResourceLockConfig{id});
  if (!lock) {
    return Fail(WrapText(lock.error(), fmt::format("error initializing resource lock: {}/{}: {}",
                                                   namespace_name, name, lock.error().message())));
  }
  logging::Logger log = logger.WithValues("id", (*lock)->Identity());
  auto config = std::make_unique<Config>(std::move(name), std::move(namespace_name),
                                         std::move(start_work), std::move(stop_work),
                                         std::move(kube_client), std::move(*lock), std::move(log));
  if (Error err = config->Init(retry_period)) {
    return Fail(Wrap(err, "failed to create leader elector"));
  }
  return config;
}

Result<std::unique_ptr<Interface>> New(logging::Logger logger, std::string name,
                                       std::string namespace_name,
                                       const clients::KubeClientset& kube_client, std::string id,
                                       Duration retry_period, StartWork start_work,
                                       StopWork stop_work) {
  LeaseClients leases = [clientset = kube_client](std::string_view ns) {
    return clientset.CoordinationV1().Leases(ns);
  };
  return New(std::move(logger), std::move(name), std::move(namespace_name), std::move(leases),
             std::move(id), retry_period, std::move(start_work), std::move(stop_work));
}

}  // namespace velmora::pkg::leaderelection
