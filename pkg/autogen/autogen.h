#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "api/velmora/v1/policy.h"

// Rule auto-generation: the rules a pod policy implies for the workloads that create pods.
namespace velmora::pkg::autogen {

class Autogen {
 public:
  virtual ~Autogen() = default;
  // The policy's rules with the rules derived for pod controllers in place; an empty kind asks
  // for every controller that applies, another kind for that controller only. Never changes the
  // policy.
  virtual std::vector<api::velmora::v1::Rule> ComputeRules(
      const api::velmora::v1::PolicyInterface& policy, std::string_view kind) const = 0;
  // The match kinds of every rule ComputeRules gives for an empty kind, concatenated.
  virtual std::vector<std::string> GetAutogenKinds(
      const api::velmora::v1::PolicyInterface& policy) const = 0;
  // The names of those rules.
  virtual std::vector<std::string> GetAutogenRuleNames(
      const api::velmora::v1::PolicyInterface& policy) const = 0;
};

// The process-wide instance (the version-1 implementation).
const Autogen& Default();

}  // namespace velmora::pkg::autogen
