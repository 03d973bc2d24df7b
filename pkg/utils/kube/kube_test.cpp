/*
 * Checks the selector, matching, conversion and version helpers, mostly with tables of inputs and
 * exact results. The version parser is also compared with its own pattern on a large set of
 * generated texts. The gate tests run on a fixture that captures log lines, because
 * HigherThanKubernetesVersion answers false both for a lower version and for a failure, and the
 * log is what tells the two apart.
 */
#include "pkg/utils/kube/kube.h"

#include <gtest/gtest.h>
#include <re2/re2.h>

#include <string>
#include <vector>

#include "pkg/clients/testing/fake.h"
#include "pkg/logging/testing.h"
#include "platform/jsonform/jsonform.h"

namespace velmora::pkg::utils::kube {
namespace {

using nlohmann::json;

// A type with a JSON form of its own, used to reach the template overload of ObjToUnstructured.
struct Record {
  int n = 0;
};
// Found by argument-dependent lookup when a Record is assigned to a json value, so it has to share
// the record's namespace.
void to_json(json& j, const Record& r) { j = json{{"n", r.n}}; }

TEST(ParseKindSelectorTest, Table) {
  struct Case {
    std::string selector;
    KindSelector want;
  };
  const Case cases[] = {
      {"Pod", {"*", "*", "Pod", ""}},
      {"Pod/status", {"*", "*", "Pod", "status"}},
      {"Pod.status", {"*", "*", "Pod", "status"}},
      {"*/*", {"*", "*", "*", "*"}},
      {"*/status", {"*", "*", "*", "status"}},
      {"*/Pod", {"*", "*", "Pod", ""}},
      {"v1/Pod", {"*", "v1", "Pod", ""}},
      {"v10/Pod", {"*", "*", "v10", "Pod"}},
      {"v1/Pod/status", {"*", "v1", "Pod", "status"}},
      {"v1/Pod.status", {"*", "v1", "Pod", "status"}},
      {"v2beta1/HorizontalPodAutoscaler", {"*", "v2beta1", "HorizontalPodAutoscaler", ""}},
      {"apps/v1/Deployment", {"apps", "v1", "Deployment", ""}},
      {"apps/v1/Deployment.scale", {"apps", "v1", "Deployment", "scale"}},
      {"apps/v1/Deployment/scale", {"apps", "v1", "Deployment", "scale"}},
      {"networking.k8s.io/v1/Ingress", {"networking.k8s.io", "v1", "Ingress", ""}},
      {"a/b/c/d/e", {"", "", "", ""}},
      {"", {"*", "*", "", ""}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ParseKindSelector(c.selector), c.want) << "selector \"" << c.selector << "\"";
  }
}

TEST(GetKindFromGVKTest, Table) {
  struct Case {
    std::string selector, group_version, kind;
  };
  // "a.b.c" shows that one dot is replaced, and five pieces give two empty texts rather than an
  // error.
  const Case cases[] = {
      {"Pod", "", "Pod"},
      {"Pod.status", "", "Pod/status"},
      {"a.b.c", "", "a/b.c"},
      {"*/*", "", "*/*"},
      {"v1/Pod", "v1", "Pod"},
      {"v1/Pod.status", "v1", "Pod/status"},
      {"Pod/status", "", "Pod/status"},
      {"v1/Pod/status", "v1", "Pod/status"},
      {"apps/v1/Deployment", "apps/v1", "Deployment"},
      {"apps/v1/Deployment.scale", "apps/v1", "Deployment/scale"},
      {"apps/v1/Deployment/scale", "apps/v1", "Deployment/scale"},
      {"a/b/c/d/e", "", ""},
  };
  for (const Case& c : cases) {
    auto [gv, kind] = GetKindFromGVK(c.selector);
    EXPECT_EQ(gv, c.group_version) << c.selector;
    EXPECT_EQ(kind, c.kind) << c.selector;
  }
}

TEST(SplitSubresourceTest, Table) {
  using Pair = std::pair<std::string, std::string>;
  // The parentheses around Pair keep the macro from splitting its argument at the comma inside the
  // braces.
  EXPECT_EQ(SplitSubresource("Pod/status"), (Pair{"Pod", "status"}));
  EXPECT_EQ(SplitSubresource("Pod"), (Pair{"Pod", ""}));
  EXPECT_EQ(SplitSubresource("a/b/c"), (Pair{"a/b/c", ""}));
  EXPECT_EQ(SplitSubresource(""), (Pair{"", ""}));
}

TEST(ContainsKindTest, Table) {
  EXPECT_TRUE(ContainsKind({"apps/v1/Deployment", "Pod/status"}, "Pod"));
  EXPECT_TRUE(ContainsKind({"apps/v1/Deployment", "Pod/status"}, "Deployment"));
  // The star is compared as a plain character: it does not stand for "Pod" here, but equals the
  // kind "*" in the next line.
  EXPECT_FALSE(ContainsKind({"*"}, "Pod"));
  EXPECT_TRUE(ContainsKind({"*/*"}, "*"));
  EXPECT_FALSE(ContainsKind({"pod"}, "Pod"));
  EXPECT_FALSE(ContainsKind({}, "Pod"));
}

TEST(GroupVersionMatchesTest, Table) {
  struct Case {
    std::string pattern, group_version;
    bool want;
  };
  // Patterns with a star are compared by prefix and the others by parsed group and version, which
  // is why "apps*" accepts "appsx/v1" while "v1" refuses "apps/v1".
  const Case cases[] = {
      {"apps/*", "apps/v1", true},
      {"apps/*", "batch/v1", false},
      {"*", "anything/at/all", true},
      {"*", "", true},
      {"apps*", "appsx/v1", true},
      {"a*b*", "a*bc", true},  // only the trailing star is a wildcard
      {"a*b*", "axbc", false},
      {"apps/v1", "apps/v1", true},
      {"apps/v1", "apps/v1beta1", false},
      {"v1", "v1", true},
      {"v1", "apps/v1", false},
      {"", "a/b/c", true},  // both read as the empty group/version
      {"/", "", true},
      {"a/b/c", "a/b/c", false},  // a pattern that does not parse matches nothing
  };
  for (const Case& c : cases) {
    EXPECT_EQ(GroupVersionMatches(c.pattern, c.group_version), c.want)
        << "pattern \"" << c.pattern << "\" group/version \"" << c.group_version << "\"";
  }
}

TEST(ObjToUnstructuredTest, NumbersBecomeDoubles) {
  // Mixes integers, a fraction, a string and a boolean at different depths, so that both the
  // recursion and the untouched types are seen.
  auto u = ObjToUnstructured(json{{"n", 3}, {"nested", {{"list", {1, 2.5, "x"}}}}, {"b", true}});
  ASSERT_TRUE(u);
  EXPECT_TRUE((*u)["n"].is_number_float());
  EXPECT_EQ((*u)["n"].get<double>(), 3.0);
  EXPECT_TRUE((*u)["nested"]["list"][0].is_number_float());
  EXPECT_EQ((*u)["nested"]["list"][2], "x");
  EXPECT_EQ((*u)["b"], true);
  // 2^53 + 1 does not survive, as documented.
  auto big = ObjToUnstructured(json{{"n", 9007199254740993LL}});
  // 2^53 + 1 lies halfway between two doubles and rounds to the even one, 2^53.
  EXPECT_EQ((*big)["n"].get<double>(), 9007199254740992.0);

  // A default json value is null, which gives the empty object; an array is refused.
  EXPECT_EQ(*ObjToUnstructured(json()), json::object());
  EXPECT_FALSE(ObjToUnstructured(json::array({1})));

  // A record with its own JSON form goes through the same conversion.
  auto record = ObjToUnstructured(Record{3});
  // Record{3} went through the template overload, which encodes it with to_json and passes the
  // result to the JSON overload; hence the 3 is a double.
  ASSERT_TRUE(record);
  EXPECT_TRUE((*record)["n"].is_number_float());
}

TEST(LabelSelectorContainsWildcardTest, Table) {
  const std::pair<std::string, bool> cases[] = {
      {R"({"matchLabels":{"app":"web-*"}})", true},
      {R"({"matchLabels":{"app?":"web"}})", true},
      {R"({"matchLabels":{"app":"web"}})", false},
      {R"({"matchExpressions":[{"key":"app","operator":"In","values":["*"]}]})", false},
      {R"({})", false},
      {R"(null)", false},
  };
  for (const auto& [text, want] : cases) {
    EXPECT_EQ(LabelSelectorContainsWildcard(json::parse(text)), want) << text;
    if (text == "null") {
      continue;
    }
    // The decoded record answers the same as its JSON.
    auto selector = platform::jsonform::Parse<platform::apimachinery::LabelSelector>(text);
    ASSERT_TRUE(selector) << text;
    EXPECT_EQ(LabelSelectorContainsWildcard(*selector), want) << text;
  }
}

TEST(ParseServerVersionTest, Table) {
  struct Case {
    std::string text;
    // Selects the column that is compared: want when true, error when false.
    bool ok;
    ServerVersionNumbers want;
    std::string error;
  };
  // In "v12345" the first number must leave four characters for the rest, so it takes the 1; the 2
  // and the 4 act as separators, and 3 and 5 are the other numbers. The long runs of nines match
  // the pattern but exceed int64_t, so they fail in the conversion, with a message for each part.
  const Case cases[] = {
      {"v1.30.2", true, {1, 30, 2}, ""},
      {"v1.30.0+build.1", true, {1, 30, 0}, ""},
      {"v1-17-0", true, {1, 17, 0}, ""},
      {"prefix v2.0.0-rc.1", true, {2, 0, 0}, ""},
      // Any one character stands between the numbers, a digit too, and each number takes as
      // many digits as still lets the rest follow.
      {"v1.234", true, {1, 2, 4}, ""},
      {"v12345", true, {1, 3, 5}, ""},
      {"v1.2.3.4", true, {1, 2, 3}, ""},
      {"v1\xc3\xa9" "2\xe2\x82\xac" "3", true, {1, 2, 3}, ""},
      // The leftmost "v" that starts the form is read.
      {"vx v1 v3.4.5", true, {3, 4, 5}, ""},
      {"kv1.2.3", true, {1, 2, 3}, ""},
      {"v01.002.0003", true, {1, 2, 3}, ""},
      {"1.16.0", false, {}, "invalid version 1.16.0. Expected {major}.{minor}.{patch}"},
      {"", false, {}, "invalid version . Expected {major}.{minor}.{patch}"},
      {"V1.2.3", false, {}, "invalid version V1.2.3. Expected {major}.{minor}.{patch}"},
      {"v1.23", false, {}, "invalid version v1.23. Expected {major}.{minor}.{patch}"},
      {"v1.2.", false, {}, "invalid version v1.2.. Expected {major}.{minor}.{patch}"},
      {"v.1.2.3", false, {}, "invalid version v.1.2.3. Expected {major}.{minor}.{patch}"},
      {"v1..2.3", false, {}, "invalid version v1..2.3. Expected {major}.{minor}.{patch}"},
      // A line feed or a byte that begins no UTF-8 character cannot stand between the numbers.
      {"v1\n2.3", false, {}, "invalid version v1\n2.3. Expected {major}.{minor}.{patch}"},
      {"v1\xff" "2.3", false, {}, "invalid version v1\xff" "2.3. Expected {major}.{minor}.{patch}"},
      {"v1\xc3" "2.3", false, {}, "invalid version v1\xc3" "2.3. Expected {major}.{minor}.{patch}"},
      {"v99999999999999999999.1.0",
       false,
       {},
       "failed to extract major version from v99999999999999999999.1.0"},
      {"v1.99999999999999999999.0",
       false,
       {},
       "failed to extract minor version from v1.99999999999999999999.0"},
      {"v1.1.99999999999999999999",
       false,
       {},
       "failed to extract patch version from v1.1.99999999999999999999"},
  };
  for (const Case& c : cases) {
    auto v = ParseServerVersion(c.text);
    ASSERT_EQ(v.has_value(), c.ok) << c.text;
    if (c.ok) {
      // Compared field by field because ServerVersionNumbers has no equality operator.
      EXPECT_EQ(v->major, c.want.major) << c.text;
      EXPECT_EQ(v->minor, c.want.minor) << c.text;
      EXPECT_EQ(v->patch, c.want.patch) << c.text;
    } else {
      EXPECT_EQ(v.error().message(), c.error);
    }
  }
}

// The numbers read are the server-version pattern's captures, and a text without a match is
// refused, on every text of up to five characters of an alphabet of digits, "v", separators, a
// line feed and the bytes of valid and broken UTF-8, behind "v1".
TEST(ParseServerVersionTest, AgreesWithThePattern) {
  // Repeats the expression of ServerVersionPattern in kube.cpp; a change there has to be made here
  // too.
  const RE2 pattern(R"(v(\d+).(\d+).(\d+)\.*)");
  ASSERT_TRUE(pattern.ok());
  const std::vector<std::string> alphabet = {"v", "1", "2", ".", "\n", "\xc3", "\xa9", "\xe2",
                                             "\xf0", "\x9f", "\xff"};
  // Built length by length: each round extends the texts of the previous round by each of the 11
  // characters, giving 1 + 11 + 121 + 1331 + 14641 + 161051 = 177156 texts in the end.
  std::vector<std::string> texts = {""};
  for (size_t length = 1, from = 0; length <= 5; ++length) {
    // The end is fixed before the inner loop, which appends to the same vector; reading
    // texts.size() there instead would keep it running without end.
    const size_t to = texts.size();
    for (size_t i = from; i < to; ++i) {
      for (const std::string& c : alphabet) {
        texts.push_back(texts[i] + c);
      }
    }
    from = to;
  }
  size_t read = 0;
  for (const std::string& tail : texts) {
    const std::string text = "v1" + tail;
    std::string major;
    std::string minor;
    std::string patch;
    const bool want = RE2::PartialMatch(text, pattern, &major, &minor, &patch);
    auto got = ParseServerVersion(text);
    // PrintToString escapes the line feeds and broken bytes in a failure message.
    ASSERT_EQ(got.has_value(), want) << testing::PrintToString(text);
    if (want) {
      ++read;
      // A text has at most seven characters, so std::stoll cannot overflow on a captured number.
      EXPECT_EQ(got->major, std::stoll(major)) << testing::PrintToString(text);
      EXPECT_EQ(got->minor, std::stoll(minor)) << testing::PrintToString(text);
      EXPECT_EQ(got->patch, std::stoll(patch)) << testing::PrintToString(text);
    }
  }
  // Guards against an agreement made up of refusals: enough texts must have matched.
  EXPECT_GT(read, 500u);
}

class VersionGateTest : public ::testing::Test {
 protected:
  // Sets up JSON output, which Lines depends on, as it parses each captured line as JSON.
  void SetUp() override { ASSERT_FALSE(logging::Setup("json", "", 0, true)); }

  std::vector<json> Lines() const {
    std::vector<json> out;
    for (const std::string& line : capture_.Lines()) {
      out.push_back(json::parse(line));
    }
    return out;
  }

  // Built with the fixture, so it exists before SetUp runs, and each test gets its own.
  logging::testing::Capture capture_;
};

TEST_F(VersionGateTest, ComparesWith1_16_0) {
  const std::pair<std::string, bool> cases[] = {
      {"v1.16.0", false},        {"v1.16.1", true},  {"v1.17.0", true},   {"v2.0.0", true},
      {"v1.30.0+build.1", true}, {"v1.15.9", false}, {"v0.99.99", false}, {"v1-17-0", true},
  };
  for (const auto& [git_version, want] : cases) {
    clients::testing::FakeDiscovery discovery;
    discovery.server_version = [v = git_version]() -> Result<platform::kube::VersionInfo> {
      platform::kube::VersionInfo info;
      info.git_version = v;
      return info;
    };
    EXPECT_EQ(HigherThanKubernetesVersion(Context::Background(), discovery,
                                          logging::WithName("setup"), 1, 16, 0),
              want)
        << git_version;
  }
  // A version that reads logs nothing, also where the answer is false.
  EXPECT_TRUE(Lines().empty());
}

TEST_F(VersionGateTest, UnreadableVersionIsLoggedAndFalse) {
  clients::testing::FakeDiscovery discovery;
  discovery.server_version = []() -> Result<platform::kube::VersionInfo> {
    platform::kube::VersionInfo info;
    // Without the "v" the pattern finds no match, although the numbers equal the gate.
    info.git_version = "1.16.0";
    return info;
  };
  EXPECT_FALSE(HigherThanKubernetesVersion(Context::Background(), discovery,
                                           logging::WithName("setup"), 1, 16, 0));
  const std::vector<json> lines = Lines();
  // Fatal on a wrong count, because lines[0] is read next.
  ASSERT_EQ(lines.size(), 1u);
  // WithName adds its name behind the caller's, with a slash between.
  EXPECT_EQ(lines[0]["logger"], "setup/CompareKubernetesVersion");
  EXPECT_EQ(lines[0]["error"], "invalid version 1.16.0. Expected {major}.{minor}.{patch}");
  EXPECT_EQ(lines[0]["version"], "1.16.0");
}

TEST_F(VersionGateTest, RequestFailureIsLoggedAndFalse) {
  clients::testing::FakeDiscovery discovery;
  discovery.server_version = []() -> Result<platform::kube::VersionInfo> {
    // The request itself fails, so there is no version text, and the logged message is the one for
    // the request rather than for parsing.
    return Fail(Error("connection refused"));
  };
  EXPECT_FALSE(HigherThanKubernetesVersion(Context::Background(), discovery,
                                           logging::WithName("setup"), 1, 16, 0));
  const std::vector<json> lines = Lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0]["message"], "Failed to get kubernetes server version");
  EXPECT_EQ(lines[0]["logger"], "setup/CompareKubernetesVersion");
  EXPECT_EQ(lines[0]["error"], "connection refused");
}

}  // namespace
}  // namespace velmora::pkg::utils::kube
