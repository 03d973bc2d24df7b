/*
 * Implements the metrics manager: one object that owns a meter's instruments and is published for
 * the whole process. Its metric families are made once in the constructor and stay the same
 * objects, so callers may hold on to them; InitializeMetrics, which runs again for each new
 * provider, only has them take new instruments. The manager's own handles sit in one block that is
 * swapped as a unit, so a record already under way finishes on the block it loaded. SetManager and
 * GetManager share a single process-wide slot, and a manager published before it is initialised
 * simply drops its own records.
 */
#include "pkg/metrics/manager.h"

#include "pkg/metrics/published.h"
#include "pkg/version/version.h"

namespace velmora::pkg::metrics {
namespace {

namespace otel = platform::otel;

// Filled completely before it is published and read-only afterwards, so recording threads need no
// lock.
struct Instruments {
  std::shared_ptr<otel::Int64Counter> policy_changes;
  std::shared_ptr<otel::Int64Counter> client_queries;
  std::shared_ptr<otel::Int64Gauge> info;
};

class Manager final : public MetricsConfig {
 public:
  // Members initialise in declaration order, and log_ comes before the families, so it is ready
  // when they take their named child loggers. Under a logger "metrics", the controller family logs
  // as "metrics/controller".
  Manager(logging::Logger logger, std::shared_ptr<config::MetricsConfiguration> config)
      : log_(std::move(logger)),
        config_(std::move(config)),
        controller_(newControllerMetrics(log_.WithName("controller"))),
        admission_(newAdmissionMetrics(log_.WithName("admission"))),
        http_(newHTTPMetrics(log_.WithName("http"))),
        policy_engine_(newPolicyEngineMetrics(log_.WithName("policy-engine"))),
        policy_rule_(newPolicyRuleMetrics(log_.WithName("policy-rule"))),
        breaker_(newBreakerMetrics(log_.WithName("circuit-breaker"))),
        event_(newEventMetrics(log_.WithName("event"))),
        cleanup_(newCleanupMetrics(log_.WithName("cleanup"))),
        deleting_(newDeletingMetrics(log_.WithName("deleting"))),
        ttl_info_(newTTLInfoMetrics(log_.WithName("ttl-info"))),
        vpol_(newValidatingMetrics(log_.WithName("validating-policy"))),
        ivpol_(newImageValidatingMetrics(log_.WithName("image-validating-policy"))),
        mpol_(newMutatingMetrics(log_.WithName("mutating-policy"))),
        gpol_(newGeneratingMetrics(log_.WithName("generating-policy"))) {}

  std::shared_ptr<config::MetricsConfiguration> Config() const override { return config_; }

  // The type is written metrics::ControllerMetrics because inside this class the bare name means
  // the method. The same holds for the other getters spelled this way.
  std::shared_ptr<metrics::ControllerMetrics> ControllerMetrics() const override {
    return controller_;
  }
  std::shared_ptr<metrics::AdmissionMetrics> AdmissionMetrics() const override {
    return admission_;
  }
  std::shared_ptr<metrics::HTTPMetrics> HTTPMetrics() const override { return http_; }
  std::shared_ptr<policyEngineMetrics> PolicyEngineMetrics() const override {
    return policy_engine_;
  }
  std::shared_ptr<metrics::PolicyRuleMetrics> PolicyRuleMetrics() const override {
    return policy_rule_;
  }
  std::shared_ptr<metrics::BreakerMetrics> BreakerMetrics() const override { return breaker_; }
  std::shared_ptr<metrics::EventMetrics> EventMetrics() const override { return event_; }
  std::shared_ptr<metrics::CleanupMetrics> CleanupMetrics() const override { return cleanup_; }
  std::shared_ptr<metrics::DeletingMetrics> DeletingMetrics() const override { return deleting_; }
  std::shared_ptr<metrics::TTLInfoMetrics> TTLInfoMetrics() const override { return ttl_info_; }
  std::shared_ptr<ValidatingMetrics> VPOLMetrics() const override { return vpol_; }
  std::shared_ptr<ImageValidatingMetrics> IVPOLMetrics() const override { return ivpol_; }
  std::shared_ptr<MutatingMetrics> MPOLMetrics() const override { return mpol_; }
  std::shared_ptr<GeneratingMetrics> GPOLMetrics() const override { return gpol_; }

  void RecordClientQueries(const Context& ctx, std::string_view operation,
                           std::string_view client_type, std::string_view kind,
                           std::string_view ns) override {
    // Loaded once, so the check and the Add see the same block even if InitializeMetrics swaps it
    // in between; the shared pointer keeps the old block alive until the call ends.
    auto instruments = instruments_.load();
    // There is no block until an initialisation has succeeded. Records made before that are
    // dropped, not queued.
    if (!instruments || !instruments->client_queries) {
      return;
    }
    // The views are copied into strings, so the attributes own their text and do not depend on the
    // caller's buffers.
    instruments->client_queries->Add(ctx, 1,
                                     {otel::Attr("operation", std::string(operation)),
                                      otel::Attr("client_type", std::string(client_type)),
                                      otel::Attr("resource_kind", std::string(kind)),
                                      otel::Attr("resource_namespace", std::string(ns))});
  }

  // Works like RecordClientQueries. An empty argument, such as the namespace of a cluster-wide
  // policy, is still sent as an attribute, so a point has six of them in each case.
  void RecordPolicyChanges(const Context& ctx, std::string_view validation_mode,
                           std::string_view policy_type, std::string_view background_mode,
                           std::string_view policy_namespace, std::string_view policy_name,
                           std::string_view change_type) override {
    auto instruments = instruments_.load();
    if (!instruments || !instruments->policy_changes) {
      return;
    }
    instruments->policy_changes->Add(
        ctx, 1,
        {otel::Attr("policy_validation_mode", std::string(validation_mode)),
         otel::Attr("policy_type", std::string(policy_type)),
         otel::Attr("policy_background_mode", std::string(background_mode)),
         otel::Attr("policy_namespace", std::string(policy_namespace)),
         otel::Attr("policy_name", std::string(policy_name)),
         otel::Attr("policy_change_type", std::string(change_type))});
  }

  // Creates the manager's own instruments in a new block and returns at the first error, before
  // anything is published: the previous block and the families' handles then stay in use. The
  // families come only after that, and an instrument refused to one of them does not turn into an
  // error here.
  Error InitializeMetrics(otel::MeterProvider& provider) override {
    auto meter = provider.GetMeter("velmora", "");
    // A provider that has been shut down gives no meter. That counts as success and leaves the
    // earlier instruments in place.
    if (!meter) {
      return {};
    }
    auto instruments = std::make_shared<Instruments>();
    {
      // The braces give each creation its own scope, so the names counter and err can be used
      // again. The metric name has no "_total"; the Prometheus exposition adds it.
      auto [counter, err] = meter->CreateInt64Counter(
          "velmora_policy_changes",
          {"can be used to track all the changes associated with the Velmora policies present on "
           "the cluster such as creation, updates and deletions",
           ""});
      if (err) {
        log_.Error(err, "Failed to create instrument, velmora_policy_changes");
        return err;
      }
      instruments->policy_changes = std::move(counter);
    }
    {
      auto [counter, err] = meter->CreateInt64Counter(
          "velmora_client_queries",
          {"can be used to track the number of client queries sent from Velmora to the API-server",
           ""});
      if (err) {
        log_.Error(err, "Failed to create instrument, velmora_client_queries");
        return err;
      }
      instruments->client_queries = std::move(counter);
    }
    {
      auto [gauge, err] =
          meter->CreateInt64Gauge("velmora_info", {"Velmora version information", ""});
      if (err) {
        log_.Error(err, "Failed to create instrument, velmora_info");
        return err;
      }
      instruments->info = std::move(gauge);
    }
    // Copied, not moved, because the info gauge is still needed through this pointer at the end.
    instruments_.store(instruments);
    // The order from here on is fixed: it sets the order of the families' creation-error lines,
    // and a test compares it. A new family needs a deliberate place in it.
    breaker_->init(*meter);
    controller_->init(*meter);
    cleanup_->init(*meter);
    deleting_->init(*meter);
    // This family and ttl_info_ receive the shared pointer and so can share ownership of the
    // meter; the others get a plain reference.
    policy_rule_->init(meter);
    ttl_info_->init(meter);
    policy_engine_->init(*meter);
    event_->init(*meter);
    admission_->init(*meter);
    http_->init(*meter);
    vpol_->init(*meter);
    ivpol_->init(*meter);
    mpol_->init(*meter);
    gpol_->init(*meter);
    // Recorded on each initialisation, so a new provider has the value at once. The information is
    // in the version attribute; the constant 1 only makes the series exist. No caller context is
    // at hand, hence the background one.
    instruments->info->Record(Context::Background(), 1,
                              {otel::Attr("version", std::string(version::Version()))});
    return {};
  }

 private:
  const logging::Logger log_;
  const std::shared_ptr<config::MetricsConfiguration> config_;
  // The family pointers are const and never reseated, which lets the getters return them from any
  // thread without a lock.
  const std::shared_ptr<controllerMetrics> controller_;
  const std::shared_ptr<admissionMetrics> admission_;
  const std::shared_ptr<httpMetrics> http_;
  const std::shared_ptr<policyEngineMetrics> policy_engine_;
  const std::shared_ptr<policyRuleMetrics> policy_rule_;
  const std::shared_ptr<breakerMetrics> breaker_;
  const std::shared_ptr<eventMetrics> event_;
  const std::shared_ptr<cleanupMetrics> cleanup_;
  const std::shared_ptr<deletingMetrics> deleting_;
  const std::shared_ptr<ttlInfoMetrics> ttl_info_;
  const std::shared_ptr<validatingMetrics> vpol_;
  const std::shared_ptr<imageValidatingMetrics> ivpol_;
  const std::shared_ptr<mutatingMetrics> mpol_;
  const std::shared_ptr<generatingMetrics> gpol_;
  // Replaced as one unit by InitializeMetrics while others record.
  Published<const Instruments> instruments_;
};

// Never destroyed: worker threads may still read it while the process exits.
Published<MetricsConfigManager>& Global() {
  // A function-local static is initialised once, even when several threads make the first call
  // together.
  static auto* global = new Published<MetricsConfigManager>();
  return *global;
}

}  // namespace

// Only constructs: nothing is created on a meter or published yet. The caller still has to run
// InitializeMetrics and SetManager.
std::shared_ptr<MetricsConfig> NewMetricsConfigManager(
    logging::Logger logger, std::shared_ptr<config::MetricsConfiguration> config) {
  return std::make_shared<Manager>(std::move(logger), std::move(config));
}

// The controller metrics must be taken first, since the second line moves manager away and leaves
// it empty. Null clears both slots.
void SetManager(std::shared_ptr<MetricsConfigManager> manager) {
  SetControllerMetrics(manager ? manager->ControllerMetrics() : nullptr);
  Global().store(std::move(manager));
}

// Null until a manager is set and after SetManager(nullptr), so callers must check. The returned
// pointer keeps that manager alive even if another replaces it meanwhile.
std::shared_ptr<MetricsConfigManager> GetManager() { return Global().load(); }

}  // namespace velmora::pkg::metrics
