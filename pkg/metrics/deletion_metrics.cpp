/*
 * Counts deletions made by clean-up policies, deleting policies and time-to-live controllers, and
 * reports the running time-to-live controllers through a gauge. Each family is built from
 * instrument declarations and gets its instruments when init receives a meter, which may happen
 * again with a new one. Counters are pushed: a record method picks one by index, builds the
 * attributes and adds one. The gauge is pulled: a collection runs the registered callback, which
 * reports resources through RecordTTLInfo. TTLInfo therefore keeps meter and callback under a
 * lock, so that a later init can register the callback again.
 */
#include "pkg/metrics/deletion_metrics.h"

#include <mutex>
#include <string>

#include "api/policies.velmora.io/v1alpha1/policy_like.h"
#include "api/velmora/v2/cleanup_policy.h"
#include "pkg/metrics/instrument_set.h"

namespace velmora::pkg::metrics {
namespace {

namespace otel = platform::otel;
using platform::apimachinery::GroupVersionResource;

// Index into the counter list of each family below, so every list must name the deletion counter
// first and the failure counter second.
enum DeletionCounter : size_t { kDeleted, kFailures };

// The deleted resource and the policy that deleted it, as the clean-up and deleting families
// record them; they differ only in the key of the resource's kind.
otel::Attributes DeletionAttributes(std::string policy_kind,
                                    const platform::apimachinery::ObjectMetaAccessor& policy,
                                    const char* kind_key, std::string_view kind,
                                    std::string_view ns,
                                    std::optional<std::string_view> propagation) {
  // These four are present in every record. An empty namespace and no propagation give exactly
  // four attributes, while "team" and "Foreground" give six, in that order.
  otel::Attributes attributes{otel::Attr("policy_type", std::move(policy_kind)),
                              otel::Attr("policy_namespace", policy.GetNamespace()),
                              otel::Attr("policy_name", policy.GetName()),
                              otel::Attr(kind_key, std::string(kind))};
  if (!ns.empty()) {
    attributes.push_back(otel::Attr("resource_namespace", std::string(ns)));
  }
  // Tests whether a propagation was given, not what it holds: an empty string still adds the
  // attribute, with an empty value.
  if (propagation) {
    attributes.push_back(otel::Attr("deletion_propagation", std::string(*propagation)));
  }
  return attributes;
}

class Cleanup final : public cleanupMetrics {
 public:
  explicit Cleanup(logging::Logger logger)
      : counters_(std::move(logger),
                  {{"velmora_cleanup_controller_deletedobjects",
                    "can be used to track number of deleted objects.",
                    // The messages name the counters as once exported.
                    "Failed to create instrument, cleanup_controller_deletedobjects_total"},
                   {"velmora_cleanup_controller_errors",
                    "can be used to track number of cleanup failures.",
                    "Failed to create instrument, cleanup_controller_errors_total"}}) {}

  void init(otel::Meter& meter) override { counters_.init(meter); }

  void RecordCleanupFailure(const Context& ctx, std::string_view kind, std::string_view ns,
                            const api::velmora::v2::CleanupPolicyInterface& policy,
                            std::optional<std::string_view> propagation) const override {
    Record(kFailures, ctx, kind, ns, policy, propagation);
  }

  void RecordDeletedObject(const Context& ctx, std::string_view kind, std::string_view ns,
                           const api::velmora::v2::CleanupPolicyInterface& policy,
                           std::optional<std::string_view> propagation) const override {
    Record(kDeleted, ctx, kind, ns, policy, propagation);
  }

 private:
  void Record(DeletionCounter counter, const Context& ctx, std::string_view kind,
              std::string_view ns, const api::velmora::v2::CleanupPolicyInterface& policy,
              std::optional<std::string_view> propagation) const {
    // The attributes, with their string copies, are built only once the counter is known to exist.
    if (auto c = counters_.Get(counter)) {
      c->Add(ctx, 1,
             DeletionAttributes(policy.GetKind(), policy, "resource_kind", kind, ns, propagation));
    }
  }

  CounterSet counters_;
};

class Deleting final : public deletingMetrics {
 public:
  explicit Deleting(logging::Logger logger)
      : counters_(std::move(logger),
                  {{"velmora_deleting_controller_deletedobjects",
                    "can be used to track number of deleted objects.",
                    "Failed to create instrument, deleting_controller_deletedobjects_total"},
                   {"velmora_deleting_controller_errors",
                    "can be used to track number of deleting failures.",
                    "Failed to create instrument, deleting_controller_errors_total"}}) {}

  void init(otel::Meter& meter) override { counters_.init(meter); }

  void RecordDeletedObject(const Context& ctx, std::string_view kind, std::string_view ns,
                           const api::policies_velmora_io::v1alpha1::DeletingPolicyLike& policy,
                           std::optional<std::string_view> propagation) const override {
    Record(kDeleted, ctx, kind, ns, policy, propagation);
  }

  void RecordDeletingFailure(const Context& ctx, std::string_view kind, std::string_view ns,
                             const api::policies_velmora_io::v1alpha1::DeletingPolicyLike& policy,
                             std::optional<std::string_view> propagation) const override {
    Record(kFailures, ctx, kind, ns, policy, propagation);
  }

 private:
  // The kind is passed separately because DeletionAttributes sees the policy only as a metadata
  // accessor, the interface it can share between both policy types.
  void Record(DeletionCounter counter, const Context& ctx, std::string_view kind,
              std::string_view ns,
              const api::policies_velmora_io::v1alpha1::DeletingPolicyLike& policy,
              std::optional<std::string_view> propagation) const {
    if (auto c = counters_.Get(counter)) {
      c->Add(ctx, 1,
             DeletionAttributes(policy.GetKind(), policy, "resource", kind, ns, propagation));
    }
  }

  CounterSet counters_;
};

// Used by both the counters and the gauge, so a resource carries the same three attributes on each
// of them.
otel::Attributes ResourceAttributes(const GroupVersionResource& gvr) {
  return {otel::Attr("resource_group", gvr.group), otel::Attr("resource_version", gvr.version),
          otel::Attr("resource_resource", gvr.resource)};
}

// Kept out of the CounterSet because it is an observable gauge, which init creates on its own and
// ties to the callback.
constexpr InstrumentDecl kTTLInfo{
    "velmora_ttl_controller_info",
    "can be used to track individual resource controllers running for ttl based cleanup",
    "Failed to create instrument, velmora_ttl_controller_info"};

class TTLInfo final : public ttlInfoMetrics {
 public:
  // logger_ must be copied before the parameter is moved into counters_. Members are initialised
  // in the order of their declaration, so logger_ has to stay declared ahead of counters_.
  explicit TTLInfo(logging::Logger logger)
      : logger_(logger),
        counters_(std::move(logger),
                  {{"velmora_ttl_controller_deletedobjects",
                    "can be used to track number of deleted objects by the ttl resource "
                    "controller.",
                    "Failed to create instrument, ttl_controller_deletedobjects_total"},
                   {"velmora_ttl_controller_errors",
                    "can be used to track number of ttl cleanup failures.",
                    "Failed to create instrument, ttl_controller_errors_total"}}) {}

  void init(std::shared_ptr<otel::Meter> meter) override {
    // A null meter changes nothing: earlier instruments, meter and callback stay in use.
    if (!meter) {
      return;
    }
    std::lock_guard lock(mu_);
    counters_.init(*meter);
    auto gauge = CreateInstrument<otel::Int64ObservableGauge>(*meter, logger_, kTTLInfo);
    // Published before the callback is registered, so a collection that starts right afterwards
    // observes the new gauge and not the previous one.
    info_.store(gauge);
    // Must follow the last use of the parameter, which is empty after the move, and precede
    // Register, which works on meter_.
    meter_ = std::move(meter);
    // Nothing is kept until RegisterCallback has been accepted, so a first init skips this. As
    // init returns no error, a failed registration can only be logged.
    if (callback_) {
      if (auto [registration, err] = Register(gauge); err) {
        logger_.Error(err, "failed to register callback for ttl info metric");
      }
    }
  }

  void RecordDeletedObject(const Context& ctx, const GroupVersionResource& gvr,
                           std::string_view ns) const override {
    Record(kDeleted, ctx, gvr, ns);
  }

  void RecordTTLFailure(const Context& ctx, const GroupVersionResource& gvr,
                        std::string_view ns) const override {
    Record(kFailures, ctx, gvr, ns);
  }

  // The value is a constant 1 and the resource is told by its attributes. A resource the callback
  // leaves out gets no observation in that collection.
  void RecordTTLInfo(const Context&, const GroupVersionResource& gvr,
                     otel::Observer& observer) const override {
    if (auto info = info_.load()) {
      observer.ObserveInt64(*info, 1, ResourceAttributes(gvr));
    }
  }

  otel::Created<otel::Registration> RegisterCallback(otel::Callback callback) override {
    std::lock_guard lock(mu_);
    // No meter means init has not succeeded yet. The callback is dropped, so the caller has to
    // register again after init.
    if (!meter_) {
      return {};
    }
    // Stored first because Register reads callback_. It stays stored when the registration fails,
    // so the next init tries it again.
    callback_ = std::move(callback);
    return Register(info_.load());
  }

 private:
  void Record(DeletionCounter counter, const Context& ctx, const GroupVersionResource& gvr,
              std::string_view ns) const {
    auto c = counters_.Get(counter);
    if (!c) {
      return;
    }
    // The namespace comes first and is recorded even when empty, unlike in DeletionAttributes.
    otel::Attributes attributes{otel::Attr("resource_namespace", std::string(ns))};
    // The returned list is a temporary that lives until the loop ends, so its elements can be
    // moved out.
    for (auto& kv : ResourceAttributes(gvr)) {
      attributes.push_back(std::move(kv));
    }
    c->Add(ctx, 1, attributes);
  }

  // Runs with mu_ held.
  otel::Created<otel::Registration> Register(
      const std::shared_ptr<otel::Int64ObservableGauge>& gauge) {
    std::vector<std::shared_ptr<otel::Observable>> instruments;
    // Without a gauge the callback is still registered, with an empty instrument list, and
    // RecordTTLInfo then observes nothing.
    if (gauge) {
      instruments.push_back(gauge);
    }
    // callback_ is passed without a move, because a later init needs it again.
    return meter_->RegisterCallback(callback_, std::move(instruments));
  }

  const logging::Logger logger_;
  CounterSet counters_;
  // Serialises init and RegisterCallback. Observations read only info_, as they run inside a
  // collection that may wait for a registration holding this lock.
  std::mutex mu_;
  // Guarded by mu_, as is callback_. Null until the first init with a meter; holding it shared
  // keeps the meter alive for later registrations.
  std::shared_ptr<otel::Meter> meter_;
  otel::Callback callback_;
  Published<otel::Int64ObservableGauge> info_;
};

}  // namespace

std::shared_ptr<cleanupMetrics> newCleanupMetrics(logging::Logger logger) {
  return std::make_shared<Cleanup>(std::move(logger));
}

std::shared_ptr<deletingMetrics> newDeletingMetrics(logging::Logger logger) {
  return std::make_shared<Deleting>(std::move(logger));
}

std::shared_ptr<ttlInfoMetrics> newTTLInfoMetrics(logging::Logger logger) {
  return std::make_shared<TTLInfo>(std::move(logger));
}

}  // namespace velmora::pkg::metrics
