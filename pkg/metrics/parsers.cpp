/*
 * Turns policies, rules, engine words and decoded resources into the fixed words used as attribute
 * values. The functions keep no state; the one link between them is that PolicyNamespaceValue
 * relies on the type GetPolicyInfos stored. Input outside the known words gets a default, not an
 * error.
 */
#include "pkg/metrics/parsers.h"

#include <nlohmann/json.hpp>

namespace velmora::pkg::metrics {

PolicyInfos GetPolicyInfos(const api::velmora::v1::PolicyInterface& policy) {
  PolicyInfos infos;
  infos.name = policy.GetName();
  // The namespace is read only on this branch, so one written on a cluster-wide policy never
  // reaches ns.
  if (policy.IsNamespaced()) {
    infos.ns = policy.GetNamespace();
    infos.policy_type = kNamespaced;
  } else {
    infos.policy_type = kCluster;
  }
  infos.background_mode = BoolValue(policy.BackgroundProcessingEnabled());
  infos.validation_mode = policy.GetSpec().HasValidateEnforce() ? kEnforce : kAudit;
  return infos;
}

std::string ParseRuleType(const api::velmora::v1::Rule& rule) {
  // Order decides when several blocks are set: validate together with mutate gives "validate".
  if (rule.HasValidate()) {
    return "validate";
  }
  if (rule.HasMutate()) {
    return "mutate";
  }
  if (rule.HasGenerate()) {
    return "generate";
  }
  // Any entry counts here, even one with every field unset.
  if (!rule.verify_images.empty()) {
    return "imageVerify";
  }
  return "-";
}

std::string EngineRuleTypeValue(std::string_view rule_type) {
  if (rule_type == "Validation") {
    return "validate";
  }
  if (rule_type == "Mutation") {
    return "mutate";
  }
  if (rule_type == "Generation") {
    return "generate";
  }
  if (rule_type == "ImageVerify") {
    return "imageVerify";
  }
  return "-";
}

std::string RuleResultValue(std::string_view status) {
  if (status == "warning") {
    return "warn";
  }
  // Matching is exact and case-sensitive, so "Pass" falls through to "fail".
  if (status == "pass" || status == "fail" || status == "error" || status == "skip") {
    return std::string(status);
  }
  return "fail";
}

std::string RuleExecutionCauseValue(bool admission) {
  return admission ? "admission_request" : "background_scan";
}

std::string RequestOperationValue(std::string_view operation) {
  std::string out(operation);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') {
      // Only ASCII capitals change, whatever the locale: 'C' is 2 past 'A' and becomes 2 past 'a',
      // 'c'.
      c = static_cast<char>(c - 'A' + 'a');
    }
  }
  return out;
}

std::string ResourceKindValue(const nlohmann::json& resource) {
  if (resource.is_object()) {
    auto it = resource.find("kind");
    // The type check must come first, since get throws on a value that is not text.
    if (it != resource.end() && it->is_string()) {
      return it->get<std::string>();
    }
  }
  return "";
}

std::string ResourceNamespaceValue(const nlohmann::json& resource) {
  if (resource.is_object()) {
    auto meta = resource.find("metadata");
    if (meta != resource.end() && meta->is_object()) {
      auto it = meta->find("namespace");
      if (it != meta->end() && it->is_string()) {
        return it->get<std::string>();
      }
    }
  }
  return "";
}

std::string PolicyNamespaceValue(const PolicyInfos& infos) {
  // The type decides, not an empty ns: a namespaced policy with an empty ns gives "", not "-".
  return infos.policy_type == kCluster ? "-" : infos.ns;
}

}  // namespace velmora::pkg::metrics
