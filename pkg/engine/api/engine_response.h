#pragma once

#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "api/velmora/v1/failure_action.h"
#include "pkg/engine/api/policy_response.h"
#include "pkg/engine/api/stats.h"
#include "pkg/engine/api/status.h"

namespace velmora::pkg::engine::api {

class GenericPolicy;

// Which resource a response is about. Distinct from the API types' record of the same name.
struct ResourceSpec {
  std::string kind;
  std::string api_version;
  std::string namespace_;
  std::string name;
  std::string uid;

  // "<kind>/<namespace>/<name>"; the version and UID take no part.
  std::string String() const;

  bool operator==(const ResourceSpec&) const = default;
};

// One operation of an RFC 6902 JSON patch. The patches this package produces only add, remove
// and replace, so no "from" is needed.
struct PatchOperation {
  std::string op;
  std::string path;
  // Absent for "remove".
  std::optional<nlohmann::json> value;

  bool operator==(const PatchOperation&) const = default;
};

// {"op","path","value"}; the value is left out when absent, except that "add" and "replace"
// write an absent value as null.
nlohmann::json ToJSON(const PatchOperation& operation);
// The patch as a JSON array, ready for nlohmann::json::patch or the admission response.
nlohmann::json ToJSON(const std::vector<PatchOperation>& patch);

// The result of applying one policy to one resource. Operations named With... return a changed
// copy; a copy shares the policy and every resource the rules refer to.
class EngineResponse {
 public:
  // The resource as the policy saw it; the patched resource starts out equal to it.
  nlohmann::json resource;
  // The resource after the policy's mutations; null when it holds no object.
  nlohmann::json patched_resource;
  PolicyResponse policy_response;

  EngineResponse() = default;
  EngineResponse(nlohmann::json resource, std::shared_ptr<const GenericPolicy> policy,
                 std::map<std::string, std::string> namespace_labels);

  EngineResponse WithPolicy(std::shared_ptr<const GenericPolicy> policy) const;
  EngineResponse WithPolicyResponse(PolicyResponse response) const;
  EngineResponse WithStats(ExecutionStats stats) const;
  EngineResponse WithPatchedResource(nlohmann::json patched) const;
  EngineResponse WithNamespaceLabels(std::map<std::string, std::string> labels) const;
  // A copy whose rule results are to be returned as admission warnings.
  EngineResponse WithWarning() const;

  const std::shared_ptr<const GenericPolicy>& Policy() const { return policy_; }
  const std::map<std::string, std::string>& NamespaceLabels() const { return namespace_labels_; }
  const ExecutionStats& Stats() const { return stats_; }
  bool EmitsWarning() const { return policy_response.emit_warning_; }

  // Some rule's status is one of the given ones; false when none is given.
  template <class... S>
  bool IsOneOf(const S&... statuses) const {
    for (const RuleResponse& rule : policy_response.rules) {
      if (rule.HasStatus(statuses...)) {
        return true;
      }
    }
    return false;
  }
  // No rule failed or ended in error.
  bool IsSuccessful() const { return !IsOneOf(kRuleStatusFail, kRuleStatusError); }
  bool IsFailed() const { return IsOneOf(kRuleStatusFail); }
  bool IsError() const { return IsOneOf(kRuleStatusError); }
  bool IsSkipped() const { return IsOneOf(kRuleStatusSkip); }
  bool IsEmpty() const { return policy_response.rules.empty(); }
  // Every field holds its default, as in a default-constructed response.
  bool IsNil() const;

  // The JSON patch that turns the resource into the patched resource; empty when they are equal,
  // when either holds no object, or when no patch can be computed.
  std::vector<PatchOperation> GetPatches() const;
  // Names of the rules that failed or ended in error, in rule order.
  std::vector<std::string> GetFailedRules() const;
  // "<name>: <message>" of each rule that failed or ended in error, in rule order.
  std::vector<std::string> GetFailedRulesWithErrors() const;
  // Names of the rules that passed, in rule order.
  std::vector<std::string> GetSuccessRules() const;
  // Read from the patched resource when it holds an object, else from the resource.
  ResourceSpec GetResourceSpec() const;
  // The failure action of the rule-based policy for the resource's namespace: the first rule
  // that settles it, else the policy-wide overrides, else the policy-wide action. Empty when the
  // response holds no rule-based policy (or none at all).
  ::velmora::api::velmora::v1::ValidationFailureAction GetValidationFailureAction() const;

 private:
  std::shared_ptr<const GenericPolicy> policy_;
  std::map<std::string, std::string> namespace_labels_;
  ExecutionStats stats_;
};

}  // namespace velmora::pkg::engine::api
