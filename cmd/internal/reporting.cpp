/*
 * Turns the two comma-separated reporting flags into a configuration, logs which report kinds are
 * on and returns it. splitComma is also used for the registry flags.
 */
#include <string>
#include <vector>

#include "cmd/internal/flag.h"
#include "cmd/internal/setup.h"

namespace velmora::cmd::internal {

// Keeps empty parts and trims nothing: "a,,b" gives "a", "" and "b", and an empty text gives one
// empty part, so the result is never empty.
std::vector<std::string> splitComma(const std::string& text) {
  std::vector<std::string> parts;
  size_t start = 0;
  while (true) {
    size_t comma = text.find(',', start);
    // Without a further comma the length is npos minus start, which substr cuts down to the rest
    // of the text.
    parts.push_back(text.substr(start, comma - start));
    if (comma == std::string::npos) {
      return parts;
    }
    start = comma + 1;
  }
}

std::shared_ptr<const pkg::utils::report::ReportingConfiguration> setupReporting(
    const pkg::logging::Logger& logger) {
  const FlagSettings& s = Settings();
  const auto log =
      logger.WithName("setup-reporting").WithValues("enableReporting", s.enableReporting);
  auto config = pkg::utils::report::NewReportingConfig(splitComma(s.allowedResults),
                                                       splitComma(s.enableReporting));
  log.V(2).Info("setting up reporting...", "validate", config->ValidateReportsEnabled(), "mutate",
                config->MutateReportsEnabled(), "mutateExisiting",
                config->MutateExistingReportsEnabled(), "imageVerify",
                config->ImageVerificationReportsEnabled(), "generate",
                config->GenerateReportsEnabled());
  return config;
}

}  // namespace velmora::cmd::internal
