/*
 * Builds rule results and derives changed ones from them. Each With... method copies the receiver,
 * replaces the fields it is named for and returns the copy, so calls can be chained and a new
 * modifier should keep to the same pattern.
 */
#include "pkg/engine/api/rule_response.h"

#include <fmt/format.h>

#include <utility>

namespace velmora::pkg::engine::api {

// Fields not set here keep their defaults: null pointers, empty lists, zero stats and no warning.
RuleResponse::RuleResponse(std::string name, api::RuleType rule_type, std::string message,
                           RuleStatus status)
    : name_(std::move(name)),
      rule_type_(std::move(rule_type)),
      message_(std::move(message)),
      status_(std::move(status)) {}

// Replaces the whole list and does not append, so passing an empty one makes IsException false
// again.
RuleResponse RuleResponse::WithExceptions(
    std::vector<std::shared_ptr<const GenericException>> exceptions) const {
  RuleResponse copy = *this;
  copy.exceptions_ = std::move(exceptions);
  return copy;
}

RuleResponse RuleResponse::WithVAPBinding(
    std::shared_ptr<const platform::api::admissionregistration::ValidatingAdmissionPolicyBinding>
        binding) const {
  RuleResponse copy = *this;
  copy.vap_binding_ = std::move(binding);
  return copy;
}

RuleResponse RuleResponse::WithMAPBinding(
    std::shared_ptr<const platform::api::admissionregistration::MutatingAdmissionPolicyBinding>
        binding) const {
  RuleResponse copy = *this;
  copy.map_binding_ = std::move(binding);
  return copy;
}

// The new object is const, so later copies of the result can share it without seeing changes.
RuleResponse RuleResponse::WithPodSecurityChecks(const api::PodSecurityChecks& checks) const {
  RuleResponse copy = *this;
  copy.pod_security_checks_ = std::make_shared<const api::PodSecurityChecks>(checks);
  return copy;
}

// The three fields are set together because PatchedTarget returns them as one tuple; setting only
// some would mix two targets.
RuleResponse RuleResponse::WithPatchedTarget(
    ResourceRef target, platform::apimachinery::GroupVersionResource parent_gvr,
    std::string subresource) const {
  RuleResponse copy = *this;
  copy.patched_target_ = std::move(target);
  copy.patched_target_parent_resource_gvr_ = std::move(parent_gvr);
  copy.patched_target_subresource_name_ = std::move(subresource);
  return copy;
}

RuleResponse RuleResponse::WithGeneratedResources(std::vector<ResourceRef> resources) const {
  RuleResponse copy = *this;
  copy.generated_resources_ = std::move(resources);
  return copy;
}

// PolicyResponse::AddOne relies on this to stamp a rule without touching the caller's.
RuleResponse RuleResponse::WithStats(ExecutionStats stats) const {
  RuleResponse copy = *this;
  copy.stats_ = stats;
  return copy;
}

RuleResponse RuleResponse::WithEmitWarning(bool emit_warning) const {
  RuleResponse copy = *this;
  copy.emit_warning_ = emit_warning;
  return copy;
}

// Replaces the map whole; earlier properties are not merged in.
RuleResponse RuleResponse::WithProperties(std::map<std::string, std::string> properties) const {
  RuleResponse copy = *this;
  copy.properties_ = std::move(properties);
  return copy;
}

// The status is left out, so results that differ only in status give the same text.
std::string RuleResponse::String() const {
  return fmt::format("rule {} ({}): {}", name_, rule_type_, message_);
}

}  // namespace velmora::pkg::engine::api
