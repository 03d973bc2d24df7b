#pragma once

#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "api/velmora/v1/policy.h"
#include "pkg/autogen/autogen.h"
#include "pkg/autogen/v1/derive.h"

namespace velmora::pkg::autogen::v1 {

using Spec = ::velmora::api::velmora::v1::Spec;
using PolicyInterface = ::velmora::api::velmora::v1::PolicyInterface;

// "DaemonSet", "Deployment", "Job", "StatefulSet", "ReplicaSet", "ReplicationController",
// "CronJob".
const std::set<std::string, std::less<>>& PodControllers();

// Whether rules can be derived for the policy's pod rules, and for which controllers: {"none"}
// when a rule generates or patches by JSON patch, {} when a filter names resources in a way a
// controller cannot carry (a name, a selector, annotations, Pod among other kinds).
std::pair<bool, std::set<std::string, std::less<>>> CanAutoGen(const Spec& spec);

// The controller text without "CronJob" (sorted, joined with ",").
std::string stripCronJob(std::string_view controllers);

// Per rule of the policy: its controller rule, then its CronJob rule.
std::vector<Rule> generateRules(const Spec& spec, std::string_view controllers);

std::vector<Rule> computeRules(const PolicyInterface& policy, std::string_view kind);

// The version-1 implementation. It keeps no state: every call derives afresh from the policy it
// is given, so an edited policy is never answered from an earlier one.
class V1 final : public Autogen {
 public:
  std::vector<Rule> ComputeRules(const PolicyInterface& policy,
                                 std::string_view kind) const override {
    return computeRules(policy, kind);
  }
  std::vector<std::string> GetAutogenKinds(const PolicyInterface& policy) const override;
  std::vector<std::string> GetAutogenRuleNames(const PolicyInterface& policy) const override;
};

}  // namespace velmora::pkg::autogen::v1
