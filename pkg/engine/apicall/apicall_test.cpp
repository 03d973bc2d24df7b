/*
 * Checks how the token path is chosen and which paths the namespace pattern accepts.
 */
#include "pkg/engine/apicall/apicall.h"

#include <gtest/gtest.h>
#include <re2/re2.h>

namespace velmora::pkg::engine::apicall {
namespace {

TEST(TokenPathTest, DefaultWhenUnsetOrEmpty) {
  EXPECT_EQ(ResolveTokenPath(std::nullopt), "/var/run/secrets/velmora/apicall/token");
  EXPECT_EQ(ResolveTokenPath(""), "/var/run/secrets/velmora/apicall/token");
  EXPECT_EQ(ResolveTokenPath("/tmp/t"), "/tmp/t");
  // Comparing addresses shows that repeated calls return the same stored string, not equal copies.
  EXPECT_EQ(&TokenPath(), &TokenPath());
}

TEST(NamespacedPathTest, GivesTheNamespace) {
  for (const char* path :
       {"/api/v1/namespaces/default/pods", "/apis/apps/v1/namespaces/default/deployments/x"}) {
    std::string namespace_;
    // FullMatch fills one argument per group; nullptr skips group 1, the optional "s" of "apis",
    // so the namespace lands in the second.
    EXPECT_TRUE(re2::RE2::FullMatch(path, NamespacedPathRegex(), nullptr, &namespace_)) << path;
    EXPECT_EQ(namespace_, "default") << path;
  }
  EXPECT_FALSE(re2::RE2::FullMatch("/api/v1/pods", NamespacedPathRegex()));
}

}  // namespace
}  // namespace velmora::pkg::engine::apicall
