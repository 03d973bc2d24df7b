#pragma once

#include <nlohmann/json_fwd.hpp>
#include <string>
#include <string_view>

#include "api/velmora/v1/policy.h"
#include "api/velmora/v1/rule.h"

// How the metric families turn policies, rules, engine results and requests into attribute
// values. Pure reads: nothing here records, logs or fails.
namespace velmora::pkg::metrics {

// "enforce" or "audit".
using PolicyValidationMode = std::string;
// "cluster" or "namespaced".
using PolicyType = std::string;
// "true" or "false".
using PolicyBackgroundMode = std::string;

inline constexpr std::string_view kEnforce = "enforce";
inline constexpr std::string_view kAudit = "audit";
inline constexpr std::string_view kCluster = "cluster";
inline constexpr std::string_view kNamespaced = "namespaced";

// What the families say about a rule-based policy.
struct PolicyInfos {
  std::string name;
  // Empty for a cluster-wide policy.
  std::string ns;
  PolicyType policy_type;
  PolicyBackgroundMode background_mode;
  PolicyValidationMode validation_mode;
};

PolicyInfos GetPolicyInfos(const api::velmora::v1::PolicyInterface& policy);

// "validate", "mutate", "generate", "imageVerify" from the first block the rule sets, else "-".
std::string ParseRuleType(const api::velmora::v1::Rule& rule);

// The engine's rule type ("Validation", "Mutation", ...) as the families name it; "-" otherwise.
std::string EngineRuleTypeValue(std::string_view rule_type);
// The engine's rule status as recorded: "warning" becomes "warn", an unknown status "fail".
std::string RuleResultValue(std::string_view status);
// "admission_request" for an evaluation serving an admission request, else "background_scan".
std::string RuleExecutionCauseValue(bool admission);
// The admission operation lower-cased ("CREATE" -> "create").
std::string RequestOperationValue(std::string_view operation);
// The top-level "kind" of a decoded resource; empty when absent or not text.
std::string ResourceKindValue(const nlohmann::json& resource);
// The "namespace" inside the resource's "metadata"; empty when absent or not text.
std::string ResourceNamespaceValue(const nlohmann::json& resource);
// The policy namespace the families record: "-" for a cluster-wide policy.
std::string PolicyNamespaceValue(const PolicyInfos& infos);

inline std::string BoolValue(bool value) { return value ? "true" : "false"; }

}  // namespace velmora::pkg::metrics
