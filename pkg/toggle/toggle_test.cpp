/*
 * Checks the order flag, environment, default for boolean toggles and for the list flag, and how a
 * context replaces the process-wide switches. The boolean precedence cases build their own
 * BoolToggle on a private variable, so their flag values cannot leak. The other tests touch real
 * globals and real variables, so they clear the variables they depend on first and undo what they
 * set.
 */
#include "pkg/toggle/toggle.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>

namespace velmora::pkg::toggle {
namespace {

using ::testing::ElementsAre;

constexpr const char* kEnv = "FLAG_VELMORA_TEST_TOGGLE";

// Sets or clears kEnv for one case and restores "unset" afterwards.
void SetEnv(const std::optional<std::string>& value) {
  if (value) {
    setenv(kEnv, value->c_str(), 1);
  } else {
    unsetenv(kEnv);
  }
}

// One row of the precedence table. In "empty flag restores env" the default is true and the
// variable "false"; Parse stores true, the empty text clears it, and the query falls through to
// the variable, giving false. Had it skipped the variable, the default would have given true.
struct ToggleCase {
  const char* name;
  bool default_value;
  std::optional<std::string> env;
  std::vector<std::string> parses;  // texts handed to Parse in order; all must succeed
  bool want;
};

TEST(Toggle, FlagThenEnvironmentThenDefault) {
  const ToggleCase cases[] = {
      {"default false", false, std::nullopt, {}, false},
      {"default true", true, std::nullopt, {}, true},
      {"env TRUE", false, "TRUE", {}, true},
      {"env 0", true, "0", {}, false},
      {"env yes is no boolean", false, "yes", {}, false},
      {"env yes keeps a true default", true, "yes", {}, true},
      {"env empty", true, "", {}, true},
      {"flag beats env", true, "true", {"false"}, false},
      {"flag beats default", false, std::nullopt, {"t"}, true},
      {"empty flag restores env", true, "false", {"true", ""}, false},
      {"empty flag restores default", false, std::nullopt, {"1", ""}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new toggle for each row starts without a flag value, so no row sees what an earlier one
    // parsed.
    BoolToggle t(c.default_value, kEnv);
    SetEnv(c.env);
    for (const auto& text : c.parses) {
      // An Error converts to true when it holds a failure, so ASSERT_FALSE here means the text was
      // accepted.
      ASSERT_FALSE(t.Parse(text));
    }
    EXPECT_EQ(t.Enabled(), c.want);
  }
  SetEnv(std::nullopt);
}

TEST(Toggle, BadValueIsRejectedAndValueUnchanged) {
  BoolToggle t(false, kEnv);
  SetEnv(std::nullopt);
  ASSERT_FALSE(t.Parse("true"));
  // Mixed case and a leading space are refused too: the text is neither folded to one case nor
  // trimmed.
  for (std::string bad : {"maybe", "yes", "on", "TrUe", " 1"}) {
    Error err = t.Parse(bad);
    ASSERT_TRUE(err) << bad;
    EXPECT_EQ(err.message(), "strconv.ParseBool: parsing \"" + bad + "\": invalid syntax");
    // The default is false and the variable is unset, so true can only come from the value stored
    // before the loop.
    EXPECT_TRUE(t.Enabled()) << bad;
  }
}

TEST(Toggle, EnvironmentIsReadOnEveryQuery) {
  BoolToggle t(false, kEnv);
  SetEnv("true");
  EXPECT_TRUE(t.Enabled());
  SetEnv("false");
  EXPECT_FALSE(t.Enabled());
  SetEnv(std::nullopt);
}

// Pins the built-in defaults and two of the variable names, which differ from the names of their
// toggles. It relies on no test in the process having called Parse on these globals.
TEST(Toggle, ProcessWideDefaults) {
  BoolToggle* all[] = {&ProtectManagedResources,
                       &ForceFailurePolicyIgnore,
                       &EnableDeferredLoading,
                       &GenerateValidatingAdmissionPolicy,
                       &GenerateMutatingAdmissionPolicy,
                       &DumpMutatePatches,
                       &AutogenV2,
                       &AllowHTTPInNamespacedPolicies};
  // Variables inherited from the shell running the tests would otherwise hide the defaults.
  for (BoolToggle* t : all) {
    unsetenv(std::string(t->env_var()).c_str());
  }
  auto d = Defaults();
  EXPECT_FALSE(d->ProtectManagedResources());
  EXPECT_FALSE(d->ForceFailurePolicyIgnore());
  EXPECT_TRUE(d->EnableDeferredLoading());
  EXPECT_TRUE(d->GenerateValidatingAdmissionPolicy());
  EXPECT_FALSE(d->GenerateMutatingAdmissionPolicy());
  EXPECT_FALSE(d->DumpMutatePatches());
  EXPECT_FALSE(d->AutogenV2());
  EXPECT_FALSE(d->AllowHTTPInNamespacedPolicies());
  EXPECT_EQ(DumpMutatePatches.env_var(), "FLAG_DUMP_PATCHES");
  EXPECT_EQ(AllowHTTPInNamespacedPolicies.env_var(), "FLAG_ENABLE_HTTP_IN_NAMESPACED_POLICIES");

  // d was obtained before the variable changed, yet it must see the new value, because the adapter
  // queries the toggle on each call.
  setenv("FLAG_FORCE_FAILURE_POLICY_IGNORE", "TRUE", 1);
  EXPECT_TRUE(d->ForceFailurePolicyIgnore());
  unsetenv("FLAG_FORCE_FAILURE_POLICY_IGNORE");
}

// Answers true throughout, unlike the process-wide defaults, so a test can tell which set a
// context returned.
struct AllOn final : Toggles {
  bool AllowHTTPInNamespacedPolicies() const override { return true; }
  bool AutogenV2() const override { return true; }
  bool DumpMutatePatches() const override { return true; }
  bool EnableDeferredLoading() const override { return true; }
  bool ForceFailurePolicyIgnore() const override { return true; }
  bool GenerateMutatingAdmissionPolicy() const override { return true; }
  bool GenerateValidatingAdmissionPolicy() const override { return true; }
  bool ProtectManagedResources() const override { return true; }
};

TEST(Toggle, FromContext) {
  unsetenv("FLAG_AUTOGEN_V2");
  // shared_ptr equality compares addresses; it holds because Defaults returns a pointer to the
  // same static object each time.
  EXPECT_EQ(FromContext(nullptr), Defaults());
  Context bg = Context::Background();
  EXPECT_EQ(FromContext(bg), Defaults());
  auto mine = std::make_shared<const AllOn>();
  Context ctx = WithValue<Toggles>(bg, kContextKey, mine);
  EXPECT_EQ(FromContext(ctx), mine);
  EXPECT_TRUE(FromContext(ctx)->AutogenV2());
  // WithValue made a new context, so the parent must still answer from the process-wide switches.
  EXPECT_FALSE(FromContext(bg)->AutogenV2());
}

TEST(StringSliceFlag, FlagThenEnvironmentThenDefault) {
  // This is the flag the whole process shares, so the steps below build on each other and end with
  // the list cleared again.
  auto& blocklist = HTTPBlocklist();
  unsetenv("FLAG_HTTP_BLOCKLIST");
  auto def = blocklist.Get();
  // Nine address ranges, compared in order below, and two host names.
  ASSERT_EQ(def.size(), 11u);
  EXPECT_THAT(std::vector<std::string>(def.begin(), def.begin() + 9),
              ElementsAre("127.0.0.0/8", "::1/128", "169.254.0.0/16", "fe80::/10", "10.0.0.0/8",
                          "172.16.0.0/12", "192.168.0.0/16", "fc00::/7", "100.64.0.0/10"));

  setenv("FLAG_HTTP_BLOCKLIST", "a,b", 1);
  EXPECT_THAT(blocklist.Get(), ElementsAre("a", "b"));
  ASSERT_FALSE(blocklist.Set("x,y,z"));
  EXPECT_THAT(blocklist.Get(), ElementsAre("x", "y", "z"));
  EXPECT_EQ(blocklist.String(), "x,y,z");
  // Clearing the flag must uncover the variable, still "a,b", and not the default list.
  ASSERT_FALSE(blocklist.Set(""));
  EXPECT_THAT(blocklist.Get(), ElementsAre("a", "b"));
  unsetenv("FLAG_HTTP_BLOCKLIST");
}

}  // namespace
}  // namespace velmora::pkg::toggle
