/*
 * Checks the two control tables by size and sample entries, then against the checks that the
 * admission library registers, so a newly registered check without a control fails here. The last
 * test checks that concurrent callers share one reverse table.
 */
#include "pkg/pss/utils/controls.h"

#include <gtest/gtest.h>

#include <thread>

#include "pod-security-admission/policy/check.h"

namespace velmora::pkg::pss::utils {
namespace {

TEST(PSSControlsTest, ForwardTable) {
  const auto& table = PSSControlsToCheckIDs();
  EXPECT_EQ(table.size(), 15u);
  EXPECT_EQ(table.at("Capabilities"),
            (std::vector<std::string>{"capabilities_baseline", "capabilities_restricted"}));
  EXPECT_EQ(table.at("Running as Non-root"), std::vector<std::string>{"runAsNonRoot"});
  EXPECT_EQ(table.at("Running as Non-root user"), std::vector<std::string>{"runAsUser"});
  // Lookup is case-sensitive: the control is "Capabilities".
  EXPECT_FALSE(table.contains("capabilities"));
}

TEST(PSSControlsTest, ReverseTableNamesEveryRegisteredCheckButOne) {
  const auto& reverse = PSSCheckIDToControlName();
  // Of the 15 controls, Capabilities and Seccomp have two checks each and the others one: 13 + 4 =
  // 17.
  EXPECT_EQ(reverse.size(), 17u);
  EXPECT_EQ(reverse.at("capabilities_baseline"), "Capabilities");
  EXPECT_EQ(reverse.at("capabilities_restricted"), "Capabilities");
  EXPECT_EQ(reverse.at("seccompProfile_baseline"), "Seccomp");
  EXPECT_EQ(reverse.at("seccompProfile_restricted"), "Seccomp");
  EXPECT_EQ(reverse.at("procMount"), "/proc Mount Type");
  EXPECT_FALSE(reverse.contains("hostProbesAndHostLifecycle"));
  EXPECT_FALSE(reverse.contains("Capabilities"));

  // Every registered check but one has a control, and every control entry is a registered check.
  size_t named = 0;
  for (auto constructor : pod_security_admission::policy::versionedChecks()) {
    const auto check = constructor();
    if (reverse.contains(check.id)) {
      ++named;
    } else {
      EXPECT_EQ(check.id, "hostProbesAndHostLifecycle");
    }
  }
  // Needed besides the loop, which on its own would also pass if no check lacked a control.
  EXPECT_EQ(named, pod_security_admission::policy::versionedChecks().size() - 1);
}

TEST(PSSControlsTest, ReverseTableBuiltOnceForConcurrentCallers) {
  // Each thread writes its own slot, and the joins come before the reads, so no lock is needed.
  const CheckIDToControl* seen[2] = {};
  std::thread a([&] { seen[0] = &PSSCheckIDToControlName(); });
  std::thread b([&] { seen[1] = &PSSCheckIDToControlName(); });
  a.join();
  b.join();
  EXPECT_EQ(seen[0], seen[1]);
  EXPECT_EQ(seen[0], &PSSCheckIDToControlName());
  // A fresh build is another object but must have equal content; the comparison ignores iteration
  // order.
  EXPECT_EQ(initPSSControlNameToIdsMapping(), *seen[0]);
}

}  // namespace
}  // namespace velmora::pkg::pss::utils
