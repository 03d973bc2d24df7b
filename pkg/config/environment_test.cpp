/*
 * Checks ReadEnvironment against in-memory maps, so the default and override cases do not depend
 * on the machine's variables, then checks the process-wide accessors and the service-name helpers.
 * The process-wide test touches the real environment, whose values are fixed for the whole test
 * process at first use.
 */
#include "pkg/config/environment.h"

#include <gtest/gtest.h>

#include <map>

namespace velmora::pkg::config {
namespace {

// The lambda may hold vars by reference because ReadEnvironment has finished calling it before
// vars goes away. Testing count first keeps operator[] from inserting missing names.
Environment From(std::map<std::string, std::string> vars) {
  return ReadEnvironment([&](const char* name) { return vars.count(name) ? vars[name] : ""; });
}

TEST(EnvironmentTest, DefaultsForUnsetAndEmptyVariables) {
  // One variable is present but empty and the other nine are absent, which covers both routes to a
  // default.
  Environment env = From({{"VELMORA_SVC", ""}});
  EXPECT_EQ(env.namespace_, "velmora");
  EXPECT_EQ(env.service_account_name, "velmora");
  EXPECT_EQ(env.role_name, "velmora");
  EXPECT_EQ(env.deployment_name, "velmora");
  EXPECT_EQ(env.service_name, "velmora-svc");
  EXPECT_EQ(env.pod_name, "velmora");
  EXPECT_EQ(env.config_map_name, "velmora");
  EXPECT_EQ(env.metrics_config_map_name, "velmora-metrics");
  EXPECT_EQ(env.dry_run_namespace, "velmora-dryrun");
  EXPECT_EQ(env.scoped_token_path, "/var/run/secrets/velmora/apicall/token");
}

TEST(EnvironmentTest, SetVariablesWin) {
  // The ten values all differ, so two fields read from swapped names would fail.
  Environment env = From({{"VELMORA_NAMESPACE", "ns"},
                          {"VELMORA_SERVICEACCOUNT_NAME", "sa"},
                          {"VELMORA_ROLE_NAME", "role"},
                          {"VELMORA_DEPLOYMENT", "dep"},
                          {"VELMORA_SVC", "svc"},
                          {"VELMORA_POD_NAME", "pod"},
                          {"INIT_CONFIG", "cm"},
                          {"METRICS_CONFIG", "mcm"},
                          {"VELMORA_DRYRUN_NAMESPACE", "dry"},
                          {"VELMORA_SCOPED_TOKEN_PATH", "/t"}});
  EXPECT_EQ(env.namespace_, "ns");
  EXPECT_EQ(env.service_account_name, "sa");
  EXPECT_EQ(env.role_name, "role");
  EXPECT_EQ(env.deployment_name, "dep");
  EXPECT_EQ(env.service_name, "svc");
  EXPECT_EQ(env.pod_name, "pod");
  EXPECT_EQ(env.config_map_name, "cm");
  EXPECT_EQ(env.metrics_config_map_name, "mcm");
  EXPECT_EQ(env.dry_run_namespace, "dry");
  EXPECT_EQ(env.scoped_token_path, "/t");
}

TEST(EnvironmentTest, ProcessValuesAreReadOnce) {
  InitProcessEnvironment();
  // A copy is needed: a reference would name the same static string that is compared below and
  // would equal it whatever happened.
  std::string before = VelmoraDryRunNamespace();
  setenv("VELMORA_DRYRUN_NAMESPACE", "changed-later", 1);
  EXPECT_EQ(VelmoraDryRunNamespace(), before);
  unsetenv("VELMORA_DRYRUN_NAMESPACE");
  EXPECT_EQ(Logger().name(), "config");
}

TEST(EnvironmentTest, ServiceNames) {
  EXPECT_EQ(InClusterServiceName("s", "n"), "s.n.svc");
  EXPECT_EQ(DnsNames("s", "n"), (std::vector<std::string>{"s", "s.n", "s.n.svc"}));
}

}  // namespace
}  // namespace velmora::pkg::config
