#pragma once

#include <functional>
#include <optional>
#include <string_view>

#include "pkg/logging/logging.h"
#include "platform/base/error.h"

namespace velmora::cmd::internal {

// The environment every command needs, checked in this order.
inline constexpr std::string_view kRequiredEnvVars[] = {
    "VELMORA_NAMESPACE",  "VELMORA_SERVICEACCOUNT_NAME",
    "VELMORA_DEPLOYMENT", "VELMORA_POD_NAME",
    "INIT_CONFIG",        "METRICS_CONFIG",
};

// Reads one environment variable; null when unset.
using EnvLookup = std::function<const char*(const char* name)>;

// The first required variable that is unset or empty, in the order above.
std::optional<std::string_view> firstMissingEnvVar(const EnvLookup& lookup);

// "value %f is invalid" when the ratio is outside (0, 1] (NaN included), else no error.
Error autoMemLimitRatioError(double ratio);

// The environment and memory-limit ratio checks; the first failure ends the process (status 1).
void check(const pkg::logging::Logger& logger);
// Ends the process with "please define the environment variable" when name is unset or empty.
void checkEnvVar(const pkg::logging::Logger& logger, std::string_view name);
// Only while autoMemLimitEnabled: ends the process when autoMemLimitRatio is outside (0, 1].
void checkAutoMemLimitRatio(const pkg::logging::Logger& logger);

}  // namespace velmora::cmd::internal
