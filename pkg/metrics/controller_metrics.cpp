/*
 * Counts reconciliations, requeues and queue drops per controller, and holds the process-wide
 * instance that other code fetches. init builds a full set of counters on a meter and then
 * publishes it in one store; each record method loads the current set, checks its own counter and
 * adds one. Before init, recording does nothing. SetControllerMetrics swaps the shared instance,
 * and GetControllerMetrics returns whatever was stored last.
 */
#include "pkg/metrics/controller_metrics.h"

#include <string>

#include "pkg/metrics/published.h"

namespace velmora::pkg::metrics {
namespace {

namespace otel = platform::otel;

// A member may be null, so each record method tests the one it uses.
struct Counters {
  std::shared_ptr<otel::Int64Counter> reconcile;
  std::shared_ptr<otel::Int64Counter> requeue;
  std::shared_ptr<otel::Int64Counter> drop;
};

class Impl final : public controllerMetrics {
 public:
  explicit Impl(logging::Logger logger) : logger_(std::move(logger)) {}

  void init(otel::Meter& meter) override {
    auto counters = std::make_shared<Counters>();
    // A failure is logged and not passed on, so the remaining counters are still created.
    auto make = [&](std::string_view name, std::string_view description, std::string_view failure) {
      auto [counter, err] = meter.CreateInt64Counter(name, {std::string(description), ""});
      if (err) {
        logger_.Error(err, failure);
      }
      return counter;
    };
    counters->reconcile =
        make("velmora_controller_reconcile", "can be used to track number of reconciliation cycles",
             "Failed to create instrument, velmora_controller_reconcile_total");
    counters->requeue =
        make("velmora_controller_requeue", "can be used to track number of reconciliation errors",
             "Failed to create instrument, velmora_controller_requeue_total");
    counters->drop = make("velmora_controller_drop", "can be used to track number of queue drops",
                          "Failed to create instrument, velmora_controller_drop_total");
    // Comes last: once stored, the set is const and other threads may read it.
    counters_.store(std::move(counters));
  }

  void RecordReconcileIncrease(const Context& ctx, std::string_view name) override {
    // The local pointer keeps this set alive through Add even if init stores a new one meanwhile.
    if (auto c = counters_.load(); c && c->reconcile) {
      c->reconcile->Add(ctx, 1, {otel::Attr("controller_name", std::string(name))});
    }
  }

  void RecordRequeueIncrease(const Context& ctx, std::string_view name, int num_requeues) override {
    if (auto c = counters_.load(); c && c->requeue) {
      // The requeue count is an attribute, not the amount added: a call with 3 adds 1 to the
      // series num_requeues=3, apart from the series of 2.
      c->requeue->Add(ctx, 1,
                      {otel::Attr("controller_name", std::string(name)),
                       otel::Attr("num_requeues", int64_t{num_requeues})});
    }
  }

  void RecordQueueDrop(const Context& ctx, std::string_view name) override {
    if (auto c = counters_.load(); c && c->drop) {
      c->drop->Add(ctx, 1, {otel::Attr("controller_name", std::string(name))});
    }
  }

 private:
  const logging::Logger logger_;
  // Replaced as one unit, so a recording sees the old or the new counters, never a mix.
  Published<const Counters> counters_;
};

// Never destroyed: worker threads may still read it while the process exits.
Published<ControllerMetrics>& Current() {
  static auto* current = new Published<ControllerMetrics>();
  return *current;
}

}  // namespace

std::shared_ptr<controllerMetrics> newControllerMetrics(logging::Logger logger) {
  return std::make_shared<Impl>(std::move(logger));
}

std::shared_ptr<ControllerMetrics> GetControllerMetrics() { return Current().load(); }

void SetControllerMetrics(std::shared_ptr<ControllerMetrics> metrics) {
  Current().store(std::move(metrics));
}

}  // namespace velmora::pkg::metrics
