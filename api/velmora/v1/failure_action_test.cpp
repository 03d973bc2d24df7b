/*
 * Pins the spellings that the action predicates accept and the JSON form of the namespace
 * override.
 */
#include "api/velmora/v1/failure_action.h"

#include <gtest/gtest.h>

namespace velmora::api::velmora::v1 {
namespace {

TEST(ValidationFailureActionTest, Table) {
  struct Case {
    const char* action;
    bool enforce;
    bool valid;
  };
  // The last four rows show that nothing is trimmed or case-folded: "ENFORCE" and " Enforce" are
  // neither enforcing nor valid.
  for (const Case& c :
       {Case{"Enforce", true, true}, Case{"enforce", true, true}, Case{"Audit", false, true},
        Case{"audit", false, true}, Case{"ENFORCE", false, false}, Case{"AUDIT", false, false},
        Case{"", false, false}, Case{" Enforce", false, false}}) {
    EXPECT_EQ(Enforce(c.action), c.enforce) << c.action;
    // Audit needs no column of its own, since it must be the opposite of Enforce even for invalid
    // text.
    EXPECT_EQ(Audit(c.action), !c.enforce) << c.action;
    EXPECT_EQ(IsValid(c.action), c.valid) << c.action;
  }
}

TEST(ValidationFailureActionTest, OverrideRoundTrips) {
  namespace jsonform = platform::jsonform;
  // The empty selector in the last document survives because its optional is set.
  for (const char* doc : {R"({})", R"({"action":"Enforce","namespaces":["prod-*"]})",
                          R"({"action":"Audit","namespaceSelector":{"matchLabels":{"a":"b"}}})",
                          R"({"namespaceSelector":{}})"}) {
    auto o = jsonform::Parse<ValidationFailureActionOverride>(doc);
    ASSERT_TRUE(o) << o.error().message();
    EXPECT_EQ(jsonform::Marshal(*o).value_or(""), doc);
  }
  // An empty list is present for the queries but left out when written.
  auto empty = jsonform::Parse<ValidationFailureActionOverride>(R"({"namespaces":[]})");
  ASSERT_TRUE(empty);
  EXPECT_FALSE(empty->namespaces.is_nil());
  // Input and output differ here, which keeps this case out of the round-trip list above.
  EXPECT_EQ(jsonform::Marshal(*empty).value_or(""), "{}");
}

}  // namespace
}  // namespace velmora::api::velmora::v1
