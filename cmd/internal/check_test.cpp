/*
 * Tests the start-up checks in two ways. The pure functions, which return the first missing
 * variable or a ratio error, are run over tables of cases in the test process itself. The
 * functions that end the process are run as death tests, which look at the exit status and at what
 * the child wrote to stderr. The death test changes the shared Settings() and puts the defaults
 * back at the end.
 */
#include "cmd/internal/check.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <map>

#include "cmd/internal/error.h"
#include "cmd/internal/flag.h"

namespace velmora::cmd::internal {
namespace {

// Unset and empty variables count as equally missing, and the order of the required list decides
// which is reported. With INIT_CONFIG empty and METRICS_CONFIG unset, the answer is INIT_CONFIG,
// because it comes earlier.
TEST(Check, FirstMissingEnvironmentVariableInOrder) {
  const std::map<std::string, std::string> full = {
      {"VELMORA_NAMESPACE", "ns"}, {"VELMORA_SERVICEACCOUNT_NAME", "sa"},
      {"VELMORA_DEPLOYMENT", "d"}, {"VELMORA_POD_NAME", "pod"},
      {"INIT_CONFIG", "ic"},       {"METRICS_CONFIG", "mc"},
  };
  struct Case {
    std::vector<std::string> unset;  // removed from the full environment
    std::vector<std::string> empty;  // set to ""
    std::optional<std::string_view> want;
  };
  const Case cases[] = {
      {{}, {}, std::nullopt},
      {{"METRICS_CONFIG"}, {}, "METRICS_CONFIG"},
      {{}, {"VELMORA_NAMESPACE"}, "VELMORA_NAMESPACE"},
      {{"INIT_CONFIG", "VELMORA_SERVICEACCOUNT_NAME"}, {}, "VELMORA_SERVICEACCOUNT_NAME"},
      {{"VELMORA_POD_NAME"}, {"VELMORA_DEPLOYMENT"}, "VELMORA_DEPLOYMENT"},
      {{"METRICS_CONFIG"}, {"INIT_CONFIG"}, "INIT_CONFIG"},
      {{"VELMORA_NAMESPACE", "VELMORA_SERVICEACCOUNT_NAME", "VELMORA_DEPLOYMENT",
        "VELMORA_POD_NAME", "INIT_CONFIG", "METRICS_CONFIG"},
       {},
       "VELMORA_NAMESPACE"},
  };
  for (const auto& c : cases) {
    // Each case works on its own copy, so removals do not carry over to the next one.
    auto env = full;
    for (const auto& n : c.unset) {
      env.erase(n);
    }
    for (const auto& n : c.empty) {
      env[n] = "";
    }
    // VELMORA_ROLE_NAME is never asked for.
    auto got = firstMissingEnvVar([&](const char* name) -> const char* {
      EXPECT_STRNE(name, "VELMORA_ROLE_NAME");
      auto it = env.find(name);
      // An unset variable gives null and an empty one gives a pointer to "", the two forms the
      // lookup contract allows.
      return it == env.end() ? nullptr : it->second.c_str();
    });
    EXPECT_EQ(got, c.want);
  }
}

TEST(Check, MemoryLimitRatioMustBeInZeroToOne) {
  const double inf = std::numeric_limits<double>::infinity();
  // Messages carry six decimals, so 1.0000001 is rejected although its text reads 1.000000. Zero
  // is outside the range.
  const std::pair<double, std::string> bad[] = {
      {0, "value 0.000000 is invalid"},       {-0.5, "value -0.500000 is invalid"},
      {1.5, "value 1.500000 is invalid"},     {1.0000001, "value 1.000000 is invalid"},
      {std::nan(""), "value NaN is invalid"}, {inf, "value +Inf is invalid"},
      {-inf, "value -Inf is invalid"},
  };
  for (const auto& [ratio, want] : bad) {
    Error err = autoMemLimitRatioError(ratio);
    ASSERT_TRUE(err) << ratio;
    EXPECT_EQ(err.message(), want);
  }
  // One is the inclusive upper bound, and 1e-9 shows that there is no minimum above zero.
  for (double ok : {1.0, 0.9, 1e-9}) {
    EXPECT_FALSE(autoMemLimitRatioError(ok)) << ok;
  }
}

TEST(CheckDeathTest, FatalPaths) {
  EXPECT_EXIT(checkErr(Error("boom"), "failed to init flags"), ::testing::ExitedWithCode(1),
              "^failed to init flags: boom\n$");
  // An empty error must return normally. If it exited, it would take the whole test process with
  // it, as this call is outside EXPECT_EXIT.
  checkErr(Error(), "not fatal");

  // Used inside EXPECT_EXIT, so Setup runs in the child and the JSON format it selects does not
  // reach the parent's logging.
  auto logged = [](auto fn) {
    pkg::logging::Setup("json", "default", 2, true);
    fn(pkg::logging::WithName("setup"));
  };
  unsetenv("VELMORA_TEST_SURELY_UNSET");
  EXPECT_EXIT(logged([](const auto& l) { checkEnvVar(l, "VELMORA_TEST_SURELY_UNSET"); }),
              ::testing::ExitedWithCode(1),
              "\"error\":\"environment variable must be defined\".*\"message\":\"please define "
              "the environment variable\".*\"name\":\"VELMORA_TEST_SURELY_UNSET\"");

  // Set before the child starts, so that the child sees these values too.
  Settings().autoMemLimitEnabled = true;
  Settings().autoMemLimitRatio = std::nan("");
  EXPECT_EXIT(logged([](const auto& l) { checkAutoMemLimitRatio(l); }),
              ::testing::ExitedWithCode(1),
              "\"error\":\"value NaN is invalid\".*\"message\":\"autoMemLimitRatio must be greater "
              "than 0 and less than or equal to 1\"");
  // While the memory limit is off the ratio is not looked at.
  Settings().autoMemLimitEnabled = false;
  // The ratio is still NaN here, so returning at all proves that the switch is tested first.
  checkAutoMemLimitRatio(pkg::logging::WithName("setup"));
  // Keeps the NaN ratio from reaching tests that run later in the same process.
  Settings() = FlagSettings{};
}

}  // namespace
}  // namespace velmora::cmd::internal
