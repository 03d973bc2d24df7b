/*
 * Feeds two groups of policy metrics: a result counter with a duration histogram, driven by
 * evaluations, and an observable gauge that describes the existing rules at collection time.
 * Engine hands its instruments to shared helpers. Rules needs init with a meter before
 * RegisterCallback takes effect; it keeps the callback so that a later init can register it on the
 * new meter. RecordPolicyRuleInfo then reports one policy to the observer it is given, and works
 * without the lock.
 */
#include "pkg/metrics/policy_metrics.h"

#include <mutex>
#include <string>

#include "pkg/autogen/autogen.h"
#include "pkg/metrics/engine_response_metrics.h"
#include "pkg/metrics/family.h"
#include "pkg/metrics/parsers.h"
#include "pkg/metrics/published.h"

namespace velmora::pkg::metrics {
namespace {

namespace otel = platform::otel;

constexpr InstrumentDecl kPolicyResults{
    "velmora_policy_results",
    "can be used to track the results associated with the policies applied in the user's "
    "cluster, at the level from rule to policy to admission requests",
    "failed to register metric velmora_policy_results"};
constexpr InstrumentDecl kPolicyExecutionDuration{
    "velmora_policy_execution_duration_seconds",
    "can be used to track the latencies (in seconds) associated with the execution/processing of "
    "the individual rules under Velmora policies whenever they evaluate incoming resource "
    "requests",
    "failed to register metric velmora_policy_execution_duration_seconds"};
constexpr InstrumentDecl kPolicyRuleInfo{
    "velmora_policy_rule_info_total",
    "can be used to track the info of the rules or/and policies present in the cluster. 0 means "
    "the rule doesn't exist and has been deleted, 1 means the rule is currently existent in the "
    "cluster",
    "Failed to create instrument, velmora_policy_rule_info_total"};

class Engine final : public policyEngineMetrics {
 public:
  // The declarations go in by position: the counter's first, the duration's second.
  explicit Engine(logging::Logger logger)
      : instruments_(std::move(logger), kPolicyResults, kPolicyExecutionDuration) {}

  void init(otel::Meter& meter) override { instruments_.init(meter); }

  void RecordResult(const Context& ctx, std::string_view policy_name) const override {
    instruments_.Count(ctx, {otel::Attr("policy_name", std::string(policy_name))});
  }

  void RecordResponse(const Context& ctx, std::string_view operation, bool admission,
                      const api::velmora::v2::RequestInfo& request_info,
                      const engine::api::EngineResponse& response) const override {
    RecordEngineResponse(instruments_, ctx, operation, admission, request_info, response);
  }

 private:
  CountAndDuration instruments_;
};

// meter_ and callback_ change only under mu_, while info_ is published separately for readers that
// do not lock.
class Rules final : public policyRuleMetrics {
 public:
  explicit Rules(logging::Logger logger) : logger_(std::move(logger)) {}

  void init(std::shared_ptr<otel::Meter> meter) override {
    // A null meter changes nothing: an earlier meter, gauge and callback stay in use.
    if (!meter) {
      return;
    }
    std::lock_guard lock(mu_);
    auto gauge = CreateInstrument<otel::Float64ObservableGauge>(*meter, logger_, kPolicyRuleInfo);
    // Published before registering, so a collection that starts right after finds the new gauge
    // instead of the previous one or none.
    info_.store(gauge);
    meter_ = std::move(meter);
    // On a first init there is no callback yet. On a later one the kept callback moves to the new
    // meter, and since init returns nothing, a failure can only be logged.
    if (callback_) {
      if (auto [registration, err] = Register(gauge); err) {
        logger_.Error(err, "failed to register callback for policy rule info metric");
      }
    }
  }

  otel::Created<otel::Registration> RegisterCallback(otel::Callback callback) override {
    std::lock_guard lock(mu_);
    // Without a meter the callback is not kept, and the result holds neither a handle nor an
    // error, so init has to come first.
    if (!meter_) {
      return {};
    }
    // Kept even if the registration below fails, so the next init tries it again. A second call
    // replaces the first callback.
    callback_ = std::move(callback);
    return Register(info_.load());
  }

  Error RecordPolicyRuleInfo(const Context&, const api::velmora::v1::PolicyInterface* policy,
                             otel::Observer& observer) const override {
    // Loaded once, so the whole policy is reported on one gauge even if init publishes another
    // meanwhile.
    auto info = info_.load();
    if (!info) {
      return {};
    }
    if (policy == nullptr) {
      return {};
    }
    const PolicyInfos infos = GetPolicyInfos(*policy);
    // The filter gets the raw namespace, empty for a cluster-wide policy; the "-" form is used
    // only for the attribute below.
    if (!NamespaceRecorded(infos.ns)) {
      return {};
    }
    const otel::Attributes policy_attributes{
        otel::Attr("policy_namespace", PolicyNamespaceValue(infos)),
        otel::Attr("policy_name", infos.name),
        otel::Attr("status_ready", policy->IsReady()),
        otel::Attr("policy_validation_mode", infos.validation_mode),
        otel::Attr("policy_type", infos.policy_type),
        otel::Attr("policy_background_mode", infos.background_mode)};
    // Walks the rules autogen computes, not the policy's own list. Three computed rules give three
    // observations.
    for (const auto& rule : autogen::Default().ComputeRules(*policy, "")) {
      otel::Attributes attributes{otel::Attr("rule_name", rule.name),
                                  otel::Attr("rule_type", ParseRuleType(rule))};
      // Each observation carries 8 attributes: the rule's 2 first, then the 6 shared ones built
      // once above.
      attributes.insert(attributes.end(), policy_attributes.begin(), policy_attributes.end());
      // The value is constantly 1; the information lies in the attributes.
      observer.ObserveFloat64(*info, 1.0, attributes);
    }
    return {};
  }

 private:
  // Runs with mu_ held.
  otel::Created<otel::Registration> Register(
      const std::shared_ptr<otel::Float64ObservableGauge>& gauge) {
    std::vector<std::shared_ptr<otel::Observable>> instruments;
    // A gauge that could not be created is left out instead of passed as null. The callback is
    // still registered, with an empty list.
    if (gauge) {
      instruments.push_back(gauge);
    }
    // callback_ is passed as a copy and must not be moved, since a later init registers it again.
    return meter_->RegisterCallback(callback_, std::move(instruments));
  }

  const logging::Logger logger_;
  // Serialises init and RegisterCallback. Observations read only info_, as they run inside a
  // collection that may wait for a registration holding this lock.
  std::mutex mu_;
  std::shared_ptr<otel::Meter> meter_;
  otel::Callback callback_;
  Published<otel::Float64ObservableGauge> info_;
};

}  // namespace

std::shared_ptr<policyEngineMetrics> newPolicyEngineMetrics(logging::Logger logger) {
  return std::make_shared<Engine>(std::move(logger));
}

// The result records nothing until init has been given a meter that creates the gauge.
std::shared_ptr<policyRuleMetrics> newPolicyRuleMetrics(logging::Logger logger) {
  return std::make_shared<Rules>(std::move(logger));
}

}  // namespace velmora::pkg::metrics
