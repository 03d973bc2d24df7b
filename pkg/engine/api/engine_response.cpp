/*
 * Derives changed copies and short summaries from the result of a policy. Each With... method
 * copies the whole response, replaces one part of the copy and returns it, so calls can be chained
 * while the original stays as it was. The summaries walk the rule results in order or read
 * identifying fields from one of the two resources.
 */
#include "pkg/engine/api/engine_response.h"

#include <fmt/format.h>

#include <utility>

#include "pkg/engine/api/resource_fields.h"

namespace velmora::pkg::engine::api {

using internal::MetadataText;
using internal::TextAt;

std::string ResourceSpec::String() const { return kind + "/" + namespace_ + "/" + name; }

// patched_resource copies the member, not resource_in, which has been moved from by then. This
// relies on resource being declared before it in the class.
EngineResponse::EngineResponse(nlohmann::json resource_in,
                               std::shared_ptr<const GenericPolicy> policy,
                               std::map<std::string, std::string> namespace_labels)
    : resource(std::move(resource_in)),
      patched_resource(resource),
      policy_(std::move(policy)),
      namespace_labels_(std::move(namespace_labels)) {}

EngineResponse EngineResponse::WithPolicy(std::shared_ptr<const GenericPolicy> policy) const {
  EngineResponse copy = *this;
  copy.policy_ = std::move(policy);
  return copy;
}

// The warning flag lives in the replaced part, so call WithWarning after this, not before, or the
// flag is lost.
EngineResponse EngineResponse::WithPolicyResponse(PolicyResponse response) const {
  EngineResponse copy = *this;
  copy.policy_response = std::move(response);
  return copy;
}

EngineResponse EngineResponse::WithStats(ExecutionStats stats) const {
  EngineResponse copy = *this;
  copy.stats_ = stats;
  return copy;
}

EngineResponse EngineResponse::WithPatchedResource(nlohmann::json patched) const {
  EngineResponse copy = *this;
  copy.patched_resource = std::move(patched);
  return copy;
}

EngineResponse EngineResponse::WithNamespaceLabels(
    std::map<std::string, std::string> labels) const {
  EngineResponse copy = *this;
  copy.namespace_labels_ = std::move(labels);
  return copy;
}

EngineResponse EngineResponse::WithWarning() const {
  EngineResponse copy = *this;
  copy.policy_response.emit_warning_ = true;
  return copy;
}

// Stricter than IsEmpty: a response with a policy but no rules is empty, yet not nil.
bool EngineResponse::IsNil() const {
  return resource.is_null() && patched_resource.is_null() && !policy_ &&
         namespace_labels_.empty() && stats_ == ExecutionStats{} && policy_response.rules.empty() &&
         policy_response.Stats() == PolicyStats{} && !policy_response.EmitsWarning();
}

std::vector<std::string> EngineResponse::GetFailedRules() const {
  std::vector<std::string> names;
  // Names are not deduplicated: two failed rules of the same name give two entries.
  for (const RuleResponse& rule : policy_response.rules) {
    if (rule.HasStatus(kRuleStatusFail, kRuleStatusError)) {
      names.push_back(rule.Name());
    }
  }
  return names;
}

std::vector<std::string> EngineResponse::GetFailedRulesWithErrors() const {
  std::vector<std::string> texts;
  for (const RuleResponse& rule : policy_response.rules) {
    if (rule.HasStatus(kRuleStatusFail, kRuleStatusError)) {
      texts.push_back(fmt::format("{}: {}", rule.Name(), rule.Message()));
    }
  }
  return texts;
}

std::vector<std::string> EngineResponse::GetSuccessRules() const {
  std::vector<std::string> names;
  for (const RuleResponse& rule : policy_response.rules) {
    if (rule.HasStatus(kRuleStatusPass)) {
      names.push_back(rule.Name());
    }
  }
  return names;
}

ResourceSpec EngineResponse::GetResourceSpec() const {
  // One source serves all five fields. A patched object without a namespace does not borrow it
  // from the original resource.
  const nlohmann::json& source = patched_resource.is_object() ? patched_resource : resource;
  return ResourceSpec{.kind = TextAt(source, "kind"),
                      .api_version = TextAt(source, "apiVersion"),
                      .namespace_ = MetadataText(source, "namespace"),
                      .name = MetadataText(source, "name"),
                      .uid = MetadataText(source, "uid")};
}

}  // namespace velmora::pkg::engine::api
