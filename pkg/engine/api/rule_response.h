#pragma once

#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <tuple>
#include <vector>

#include "pkg/engine/api/stats.h"
#include "pkg/engine/api/status.h"
#include "platform/api/admissionregistration/types.h"
#include "platform/apimachinery/group_version.h"
#include "pod-security-admission/api/check_result.h"
#include "pod-security-admission/api/level.h"

namespace velmora::pkg::engine::api {

class GenericException;

// An unstructured resource held by reference: copies of a result share it.
using ResourceRef = std::shared_ptr<nlohmann::json>;

// The pod security outcome of a pod security rule.
struct PodSecurityChecks {
  pod_security_admission::api::Level level;
  std::string version;
  std::vector<pod_security_admission::api::PSSCheckResult> checks;
};

// The result of one rule. Inside the class the types are named through the namespace, as some
// queries carry the names of the types they return. Modifiers return a changed copy and leave the
// receiver as it was; the copy shares the resources, exceptions and bindings it refers to.
class RuleResponse {
 public:
  RuleResponse() = default;
  RuleResponse(std::string name, api::RuleType rule_type, std::string message, RuleStatus status);

  RuleResponse WithExceptions(
      std::vector<std::shared_ptr<const GenericException>> exceptions) const;
  RuleResponse WithVAPBinding(
      std::shared_ptr<const platform::api::admissionregistration::ValidatingAdmissionPolicyBinding>
          binding) const;
  RuleResponse WithMAPBinding(
      std::shared_ptr<const platform::api::admissionregistration::MutatingAdmissionPolicyBinding>
          binding) const;
  // Keeps a copy of the checks, so later changes to the argument do not show.
  RuleResponse WithPodSecurityChecks(const api::PodSecurityChecks& checks) const;
  RuleResponse WithPatchedTarget(ResourceRef target,
                                 platform::apimachinery::GroupVersionResource parent_gvr,
                                 std::string subresource) const;
  RuleResponse WithGeneratedResources(std::vector<ResourceRef> resources) const;
  RuleResponse WithStats(ExecutionStats stats) const;
  RuleResponse WithEmitWarning(bool emit_warning) const;
  RuleResponse WithProperties(std::map<std::string, std::string> properties) const;

  const std::string& Name() const { return name_; }
  const api::RuleType& RuleType() const { return rule_type_; }
  const std::string& Message() const { return message_; }
  const RuleStatus& Status() const { return status_; }
  const ExecutionStats& Stats() const { return stats_; }
  const std::vector<ResourceRef>& GeneratedResources() const { return generated_resources_; }
  // The patched target, its parent's resource type and the subresource name ("" for none).
  std::tuple<ResourceRef, platform::apimachinery::GroupVersionResource, std::string> PatchedTarget()
      const {
    return {patched_target_, patched_target_parent_resource_gvr_, patched_target_subresource_name_};
  }
  // Null unless the result came from a pod security rule.
  const api::PodSecurityChecks* PodSecurityChecks() const { return pod_security_checks_.get(); }
  const std::vector<std::shared_ptr<const GenericException>>& Exceptions() const {
    return exceptions_;
  }
  const std::shared_ptr<
      const platform::api::admissionregistration::ValidatingAdmissionPolicyBinding>&
  ValidatingAdmissionPolicyBinding() const {
    return vap_binding_;
  }
  const std::shared_ptr<const platform::api::admissionregistration::MutatingAdmissionPolicyBinding>&
  MutatingAdmissionPolicyBinding() const {
    return map_binding_;
  }
  bool EmitWarning() const { return emit_warning_; }
  const std::map<std::string, std::string>& Properties() const { return properties_; }

  // Some exception exempted the resource from the rule.
  bool IsException() const { return !exceptions_.empty(); }
  // The status is one of the given ones (exact text); false when none is given.
  template <class... S>
  bool HasStatus(const S&... statuses) const {
    return ((status_ == statuses) || ...);
  }
  // "rule <name> (<type>): <message>".
  std::string String() const;

 private:
  friend class PolicyResponse;

  std::string name_;
  api::RuleType rule_type_;
  std::string message_;
  RuleStatus status_;
  ExecutionStats stats_;
  std::vector<ResourceRef> generated_resources_;
  ResourceRef patched_target_;
  platform::apimachinery::GroupVersionResource patched_target_parent_resource_gvr_;
  std::string patched_target_subresource_name_;
  std::shared_ptr<const api::PodSecurityChecks> pod_security_checks_;
  std::vector<std::shared_ptr<const GenericException>> exceptions_;
  std::shared_ptr<const platform::api::admissionregistration::ValidatingAdmissionPolicyBinding>
      vap_binding_;
  std::shared_ptr<const platform::api::admissionregistration::MutatingAdmissionPolicyBinding>
      map_binding_;
  bool emit_warning_ = false;
  std::map<std::string, std::string> properties_;
};

}  // namespace velmora::pkg::engine::api
