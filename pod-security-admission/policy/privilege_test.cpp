/*
 * Runs tables of JSON pod specs through the checks on privilege escalation, capabilities,
 * privileged mode, proc mounts and Windows host processes. Each row pairs one check function with
 * a spec and either expects it to be allowed or gives the exact reason, detail text and list of
 * field errors of the denial. The rows pin wording and order as well as the verdict, so a change
 * in how a check sorts, quotes or pluralises shows up here. Rows are independent, except that the
 * proc mount test flips a process-wide switch through a scoped object and then confirms that it is
 * off again.
 */
#include "pod-security-admission/policy/checks.h"
#include "pod-security-admission/policy/test_util.h"
#include "pod-security-admission/policy/util.h"

namespace velmora::pod_security_admission::policy {
namespace {

// Opens the expected text of an error about a setting the check could read and refuses. The texts
// have the form type, path, value, as in "FieldValueForbidden
// spec.containers[0].securityContext.privileged true".
constexpr const char* kF = "FieldValueForbidden";
// Opens the expected text of an error about a setting that had to be present and is not, for
// instance when the whole securityContext is missing.
constexpr const char* kR = "FieldValueRequired";

// The field must be explicitly false, so leaving it out is as bad as setting it to true. The two
// ways of leaving it out give different errors: "init" has no securityContext and gets a Required
// error, while "a" has an empty one and gets a Forbidden error with the value "nil".
TEST(AllowPrivilegeEscalationTest, Cases) {
  // Four of these five containers must be denied: "init", "a", "b" and "e". Only "ok" passes, and
  // it sits at index 2 of its list, so it must be missing from both the detail and the errors.
  const std::string threeBad = R"({
    "initContainers": [{"name": "init"}],
    "containers": [{"name": "a", "securityContext": {}},
                   {"name": "b", "securityContext": {"allowPrivilegeEscalation": true}},
                   {"name": "ok", "securityContext": {"allowPrivilegeEscalation": false}}],
    "ephemeralContainers": [{"name": "e", "securityContext": {"allowPrivilegeEscalation": true}}]})";
  // The container sets nothing, so it would fail the container rule. A pass can therefore come
  // only from the operating system of the pod.
  const std::string windows = R"({"os": {"name": "windows"}, "containers": [{"name": "app"}]})";
  // Differs from the spec above in one capital letter, which shows that the OS name is compared
  // with its case.
  const std::string capitalWindows =
      R"({"os": {"name": "Windows"}, "containers": [{"name": "app"}]})";
  // Shared by the two rows that deny a lone container. With one name the text says "container",
  // with several it says "containers".
  const std::string deniedDetail =
      R"(container "app" must set securityContext.allowPrivilegeEscalation=false)";
  // The same Windows spec goes through both versions: 1.8 denies it and 1.25 lets it pass. Keeping
  // the spec shared proves that the version alone makes the difference.
  ExpectCases({
      {.name = "false passes",
       .fn = allowPrivilegeEscalationV1Dot8,
       .spec = R"({"containers": [{"name": "app",
                   "securityContext": {"allowPrivilegeEscalation": false}}]})",
       .allowed = true},
      {.name = "missing, unset and true fail, every kind of container",
       .fn = allowPrivilegeEscalationV1Dot8,
       .spec = threeBad,
       .reason = "allowPrivilegeEscalation != false",
       .detail = R"(containers "init", "a", "b", "e" must set )"
                 "securityContext.allowPrivilegeEscalation=false",
       .errors =
           {fmt::format(R"({} spec.initContainers[0].securityContext.allowPrivilegeEscalation "")",
                        kR),
            fmt::format(R"({} spec.containers[0].securityContext.allowPrivilegeEscalation "nil")",
                        kF),
            fmt::format("{} spec.containers[1].securityContext.allowPrivilegeEscalation true", kF),
            fmt::format(
                "{} spec.ephemeralContainers[0].securityContext.allowPrivilegeEscalation true",
                kF)}},
      {.name = "1.8 judges windows pods",
       .fn = allowPrivilegeEscalationV1Dot8,
       .spec = windows,
       .reason = "allowPrivilegeEscalation != false",
       .detail = deniedDetail,
       .errors = {fmt::format(
           R"({} spec.containers[0].securityContext.allowPrivilegeEscalation "")", kR)}},
      {.name = "1.25 lets windows pods pass",
       .fn = allowPrivilegeEscalationV1Dot25,
       .spec = windows,
       .allowed = true},
      {.name = "1.25 Windows is not windows",
       .fn = allowPrivilegeEscalationV1Dot25,
       .spec = capitalWindows,
       .reason = "allowPrivilegeEscalation != false",
       .detail = deniedDetail,
       .errors = {fmt::format(
           R"({} spec.containers[0].securityContext.allowPrivilegeEscalation "")", kR)}},
  });
}

// Only the added capabilities count here. The first row drops "SYS_ADMIN" and the made-up "x" and
// still passes, as do containers without capabilities or without a securityContext.
TEST(CapabilitiesBaselineTest, Cases) {
  // In the second row, container "a" adds NET_ADMIN twice and "chown" once, and its error holds
  // ["NET_ADMIN","chown"]. Container "b" adds ALL and CHOWN, and only ALL is reported, since
  // upper-case CHOWN is permitted. The detail merges both sets into "ALL", "NET_ADMIN", "chown":
  // sorting is by character code, so lower case comes last. There is one error per container,
  // placed at the add list and not at a single element.
  ExpectCases({
      {.name = "allowed additions and any drop pass",
       .fn = capabilitiesBaselineV1Dot0,
       .spec = R"({"containers": [{"name": "app", "securityContext": {"capabilities":
                   {"add": ["CHOWN", "NET_BIND_SERVICE"], "drop": ["SYS_ADMIN", "x"]}}},
                   {"name": "bare"}, {"name": "nocaps", "securityContext": {}}]})",
       .allowed = true},
      {.name = "forbidden additions listed once, sorted",
       .fn = capabilitiesBaselineV1Dot0,
       .spec = R"({"containers": [
                   {"name": "a", "securityContext": {"capabilities": {"add": ["NET_ADMIN", "chown", "NET_ADMIN"]}}},
                   {"name": "b", "securityContext": {"capabilities": {"add": ["ALL", "CHOWN"]}}}]})",
       .reason = "non-default capabilities",
       .detail = R"(containers "a", "b" must not include "ALL", "NET_ADMIN", "chown" in )"
                 "securityContext.capabilities.add",
       .errors =
           {fmt::format(
                R"({} spec.containers[0].securityContext.capabilities.add ["NET_ADMIN","chown"])",
                kF),
            fmt::format(R"({} spec.containers[1].securityContext.capabilities.add ["ALL"])", kF)}},
  });
}

// Two rules are judged separately: ALL must be dropped, and nothing but NET_BIND_SERVICE among the
// capabilities used here may be added. A denial names only the rule that was broken, and when both
// are, the drop part comes first, followed by "; " and the add part.
TEST(CapabilitiesRestrictedTest, Cases) {
  // Meets the drop rule and breaks the add rule. It names no OS, so the 1.25 check must treat it
  // just as the 1.22 check does.
  const std::string dropAllAddChown = R"({"containers": [{"name": "app", "securityContext":
      {"capabilities": {"drop": ["ALL"], "add": ["CHOWN"]}}}]})";
  // In the mixed row, "lower" drops "all" twice and NET_RAW, which does not count as ALL, so its
  // error shows the sorted list ["NET_RAW","all"]. The other three have no drop list and get
  // Required errors, whether the list, the capabilities or the whole context is missing. "empty"
  // also adds two capabilities, so it appears in both halves of the detail and has two errors,
  // drop before add.
  ExpectCases({
      {.name = "drop ALL, add NET_BIND_SERVICE passes",
       .fn = capabilitiesRestrictedV1Dot22,
       .spec = R"({"containers": [{"name": "app", "securityContext":
                   {"capabilities": {"drop": ["ALL"], "add": ["NET_BIND_SERVICE"]}}}]})",
       .allowed = true},
      {.name = "add CHOWN fails with the add part only",
       .fn = capabilitiesRestrictedV1Dot22,
       .spec = dropAllAddChown,
       .reason = "unrestricted capabilities",
       .detail = R"(container "app" must not include "CHOWN" in securityContext.capabilities.add)",
       .errors = {fmt::format(R"({} spec.containers[0].securityContext.capabilities.add ["CHOWN"])",
                              kF)}},
      {.name = "lower-case all, missing capabilities, missing context, both ways",
       .fn = capabilitiesRestrictedV1Dot22,
       .spec = R"({"containers": [
           {"name": "lower", "securityContext": {"capabilities": {"drop": ["all", "all", "NET_RAW"]}}},
           {"name": "nocaps", "securityContext": {}},
           {"name": "bare"},
           {"name": "empty", "securityContext": {"capabilities": {"add": ["SYS_ADMIN", "CHOWN"]}}}]})",
       .reason = "unrestricted capabilities",
       .detail = R"(containers "lower", "nocaps", "bare", "empty" must set )"
                 R"(securityContext.capabilities.drop=["ALL"]; container "empty" must not )"
                 R"(include "CHOWN", "SYS_ADMIN" in securityContext.capabilities.add)",
       .errors =
           {fmt::format(
                R"({} spec.containers[0].securityContext.capabilities.drop ["NET_RAW","all"])", kF),
            fmt::format(R"({} spec.containers[1].securityContext.capabilities.drop "")", kR),
            fmt::format(R"({} spec.containers[2].securityContext.capabilities.drop "")", kR),
            fmt::format(R"({} spec.containers[3].securityContext.capabilities.drop "")", kR),
            fmt::format(
                R"({} spec.containers[3].securityContext.capabilities.add ["CHOWN","SYS_ADMIN"])",
                kF)}},
      {.name = "1.25 lets windows pods pass",
       .fn = capabilitiesRestrictedV1Dot25,
       .spec = R"({"os": {"name": "windows"}, "containers": [{"name": "app"}]})",
       .allowed = true},
      {.name = "1.25 judges other pods",
       .fn = capabilitiesRestrictedV1Dot25,
       .spec = dropAllAddChown,
       .reason = "unrestricted capabilities",
       .detail = R"(container "app" must not include "CHOWN" in securityContext.capabilities.add)",
       .errors = {fmt::format(R"({} spec.containers[0].securityContext.capabilities.add ["CHOWN"])",
                              kF)}},
  });
}

// Only an explicit true is denied. False, an empty securityContext and no securityContext at all
// pass alike.
TEST(PrivilegedTest, Cases) {
  // The init container comes before the regular one in both the detail and the errors, and each
  // offending container has an error under the path of its own list.
  ExpectCases({
      {.name = "false or unset passes",
       .fn = privilegedV1Dot0,
       .spec = R"({"containers": [{"name": "a", "securityContext": {"privileged": false}},
                   {"name": "b", "securityContext": {}}, {"name": "c"}]})",
       .allowed = true},
      {.name = "true fails",
       .fn = privilegedV1Dot0,
       .spec = R"({"initContainers": [{"name": "init", "securityContext": {"privileged": true}}],
                   "containers": [{"name": "app", "securityContext": {"privileged": true}}]})",
       .reason = "privileged",
       .detail = R"(containers "init", "app" must not set securityContext.privileged=true)",
       .errors = {fmt::format("{} spec.initContainers[0].securityContext.privileged true", kF),
                  fmt::format("{} spec.containers[0].securityContext.privileged true", kF)}},
  });
}

// Covers the values of procMount first and then the switch that relaxes the check for pods with
// their own user namespace. The tables run while the switch is off.
TEST(ProcMountTest, Cases) {
  // Used once with the switch off and once with it on. As the spec stays the same, the change of
  // verdict can come only from the switch.
  const std::string unmasked = R"({"hostUsers": false, "containers": [
      {"name": "a", "securityContext": {"procMount": "Unmasked"}}]})";
  // In the second row "a" and "d" both use Unmasked. The detail lists that value once, because it
  // gathers distinct values in sorted order, but the errors stay one per container, four in all.
  // "default" in lower case is refused, so the comparison respects case.
  ExpectCases({
      {.name = "Default and unset pass",
       .fn = procMount_1_0,
       .spec = R"({"containers": [{"name": "a", "securityContext": {"procMount": "Default"}},
                   {"name": "b", "securityContext": {}}]})",
       .allowed = true},
      {.name = "other values fail, the empty one included",
       .fn = procMount_1_0,
       .spec = R"({"containers": [{"name": "a", "securityContext": {"procMount": "Unmasked"}},
                   {"name": "b", "securityContext": {"procMount": "default"}},
                   {"name": "c", "securityContext": {"procMount": ""}},
                   {"name": "d", "securityContext": {"procMount": "Unmasked"}}]})",
       .reason = "procMount",
       .detail = R"(containers "a", "b", "c", "d" must not set securityContext.procMount to )"
                 R"("", "Unmasked", "default")",
       .errors = {fmt::format(R"({} spec.containers[0].securityContext.procMount "Unmasked")", kF),
                  fmt::format(R"({} spec.containers[1].securityContext.procMount "default")", kF),
                  fmt::format(R"({} spec.containers[2].securityContext.procMount "")", kF),
                  fmt::format(R"({} spec.containers[3].securityContext.procMount "Unmasked")",
                              kF)}},
      {.name = "switch off: hostUsers false is judged",
       .fn = procMount_1_0,
       .spec = unmasked,
       .reason = "procMount",
       .detail = R"(container "a" must not set securityContext.procMount to "Unmasked")",
       .errors = {fmt::format(R"({} spec.containers[0].securityContext.procMount "Unmasked")",
                              kF)}},
  });
  {
    // The switch is on for as long as this object lives. The enclosing braces end its life before
    // the last expectation of the test.
    const RelaxForUserNamespaces relax;
    // Nothing but the verdict is expected, as an allowed pod has no reason, detail or errors to
    // compare.
    ExpectCase({.name = "switch on: hostUsers false passes",
                .fn = procMount_1_0,
                .spec = unmasked,
                .allowed = true});
  }
  // Leaving the block must have turned the switch off. If it stayed on, later tests in the same
  // process would run under the relaxed rule.
  EXPECT_FALSE(RelaxForUserNamespaces::Active());
}

// The setting can stand on the pod and on each container, and the start of the detail shows which
// of them set it: "pod", "pod and container "app"" or "containers "a", "b"".
TEST(WindowsHostProcessTest, Cases) {
  // A pod-level true is charged to the pod alone. In the "pod only" row container "a" sets
  // nothing, so it is not named and has no error. When both levels offend, the pod's error comes
  // before the container's.
  ExpectCases({
      {.name = "false anywhere passes",
       .fn = windowsHostProcessV1Dot0,
       .spec = R"({"securityContext": {"windowsOptions": {"hostProcess": false}},
                   "containers": [{"name": "a", "securityContext": {"windowsOptions": {"hostProcess": false}}},
                                  {"name": "b", "securityContext": {"windowsOptions": {}}}]})",
       .allowed = true},
      {.name = "pod only",
       .fn = windowsHostProcessV1Dot0,
       .spec = R"({"securityContext": {"windowsOptions": {"hostProcess": true}},
                   "containers": [{"name": "a"}]})",
       .reason = "hostProcess",
       .detail = "pod must not set securityContext.windowsOptions.hostProcess=true",
       .errors = {fmt::format("{} spec.securityContext.windowsOptions.hostProcess true", kF)}},
      {.name = "pod and container",
       .fn = windowsHostProcessV1Dot0,
       .spec = R"({"securityContext": {"windowsOptions": {"hostProcess": true}},
                   "containers": [{"name": "app", "securityContext": {"windowsOptions": {"hostProcess": true}}}]})",
       .reason = "hostProcess",
       .detail = R"(pod and container "app" must not set )"
                 "securityContext.windowsOptions.hostProcess=true",
       .errors = {fmt::format("{} spec.securityContext.windowsOptions.hostProcess true", kF),
                  fmt::format(
                      "{} spec.containers[0].securityContext.windowsOptions.hostProcess true",
                      kF)}},
      {.name = "containers only",
       .fn = windowsHostProcessV1Dot0,
       .spec =
           R"({"containers": [{"name": "a", "securityContext": {"windowsOptions": {"hostProcess": true}}},
                                  {"name": "b", "securityContext": {"windowsOptions": {"hostProcess": true}}}]})",
       .reason = "hostProcess",
       .detail =
           R"(containers "a", "b" must not set securityContext.windowsOptions.hostProcess=true)",
       .errors = {fmt::format(
                      "{} spec.containers[0].securityContext.windowsOptions.hostProcess true", kF),
                  fmt::format(
                      "{} spec.containers[1].securityContext.windowsOptions.hostProcess true",
                      kF)}},
  });
}

}  // namespace
}  // namespace velmora::pod_security_admission::policy
