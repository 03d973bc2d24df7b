/*
 * Feeds rules one at a time through AddOne, which appends a stamped copy and updates the counters
 * in the same step.
 */
#include "pkg/engine/api/policy_response.h"

namespace velmora::pkg::engine::api {

void PolicyResponse::Add(const ExecutionStats& stats,
                         std::initializer_list<RuleResponse> rules_to_add) {
  for (const RuleResponse& rule : rules_to_add) {
    AddOne(stats, rule);
  }
}

void PolicyResponse::Add(const ExecutionStats& stats, std::vector<RuleResponse> rules_to_add) {
  for (const RuleResponse& rule : rules_to_add) {
    AddOne(stats, rule);
  }
}

void PolicyResponse::AddOne(const ExecutionStats& stats, const RuleResponse& rule) {
  rules.push_back(rule.WithStats(stats));
  // Warning, skip and unknown statuses are stored but not counted, so the two counts can sum to
  // less than rules.size().
  if (rule.HasStatus(kRuleStatusPass, kRuleStatusFail)) {
    ++stats_.rules_applied_count_;
  } else if (rule.HasStatus(kRuleStatusError)) {
    ++stats_.rules_error_count_;
  }
}

}  // namespace velmora::pkg::engine::api
