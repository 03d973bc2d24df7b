#include "pkg/metrics/manager.h"

#include <atomic>
#include <mutex>

namespace velmora::pkg::metrics {

namespace {

using Key = std::tuple<std::string, std::string, std::string, std::string>;

class Counters final : public ControllerMetrics {
 public:
  void RecordQueueDrop(const Context&, std::string_view name) override { Add(drops_, name); }
  void RecordReconcileIncrease(const Context&, std::string_view name) override {
    Add(reconciles_, name);
  }
  void RecordRequeueIncrease(const Context&, std::string_view name, int) override {
    Add(requeues_, name);
  }

 private:
  void Add(std::map<std::string, int64_t, std::less<>>& counts, std::string_view name) {
    std::lock_guard lock(mu_);
    auto it = counts.find(name);
    if (it == counts.end()) {
      it = counts.emplace(std::string(name), 0).first;
    }
    ++it->second;
  }

  std::mutex mu_;
  std::map<std::string, int64_t, std::less<>> reconciles_;  // guarded by mu_
  std::map<std::string, int64_t, std::less<>> requeues_;    // guarded by mu_
  std::map<std::string, int64_t, std::less<>> drops_;       // guarded by mu_
};

class Manager final : public MetricsConfigManager {
 public:
  Manager(logging::Logger logger, std::shared_ptr<config::MetricsConfiguration> config)
      : logger_(std::move(logger)),
        config_(std::move(config)),
        controller_(std::make_shared<Counters>()) {}

  std::shared_ptr<metrics::ControllerMetrics> ControllerMetrics() const override {
    return controller_;
  }

  void RecordClientQueries(const Context&, std::string_view operation, std::string_view client_type,
                           std::string_view kind, std::string_view ns) override {
    std::lock_guard lock(mu_);
    ++queries_[Key(operation, client_type, kind, ns)];
  }

  int64_t ClientQueries(std::string_view operation, std::string_view client_type,
                        std::string_view kind, std::string_view ns) const override {
    std::lock_guard lock(mu_);
    auto it = queries_.find(Key(operation, client_type, kind, ns));
    return it == queries_.end() ? 0 : it->second;
  }

 private:
  logging::Logger logger_;
  std::shared_ptr<config::MetricsConfiguration> config_;
  std::shared_ptr<Counters> controller_;
  mutable std::mutex mu_;
  std::map<Key, int64_t> queries_;  // guarded by mu_
};

std::atomic<std::shared_ptr<MetricsConfigManager>> g_manager;

}  // namespace

std::shared_ptr<MetricsConfigManager> NewMetricsConfigManager(
    logging::Logger logger, std::shared_ptr<config::MetricsConfiguration> config) {
  return std::make_shared<Manager>(std::move(logger), std::move(config));
}

void SetManager(std::shared_ptr<MetricsConfigManager> manager) {
  SetControllerMetrics(manager ? manager->ControllerMetrics() : nullptr);
  g_manager.store(std::move(manager));
}

std::shared_ptr<MetricsConfigManager> GetManager() { return g_manager.load(); }

}  // namespace velmora::pkg::metrics
