/*
 * Checks that the default instance is one shared object and that a namespaced policy with a single
 * Pod rule yields its own name, then the controller rule's, then the CronJob rule's.
 */
#include "pkg/autogen/autogen.h"

#include <gtest/gtest.h>

namespace velmora::pkg::autogen {
namespace {

TEST(DefaultAutogenTest, IsTheVersionOneService) {
  auto policy = platform::jsonform::Parse<api::velmora::v1::Policy>(
      R"({"metadata":{"name":"p","namespace":"ns"},"spec":{"rules":[{"name":"check","match":)"
      R"({"resources":{"kinds":["Pod"]}},"validate":{"pattern":{"spec":{}}}}]}})");
  ASSERT_TRUE(policy) << policy.error().message();
  EXPECT_EQ(&Default(), &Default());
  EXPECT_EQ(Default().GetAutogenRuleNames(*policy),
            (std::vector<std::string>{"check", "autogen-check", "autogen-cronjob-check"}));
}

}  // namespace
}  // namespace velmora::pkg::autogen
