/*
 * Turns one engine response into metric samples, one per rule result. It first resolves the policy
 * and reads the values that hold for the whole response, then walks the rule results and adds what
 * differs from rule to rule. The two early returns stand before that loop, so a skipped response
 * touches no instrument. No state is kept between calls.
 */
#include "pkg/metrics/engine_response_metrics.h"

#include <string>

#include "pkg/engine/api/generic_policy.h"
#include "pkg/metrics/parsers.h"

namespace velmora::pkg::metrics {

namespace otel = platform::otel;

void RecordEngineResponse(const CountAndDuration& instruments, const Context& ctx,
                          std::string_view operation, bool admission,
                          const api::velmora::v2::RequestInfo& request_info,
                          const engine::api::EngineResponse& response) {
  const auto& generic = response.Policy();
  // A response without a policy and one whose policy is of another kind both end as a null pointer
  // here and leave by the same return.
  const api::velmora::v1::PolicyInterface* policy = generic ? generic->AsVelmoraPolicy() : nullptr;
  if (policy == nullptr) {
    return;  // only rule-based policies have what the attributes need
  }
  const PolicyInfos infos = GetPolicyInfos(*policy);
  const std::string policy_namespace = PolicyNamespaceValue(infos);
  if (!NamespaceRecorded(policy_namespace)) {
    return;
  }
  const std::string resource_kind = ResourceKindValue(response.resource);
  const std::string resource_namespace = ResourceNamespaceValue(response.resource);
  for (const engine::api::RuleResponse& rule : response.policy_response.rules) {
    const otel::Attributes attributes{
        otel::Attr("policy_validation_mode", infos.validation_mode),
        otel::Attr("policy_type", infos.policy_type),
        otel::Attr("policy_background_mode", infos.background_mode),
        otel::Attr("policy_namespace", policy_namespace),
        otel::Attr("policy_name", infos.name),
        otel::Attr("resource_kind", resource_kind),
        otel::Attr("resource_namespace", resource_namespace),
        otel::Attr("resource_request_operation", RequestOperationValue(operation)),
        otel::Attr("rule_name", rule.Name()),
        otel::Attr("rule_result", RuleResultValue(rule.Status())),
        otel::Attr("rule_type", EngineRuleTypeValue(rule.RuleType())),
        otel::Attr("rule_execution_cause", RuleExecutionCauseValue(admission)),
        otel::Attr("dry_run", BoolValue(request_info.dry_run))};
    const auto elapsed = rule.Stats().ProcessingTime();
    const auto whole = std::chrono::duration_cast<std::chrono::seconds>(elapsed);
    // Whole seconds and the nanosecond rest are converted apart and then added: 1500ms gives 1 +
    // 500000000 / 1e9 = 1.5, and 3ns gives 0 + 3 / 1e9. The divisor holds only while the
    // processing time is counted in nanoseconds.
    const double seconds =
        static_cast<double>(whole.count()) + static_cast<double>((elapsed - whole).count()) / 1e9;
    instruments.Record(ctx, attributes, seconds);
  }
}

}  // namespace velmora::pkg::metrics
