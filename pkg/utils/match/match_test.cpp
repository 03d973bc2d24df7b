/*
 * Drives CheckSelector with selectors parsed from JSON and keeps its outcomes apart: a plain true
 * or false, false without an error for a null selector, and an error for a selector the platform
 * refuses. The refusal is also looked for in the captured log, which is flushed before its lines
 * are read.
 */
#include "pkg/utils/match/match.h"

#include <gtest/gtest.h>

#include "pkg/logging/logging.h"
#include "pkg/logging/testing.h"
#include "platform/jsonform/jsonform.h"

namespace velmora::pkg::utils::match {
namespace {

using platform::apimachinery::LabelSelector;

TEST(CheckSelectorTest, Table) {
  struct Case {
    const char* selector;
    platform::apimachinery::Labels labels;
    bool want;
  };
  for (const Case& c : {
           Case{R"({"matchLabels":{"app":"web-*"}})", {{"app", "web-1"}}, true},
           Case{R"({"matchLabels":{"app":"web-*"}})", {{"app", "db"}}, false},
           Case{R"({"matchLabels":{"team-*":"*"}})", {{"team-a", "x"}}, true},
           Case{R"({"matchLabels":{"team-*":"*"}})", {}, false},
           Case{R"({"matchLabels":{"app":"web"}})", {{"app", "web"}}, true},
           Case{R"({"matchExpressions":[{"key":"env","operator":"In","values":["prod"]}]})",
                {{"env", "prod"}},
                true},
           Case{R"({"matchExpressions":[{"key":"env","operator":"In","values":["prod"]}]})",
                {{"env", "dev"}},
                false},
           Case{R"({})", {}, true},
           Case{R"({})", {{"a", "b"}}, true},
       }) {
    auto selector = platform::jsonform::Parse<LabelSelector>(c.selector);
    ASSERT_TRUE(selector) << selector.error().message();
    Result<bool> got = CheckSelector(&*selector, c.labels);
    // A selector that doesn't match is still a successful call, so the Result must hold a value
    // before the answer in it is compared.
    ASSERT_TRUE(got) << c.selector << ": " << got.error().message();
    EXPECT_EQ(*got, c.want) << c.selector;
  }
}

TEST(CheckSelectorTest, AbsentSelectorIsFalseWithoutError) {
  Result<bool> got = CheckSelector(nullptr, {{"a", "b"}});
  ASSERT_TRUE(got);
  EXPECT_FALSE(*got);
}

TEST(CheckSelectorTest, RefusedSelectorIsLoggedAndReturned) {
  logging::testing::Capture capture;
  ASSERT_FALSE(logging::Setup("json", "", 0, true));
  // As a glob, pr* would fit prod, but this pattern sits in an expression value, where it makes
  // the selector invalid instead of being resolved.
  auto selector = platform::jsonform::Parse<LabelSelector>(
      R"({"matchExpressions":[{"key":"env","operator":"In","values":["pr*"]}]})");
  ASSERT_TRUE(selector);
  Result<bool> got = CheckSelector(&*selector, {{"env", "prod"}});
  ASSERT_FALSE(got);
  logging::Flush();
  ASSERT_EQ(capture.Lines().size(), 1u);
  EXPECT_NE(capture.Lines()[0].find(R"("message":"failed to build label selector")"),
            std::string::npos)
      << capture.Lines()[0];
}

}  // namespace
}  // namespace velmora::pkg::utils::match
