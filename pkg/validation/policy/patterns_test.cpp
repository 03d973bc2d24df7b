/*
 * Exercises the shared pattern set: that each expression compiled, that the reserved names are
 * borrowed rather than copied, and what a few of the expressions match.
 */
#include "pkg/validation/policy/patterns.h"

#include <gtest/gtest.h>
#include <re2/re2.h>

#include "pkg/engine/context/context.h"

namespace velmora::pkg::validation::policy {
namespace {

TEST(PatternsTest, AllCompileAndShareTheReservedNames) {
  const Patterns& p = GetPatterns();
  for (const re2::RE2* re :
       {&p.service_account_name, &p.service_account_namespace, &p.request_user_info,
        &p.request_roles, &p.request_cluster_roles, &p.reserved_names, &p.background_variables,
        &p.variables_in_target, &p.background_variables_in_target, &p.variable, &p.single_word,
        &p.allowed_with_wildcards, &p.leading_slash}) {
    // RE2 does not throw on a bad pattern but keeps the error in the object, so ok() has to be
    // asked.
    EXPECT_TRUE(re->ok()) << re->pattern() << ": " << re->error();
  }
  // Addresses are compared, so a second expression compiled from the same text would fail.
  EXPECT_EQ(&p.reserved_names, &engine::context::ReservedNamesRegex());
}

TEST(PatternsTest, NamesNeedACharacterBeforeThem) {
  const Patterns& p = GetPatterns();
  std::string name;
  EXPECT_TRUE(re2::RE2::PartialMatch("{{serviceAccountName}}", p.service_account_name, &name));
  EXPECT_EQ(name, "serviceAccountName");
  // The pattern must consume a character before the name, and here the name starts the text.
  EXPECT_FALSE(re2::RE2::PartialMatch("serviceAccountName", p.service_account_name));
  EXPECT_FALSE(re2::RE2::PartialMatch("x.serviceAccountName", p.service_account_name));
  EXPECT_TRUE(re2::RE2::PartialMatch("{{ request.object }}", p.variable));
  EXPECT_TRUE(re2::RE2::PartialMatch("{{ request.object.x }}", p.allowed_with_wildcards));
  EXPECT_TRUE(re2::RE2::FullMatch("word_1", p.single_word));
}

}  // namespace
}  // namespace velmora::pkg::validation::policy
