/*
 * Gives the first call known and unknown result names, checks the queries, then calls again with
 * other arguments to show that they have no effect.
 */
#include "pkg/utils/report/reporting.h"

#include <gtest/gtest.h>

namespace velmora::pkg::utils::report {
namespace {

// The configuration is process-wide and first-call-wins, so one test walks through it in order.
TEST(ReportingConfig, FirstCallWins) {
  // The last two names add nothing: "warning" is a status, not a result name, and the comparison
  // is case-sensitive, so "PASS" is unknown.
  auto config =
      NewReportingConfig({"pass", "fail", "error", "warn", "skip", "warning", "PASS"},
                         {"validate", "mutate", "mutateExisting", "generate", "imageVerify"});
  for (std::string_view status : {"pass", "fail", "error", "warning", "skip"}) {
    EXPECT_TRUE(config->IsStatusAllowed(status)) << status;
  }
  EXPECT_FALSE(config->IsStatusAllowed("warn"));
  EXPECT_FALSE(config->IsStatusAllowed("PASS"));
  EXPECT_TRUE(config->ValidateReportsEnabled());
  EXPECT_TRUE(config->MutateReportsEnabled());
  EXPECT_TRUE(config->MutateExistingReportsEnabled());
  EXPECT_TRUE(config->GenerateReportsEnabled());
  EXPECT_TRUE(config->ImageVerificationReportsEnabled());

  auto second = NewReportingConfig({"warning"}, {});
  // Comparing shared pointers compares addresses, so this shows one object, not two equal ones.
  EXPECT_EQ(second, config);
  EXPECT_TRUE(second->ValidateReportsEnabled());
}

}  // namespace
}  // namespace velmora::pkg::utils::report
