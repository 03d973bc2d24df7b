#pragma once

#include <string>
#include <string_view>

namespace velmora::pkg::engine::api {

// The outcome of one rule, as text so that reports and metrics can carry it unchanged.
using RuleStatus = std::string;

// The rule was applied and the resource satisfied it.
inline constexpr std::string_view kRuleStatusPass = "pass";
// The rule was applied and the resource violated it.
inline constexpr std::string_view kRuleStatusFail = "fail";
// The rule was applied and reported a warning.
inline constexpr std::string_view kRuleStatusWarn = "warning";
// Applying the rule failed with an error.
inline constexpr std::string_view kRuleStatusError = "error";
// The rule was not applied.
inline constexpr std::string_view kRuleStatusSkip = "skip";

// The kind of rule a result is for.
using RuleType = std::string;

inline constexpr std::string_view kMutation = "Mutation";
inline constexpr std::string_view kValidation = "Validation";
inline constexpr std::string_view kGeneration = "Generation";
inline constexpr std::string_view kImageVerify = "ImageVerify";

}  // namespace velmora::pkg::engine::api
