#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

namespace velmora::pkg::utils::report {

// Which rule types produce reports and which rule results reports include.
class ReportingConfiguration {
 public:
  virtual ~ReportingConfiguration() = default;
  virtual bool GenerateReportsEnabled() const = 0;
  virtual bool ImageVerificationReportsEnabled() const = 0;
  // status is a rule status: "pass", "fail", "warning", "error" or "skip".
  virtual bool IsStatusAllowed(std::string_view status) const = 0;
  virtual bool MutateExistingReportsEnabled() const = 0;
  virtual bool MutateReportsEnabled() const = 0;
  virtual bool ValidateReportsEnabled() const = 0;
};

// Builds the process-wide reporting configuration on the first call and returns it; later calls
// return the first one and ignore their arguments. Result names are "pass", "fail", "warn" (which
// allows the status "warning"), "skip" and "error"; other names are ignored. Rule types are kept as
// given.
std::shared_ptr<const ReportingConfiguration> NewReportingConfig(
    const std::vector<std::string>& results, const std::vector<std::string>& rule_types);

// A group/version/kind of an event object.
struct EventKind {
  std::string_view group;
  std::string_view version;
  std::string_view kind;
};

// The kinds of event objects, which never get reports.
inline constexpr EventKind kEventKinds[] = {
    {"", "v1", "Event"},
    {"events.k8s.io", "v1", "Event"},
    {"events.k8s.io", "v1beta1", "Event"},
};

// The rank of each result severity of Open Reports, for ordering results; kept with the report
// utilities. Nothing in the init job reads it.
struct SeverityRank {
  std::string_view severity;
  int rank;
};
inline constexpr SeverityRank kOpenReportsSeverityRanks[] = {
    {"", -1}, {"info", 0}, {"low", 1}, {"medium", 2}, {"high", 3}, {"critical", 4},
};

}  // namespace velmora::pkg::utils::report
