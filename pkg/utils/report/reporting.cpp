/*
 * Holds which rule types give reports and which rule statuses go into them. The constructor turns
 * two lists of names into sets, and the query methods only look names up in those sets.
 * NewReportingConfig builds one object and shares it with later callers through a pointer to
 * const.
 */
#include "pkg/utils/report/reporting.h"

#include <mutex>
#include <set>
#include <utility>

namespace velmora::pkg::utils::report {
namespace {

class ReportingConfig final : public ReportingConfiguration {
 public:
  ReportingConfig(const std::vector<std::string>& results,
                  const std::vector<std::string>& rule_types)
      : helper_(rule_types.begin(), rule_types.end()) {
    // Configured result names on the left, rule statuses on the right. They differ for "warn":
    // configuring it stores "warning", whereas a configured "warning" equals no name on the left
    // and stores nothing.
    static constexpr std::pair<std::string_view, std::string_view> kResults[] = {
        {"pass", "pass"}, {"fail", "fail"},   {"warn", "warning"},
        {"skip", "skip"}, {"error", "error"},
    };
    for (const auto& result : results) {
      for (const auto& [name, status] : kResults) {
        if (result == name) {
          allowed_rule_status_.emplace(status);
        }
      }
    }
  }

  bool GenerateReportsEnabled() const override { return helper_.contains("generate"); }
  bool ImageVerificationReportsEnabled() const override { return helper_.contains("imageVerify"); }
  bool IsStatusAllowed(std::string_view status) const override {
    return allowed_rule_status_.contains(status);
  }
  bool MutateExistingReportsEnabled() const override { return helper_.contains("mutateExisting"); }
  bool MutateReportsEnabled() const override { return helper_.contains("mutate"); }
  bool ValidateReportsEnabled() const override { return helper_.contains("validate"); }

 private:
  // The transparent std::less<> lets contains() compare a literal or string_view directly, without
  // building a std::string for each lookup.
  const std::set<std::string, std::less<>> helper_;
  std::set<std::string, std::less<>> allowed_rule_status_;
};

}  // namespace

std::shared_ptr<const ReportingConfiguration> NewReportingConfig(
    const std::vector<std::string>& results, const std::vector<std::string>& rule_types) {
  static std::once_flag once;
  static std::shared_ptr<const ReportingConfiguration> config;  // written once under `once`
  // Concurrent first callers wait here until config is set. The lambda runs before call_once
  // returns, so capturing the arguments by reference is enough.
  std::call_once(once,
                 [&] { config = std::make_shared<const ReportingConfig>(results, rule_types); });
  return config;
}

}  // namespace velmora::pkg::utils::report
