/*
 * Tests the shared machinery that pod security checks are built on, then pins the whole catalogue
 * of checks. The first tests drive options, registry filing, container visiting, field errors and
 * violation lists one by one with small hand-made values. The user namespace tests change a
 * setting held by a scope object, so each test leaves it as it found it. The catalogue test builds
 * each registered check, compares it with a literal table and runs its variants on an empty pod.
 */
#include "pod-security-admission/policy/check.h"

#include <gtest/gtest.h>

#include <stdexcept>

#include "pod-security-admission/policy/checks.h"
#include "pod-security-admission/policy/util.h"
#include "pod-security-admission/policy/violations.h"

namespace velmora::pod_security_admission::policy {
namespace {

// Reports whether field errors were asked for, through the detail text.
CheckResult echoOptions(const ObjectMeta*, const PodSpec&, const options& opts) {
  return CheckResult{.allowed = true, .forbidden_detail = opts.withFieldErrors ? "on" : "off"};
}

// An option takes the options by value and returns the changed copy, so the result of one can be
// fed to the next.
options clearFieldErrors(options opts) {
  opts.withFieldErrors = false;
  return opts;
}

TEST(WithOptionsTest, AppliesOptionsInOrderSkippingNull) {
  // The wrapper turns a function that wants finished options into a CheckPodFn, which takes a list
  // of option functions instead.
  CheckPodFn fn = withOptions<echoOptions>;
  const PodSpec spec;
  EXPECT_EQ(fn(nullptr, spec, {}).forbidden_detail, "off");
  // A null entry is passed over rather than called, so the option after it still takes effect.
  EXPECT_EQ(fn(nullptr, spec, {nullptr, WithFieldErrors}).forbidden_detail, "on");
  // When two options set the same flag the last one wins: on then off gives "off", and the reverse
  // order below gives "on".
  EXPECT_EQ(fn(nullptr, spec, {WithFieldErrors, clearFieldErrors}).forbidden_detail, "off");
  EXPECT_EQ(fn(nullptr, spec, {clearFieldErrors, WithFieldErrors}).forbidden_detail, "on");
}

// The tests file these checks without running them, so a null check function will do.
Check zeroVersionCheck() { return Check{"zero", "baseline", {{Version{}, nullptr, {}}}}; }
Check oneDotZeroCheck() {
  return Check{"one", "baseline", {{MajorMinorVersion(1, 0), nullptr, {}}}};
}
// Mixes a default version with 1.2, to show that one real version is enough to file the check as
// versioned.
Check twoVersionsCheck() {
  return Check{
      "two", "baseline", {{Version{}, nullptr, {}}, {MajorMinorVersion(1, 2), nullptr, {}}}};
}

TEST(AddCheckTest, FilesByVersions) {
  CheckRegistry registry;
  addCheck(registry, zeroVersionCheck);
  addCheck(registry, oneDotZeroCheck);
  addCheck(registry, twoVersionsCheck);
  // The registry keeps the constructors, not the checks they build, in the order they were added.
  EXPECT_EQ(registry.unversioned, std::vector<CheckConstructor>{zeroVersionCheck});
  EXPECT_EQ(registry.versioned, (std::vector<CheckConstructor>{oneDotZeroCheck, twoVersionsCheck}));
}

TEST(VisitContainersTest, InitThenRegularThenEphemeralWithPathsOnlyWhenAsked) {
  PodSpec spec;
  // Two init containers show that the index counts up within a list and starts again at 0 for the
  // next list.
  spec.init_containers = {{.name = "i0"}, {.name = "i1"}};
  spec.containers = {{.name = "c0"}};
  spec.ephemeral_containers = {{.common = {.name = "e0"}}};
  for (bool withFieldErrors : {false, true}) {
    std::vector<std::string> seen;
    visitContainers(spec, options{withFieldErrors}, [&](const Container& c, MaybePath path) {
      // The path is null when field errors are off, so it may be read only after this test.
      seen.push_back(c.name + (path ? " " + path->String() : ""));
    });
    if (withFieldErrors) {
      EXPECT_EQ(seen, (std::vector<std::string>{
                          "i0 spec.initContainers[0]", "i1 spec.initContainers[1]",
                          "c0 spec.containers[0]", "e0 spec.ephemeralContainers[0]"}));
    } else {
      EXPECT_EQ(seen, (std::vector<std::string>{"i0", "i1", "c0", "e0"}));
    }
  }
  // A pod with no containers must not reach the callback at all, even with field errors on.
  int calls = 0;
  visitContainers(PodSpec{}, options{true}, [&](const Container&, MaybePath) { ++calls; });
  EXPECT_EQ(calls, 0);
}

TEST(FieldErrorBuildersTest, AbsentPathGivesAbsentError) {
  // A null path stands for errors nobody asked for. The builders then return an empty optional,
  // and withBadValue passes that on, so a check can chain them without testing in between.
  EXPECT_FALSE(forbidden(nullptr));
  EXPECT_FALSE(required(nullptr));
  EXPECT_FALSE(withBadValue(forbidden(nullptr), true));

  const FieldPath path("spec.hostPID");
  auto err = forbidden(&path);
  ASSERT_TRUE(err);
  EXPECT_EQ(platform::apimachinery::FieldErrorTypeName(err->type), "FieldValueForbidden");
  EXPECT_EQ(err->field, "spec.hostPID");
  // Until withBadValue is applied, the bad value is an empty JSON string rather than JSON null.
  EXPECT_EQ(err->bad_value, nlohmann::json(""));
  EXPECT_EQ(err->detail, "");
  EXPECT_EQ(platform::apimachinery::FieldErrorTypeName(required(&path)->type),
            "FieldValueRequired");
  EXPECT_EQ(withBadValue(forbidden(&path), 8080)->bad_value, nlohmann::json(8080));
}

TEST(ViolationsTest, KeepsErrorsOnlyWhenAsked) {
  const FieldPath path("spec");
  auto on = NewViolations<std::string>(true);
  // Add takes a value and any mix of errors. The absent one leaves no trace, so the two calls give
  // two values but a single error.
  on.Add("a", std::optional<FieldError>{}, forbidden(&path));
  on.Add("a");
  EXPECT_EQ(on.Data(), (std::vector<std::string>{"a", "a"}));
  EXPECT_EQ(on.Len(), 2u);
  ASSERT_NE(on.Errs(), nullptr);
  EXPECT_EQ(on.Errs()->size(), 1u);

  auto off = NewViolations<std::string>(false);
  EXPECT_TRUE(off.Empty());
  // With errors off the value is still kept and the error is dropped. Errs() is then null rather
  // than an empty list.
  off.Add("a", forbidden(&path));
  EXPECT_FALSE(off.Empty());
  EXPECT_EQ(off.Errs(), nullptr);
}

TEST(CheckTextTest, PluralizeAndJoinQuote) {
  // Only a count of exactly 1 takes the singular, so 0 reads as "containers".
  EXPECT_EQ(pluralize("container", "containers", 0), "containers");
  EXPECT_EQ(pluralize("container", "containers", 1), "container");
  EXPECT_EQ(pluralize("container", "containers", 2), "containers");
  EXPECT_EQ(joinQuote(std::vector<std::string>{}), "");
  EXPECT_EQ(joinQuote(std::vector<std::string>{"a"}), R"("a")");
  // Quotes inside an item are not escaped: b"c comes out as "b"c".
  EXPECT_EQ(joinQuote(std::vector<std::string>{"a", "b\"c"}), R"("a", "b"c")");
}

TEST(UserNamespaceRelaxTest, OnlyWithSwitchOnAndHostUsersFalse) {
  PodSpec spec;
  EXPECT_FALSE(relaxPolicyForUserNamespacePod(&spec));
  // An explicit false is not enough by itself, as the switch is still off here.
  spec.host_users = false;
  EXPECT_FALSE(relaxPolicyForUserNamespacePod(&spec));
  {
    const RelaxForUserNamespaces relax;
    EXPECT_TRUE(relaxPolicyForUserNamespacePod(&spec));
    // A null spec is accepted and counts as not relaxed, even with the switch on.
    EXPECT_FALSE(relaxPolicyForUserNamespacePod(nullptr));
    spec.host_users = true;
    EXPECT_FALSE(relaxPolicyForUserNamespacePod(&spec));
    // An unset value is not the same as false: only a pod that says false outright is relaxed.
    spec.host_users.reset();
    EXPECT_FALSE(relaxPolicyForUserNamespacePod(&spec));
  }
  // Puts back the value that passed inside the scope, so the refusal below can only come from the
  // scope having ended.
  spec.host_users = false;
  EXPECT_FALSE(relaxPolicyForUserNamespacePod(&spec));
}

// The setting is a scope: it ends with the scope, whether the scope ends normally or by an
// exception, and an inner scope that turns it off gives back the outer one's setting.
TEST(UserNamespaceRelaxTest, ScopesRestoreTheSettingBeforeThem) {
  EXPECT_FALSE(RelaxForUserNamespaces::Active());
  {
    const RelaxForUserNamespaces outer;
    EXPECT_TRUE(RelaxForUserNamespaces::Active());
    {
      const RelaxForUserNamespaces inner(false);
      EXPECT_FALSE(RelaxForUserNamespaces::Active());
    }
    EXPECT_TRUE(RelaxForUserNamespaces::Active());
  }
  EXPECT_FALSE(RelaxForUserNamespaces::Active());
  try {
    const RelaxForUserNamespaces relax;
    // The exception leaves the block while the scope object is alive, so only its destructor can
    // restore the setting.
    throw std::runtime_error("check failed");
  } catch (const std::runtime_error&) {
  }
  EXPECT_FALSE(RelaxForUserNamespaces::Active());
}

TEST(CheckPathsTest, PrebuiltPaths) {
  const Paths& p = paths();
  // Both calls must give the same object, as checks hand out pointers to the paths inside it.
  EXPECT_EQ(&p, &paths());
  EXPECT_EQ(p.annotations.String(), "metadata.annotations");
  EXPECT_EQ(p.seccompProfileType.String(), "spec.securityContext.seccompProfile.type");
  EXPECT_EQ(p.hostProcess.String(), "spec.securityContext.windowsOptions.hostProcess");
  EXPECT_EQ(p.appArmorProfileType.String(), "spec.securityContext.appArmorProfile.type");
  EXPECT_EQ(p.seLinuxOptionsRole.String(), "spec.securityContext.seLinuxOptions.role");
}

// One expected row of the catalogue. Entry v of minors belongs to entry v of functions, so the two
// lists must have equal length.
struct CatalogueEntry {
  const char* id;
  const char* level;
  // Minor versions under major version 1: {0, 19} stands for 1.0 and 1.19.
  std::vector<int64_t> minors;
  // Expected for each version of the check alike, as a row has no place for a list per version.
  std::vector<CheckID> overrides;
  // The function each version must wrap, in version order: two variants swapped, or one
  // registered twice, would still pass every other line of the catalogue.
  std::vector<CheckPodFn> functions;
};

// Wraps the functions just as the check records do. Each F has its own instance of withOptions, so
// comparing the pointers tells the variants apart.
template <VersionFn... F>
std::vector<CheckPodFn> Wrapping() {
  return {withOptions<F>...};
}

TEST(CheckCatalogueTest, EveryCheckRegisteredInOrder) {
  // Row i is compared with constructor i, so a new check needs its row at the matching place. The
  // ids are in byte order, where capitals precede small letters: seLinuxOptions comes before
  // seccompProfile_baseline.
  const std::vector<CatalogueEntry> want = {
      {"allowPrivilegeEscalation", "restricted", {8, 25}, {},
       Wrapping<allowPrivilegeEscalationV1Dot8, allowPrivilegeEscalationV1Dot25>()},
      {"appArmorProfile", "baseline", {0}, {},
       Wrapping<appArmorProfileV1Dot0>()},
      {"capabilities_baseline", "baseline", {0}, {},
       Wrapping<capabilitiesBaselineV1Dot0>()},
      {"capabilities_restricted", "restricted", {22, 25}, {"capabilities_baseline"},
       Wrapping<capabilitiesRestrictedV1Dot22, capabilitiesRestrictedV1Dot25>()},
      {"hostNamespaces", "baseline", {0}, {},
       Wrapping<hostNamespacesV1Dot0>()},
      {"hostPathVolumes", "baseline", {0}, {},
       Wrapping<hostPathVolumesV1Dot0>()},
      {"hostPorts", "baseline", {0}, {},
       Wrapping<hostPortsV1Dot0>()},
      {"hostProbesAndHostLifecycle", "baseline", {34}, {},
       Wrapping<hostProbesAndHostLifecycleV1Dot34>()},
      {"privileged", "baseline", {0}, {},
       Wrapping<privilegedV1Dot0>()},
      {"procMount", "baseline", {0}, {},
       Wrapping<procMount_1_0>()},
      {"restrictedVolumes", "restricted", {0}, {"hostPathVolumes"},
       Wrapping<restrictedVolumesV1Dot0>()},
      {"runAsNonRoot", "restricted", {0}, {},
       Wrapping<runAsNonRootV1Dot0>()},
      {"runAsUser", "restricted", {23}, {},
       Wrapping<runAsUserV1Dot23>()},
      {"seLinuxOptions", "baseline", {0, 31}, {},
       Wrapping<seLinuxOptions1_0, seLinuxOptions1_31>()},
      {"seccompProfile_baseline", "baseline", {0, 19}, {},
       Wrapping<seccompProfileBaselineV1Dot0, seccompProfileBaselineV1Dot19>()},
      {"seccompProfile_restricted", "restricted", {19, 25}, {"seccompProfile_baseline"},
       Wrapping<seccompProfileRestrictedV1Dot19, seccompProfileRestrictedV1Dot25>()},
      {"sysctls", "baseline", {0, 27, 29, 32}, {},
       Wrapping<sysctlsV1Dot0, sysctlsV1Dot27, sysctlsV1Dot29, sysctlsV1Dot32>()},
      {"windowsHostProcess", "baseline", {0}, {},
       Wrapping<windowsHostProcessV1Dot0>()},
  };
  // No check in the catalogue has only the default version, so the unversioned list stays empty.
  EXPECT_TRUE(unversionedChecks().empty());
  const auto& constructors = versionedChecks();
  // The loop indexes both lists with i, so a difference in size has to end the test here.
  ASSERT_EQ(constructors.size(), want.size());
  for (size_t i = 0; i < want.size(); ++i) {
    const Check check = constructors[i]();
    SCOPED_TRACE(check.id);
    EXPECT_EQ(check.id, want[i].id);
    EXPECT_EQ(check.level, want[i].level);
    ASSERT_EQ(check.versions.size(), want[i].minors.size());
    // Guards the table itself: a row with fewer functions than minors would be read past its end
    // below.
    ASSERT_EQ(want[i].functions.size(), want[i].minors.size());
    for (size_t v = 0; v < check.versions.size(); ++v) {
      EXPECT_EQ(check.versions[v].minimum_version, MajorMinorVersion(1, want[i].minors[v]));
      EXPECT_EQ(check.versions[v].check_pod, want[i].functions[v]) << "version " << v;
      EXPECT_EQ(check.versions[v].override_check_ids, want[i].overrides);
    }
    // Every variant judges an empty pod as allowed and reports no errors for it.
    for (const VersionedCheck& v : check.versions) {
      // The metadata is null here, so a variant that reads it must cope with null.
      const CheckResult r = v.check_pod(nullptr, PodSpec{}, {WithFieldErrors});
      EXPECT_TRUE(r.allowed);
      // An allowed result carries a null list, not an empty one, although errors were asked for.
      EXPECT_EQ(r.err_list, nullptr);
    }
  }
}

}  // namespace
}  // namespace velmora::pod_security_admission::policy
