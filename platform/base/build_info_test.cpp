/*
 * Checks that no build stamp is empty and that the hash has 40 characters or is "---".
 */
#include "platform/base/build_info.h"

#include <gtest/gtest.h>

namespace velmora {
namespace {

TEST(BuildInfoTest, StampedOrPlaceholder) {
  for (std::string_view v : {BuildVersion(), BuildHash(), BuildTime()}) {
    EXPECT_FALSE(v.empty());
  }
  EXPECT_TRUE(BuildHash() == "---" || BuildHash().size() == 40);
}

}  // namespace
}  // namespace velmora
