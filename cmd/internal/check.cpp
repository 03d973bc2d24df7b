#include "cmd/internal/check.h"

#include <fmt/format.h>

#include <cmath>
#include <cstdlib>
#include <string>

#include "cmd/internal/error.h"
#include "cmd/internal/flag.h"

namespace velmora::cmd::internal {
namespace {

const char* GetEnv(const char* name) { return std::getenv(name); }

bool IsMissing(const char* value) { return value == nullptr || *value == '\0'; }

// The ratio as "%f" prints it, with the special values spelled as the rest of the system does.
std::string FormatRatio(double ratio) {
  if (std::isnan(ratio)) {
    return "NaN";
  }
  if (std::isinf(ratio)) {
    return ratio > 0 ? "+Inf" : "-Inf";
  }
  return fmt::format("{:f}", ratio);
}

}  // namespace

std::optional<std::string_view> firstMissingEnvVar(const EnvLookup& lookup) {
  for (std::string_view name : kRequiredEnvVars) {
    if (IsMissing(lookup(std::string(name).c_str()))) {
      return name;
    }
  }
  return std::nullopt;
}

Error autoMemLimitRatioError(double ratio) {
  // Written so that NaN, which compares false both ways, counts as outside the range.
  if (!(ratio > 0 && ratio <= 1)) {
    return Error::Format("value {} is invalid", FormatRatio(ratio));
  }
  return {};
}

void check(const pkg::logging::Logger& logger) {
  for (std::string_view name : kRequiredEnvVars) {
    checkEnvVar(logger, name);
  }
  checkAutoMemLimitRatio(logger);
}

void checkEnvVar(const pkg::logging::Logger& logger, std::string_view name) {
  if (IsMissing(GetEnv(std::string(name).c_str()))) {
    checkError(logger, Error("environment variable must be defined"),
               "please define the environment variable", "name", name);
  }
}

void checkAutoMemLimitRatio(const pkg::logging::Logger& logger) {
  const FlagSettings& s = Settings();
  if (!s.autoMemLimitEnabled) {
    return;
  }
  checkError(logger, autoMemLimitRatioError(s.autoMemLimitRatio),
             "autoMemLimitRatio must be greater than 0 and less than or equal to 1");
}

}  // namespace velmora::cmd::internal
