#pragma once

#include <initializer_list>
#include <vector>

#include "pkg/engine/api/rule_response.h"
#include "pkg/engine/api/stats.h"

namespace velmora::pkg::engine::api {

// The rule results of one policy and the counts kept while they were added.
class PolicyResponse {
 public:
  // One entry per rule considered, in the order added.
  std::vector<RuleResponse> rules;

  // Appends a copy of each rule carrying the given stats (whatever it carried before), and
  // counts "pass" and "fail" as applied and "error" as an error. Changes this record in place;
  // callers sharing it serialise their calls.
  void Add(const ExecutionStats& stats, std::initializer_list<RuleResponse> rules_to_add);
  // Takes the list by value, so adding a response's own rules again is safe.
  void Add(const ExecutionStats& stats, std::vector<RuleResponse> rules_to_add);

  const PolicyStats& Stats() const { return stats_; }
  int RulesAppliedCount() const { return stats_.RulesAppliedCount(); }
  int RulesErrorCount() const { return stats_.RulesErrorCount(); }
  bool EmitsWarning() const { return emit_warning_; }

 private:
  friend class EngineResponse;
  void AddOne(const ExecutionStats& stats, const RuleResponse& rule);

  PolicyStats stats_;
  bool emit_warning_ = false;
};

}  // namespace velmora::pkg::engine::api
