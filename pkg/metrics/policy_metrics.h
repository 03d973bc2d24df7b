#pragma once

#include <memory>
#include <string_view>

#include "api/velmora/v1/policy.h"
#include "pkg/logging/logging.h"
#include "platform/base/context.h"
#include "platform/otel/metrics.h"

namespace velmora::api::velmora::v2 {
struct RequestInfo;
}  // namespace velmora::api::velmora::v2
namespace velmora::pkg::engine::api {
class EngineResponse;
}  // namespace velmora::pkg::engine::api

// The families of the rule-based policies: engine results per policy, and the observable gauge
// that reports the rules of the policies a registered callback hands to it.
namespace velmora::pkg::metrics {

// What an evaluation records of the responses of rule-based policies.
class PolicyEngineMetrics {
 public:
  virtual ~PolicyEngineMetrics() = default;
  // One count on "velmora_policy_results" and one duration on
  // "velmora_policy_execution_duration_seconds" per rule result, unless the policy's namespace is
  // filtered out. A response without a rule-based policy is skipped with a log line.
  virtual void RecordResponse(const Context& ctx, std::string_view operation, bool admission,
                              const api::velmora::v2::RequestInfo& request_info,
                              const engine::api::EngineResponse& response) const = 0;
};

class policyEngineMetrics : public PolicyEngineMetrics {
 public:
  // Creates "velmora_policy_results" and "velmora_policy_execution_duration_seconds" on the
  // meter, replacing the previous ones.
  virtual void init(platform::otel::Meter& meter) = 0;
  // Adds one to "velmora_policy_results" with "policy_name" alone.
  virtual void RecordResult(const Context& ctx, std::string_view policy_name) const = 0;
};
std::shared_ptr<policyEngineMetrics> newPolicyEngineMetrics(logging::Logger logger);

class PolicyRuleMetrics {
 public:
  virtual ~PolicyRuleMetrics() = default;
  // Observes 1 on "velmora_policy_rule_info_total" for each rule of the policy, auto-generated
  // rules included, unless its namespace is filtered out. An absent policy is skipped with a log
  // line. Never fails.
  virtual Error RecordPolicyRuleInfo(const Context& ctx,
                                     const api::velmora::v1::PolicyInterface* policy,
                                     platform::otel::Observer& observer) const = 0;
  // Keeps the callback (replacing an earlier one) and registers it for the gauge on the current
  // meter; later inits register it again on their meter. Before the first init the callback is
  // neither kept nor registered and the result is empty.
  virtual platform::otel::Created<platform::otel::Registration> RegisterCallback(
      platform::otel::Callback callback) = 0;
};

class policyRuleMetrics : public PolicyRuleMetrics {
 public:
  virtual void init(std::shared_ptr<platform::otel::Meter> meter) = 0;
};
std::shared_ptr<policyRuleMetrics> newPolicyRuleMetrics(logging::Logger logger);

}  // namespace velmora::pkg::metrics
