/*
 * Feeds pod specs written as JSON to runAsNonRootV1Dot0 and runAsUserV1Dot23 and states the
 * verdict, denial texts and field errors expected of each. An expected error is one text: the
 * error type, the field path and the bad value, parted by spaces. The first two tests take one
 * check each and leave the user-namespace switch alone. The last one runs the same spec before and
 * after turning that process-wide switch on, so its statements must stay in order.
 */
#include "pod-security-admission/policy/checks.h"
#include "pod-security-admission/policy/test_util.h"
#include "pod-security-admission/policy/util.h"

namespace velmora::pod_security_admission::policy {
namespace {

// For a field that holds a refused value; the expected error ends in that value, as in
// "FieldValueForbidden spec.securityContext.runAsUser 0".
constexpr const char* kF = "FieldValueForbidden";
// For a field that is unset; the expected error ends in a pair of double quotes, the empty text as
// bad value.
constexpr const char* kR = "FieldValueRequired";

// A container's own value decides, and an unset one falls back to the pod's. A pod-level false is
// refused by itself, even when the container sets true, while a pod-level true does not excuse a
// container that sets false. A pod with neither containers nor the setting passes.
TEST(RunAsNonRootTest, Cases) {
  // Errors come in the order pod, explicit false, unset, which differs from the visiting order: in
  // the last case container "c" is reported before init container "i". The detail has the same
  // split, with one line for values of false and one for missing values, joined by a newline.
  ExpectCases({
      {.name = "bare pod",
       .fn = runAsNonRootV1Dot0,
       .spec = R"({"containers": [{"name": "app"}]})",
       .reason = "runAsNonRoot != true",
       .detail = R"(pod or container "app" must set securityContext.runAsNonRoot=true)",
       .errors = {fmt::format(R"({} spec.containers[0].securityContext.runAsNonRoot "")", kR)},
       .emptyListWithoutFieldErrors = true},
      {.name = "pod true covers containers",
       .fn = runAsNonRootV1Dot0,
       .spec =
           R"({"securityContext": {"runAsNonRoot": true}, "containers": [{"name": "a"}, {"name": "b", "securityContext": {}}]})",
       .allowed = true},
      {.name = "no containers, no setting", .fn = runAsNonRootV1Dot0, .allowed = true},
      {.name = "pod false, container true",
       .fn = runAsNonRootV1Dot0,
       .spec = R"({"securityContext": {"runAsNonRoot": false},
                   "containers": [{"name": "app", "securityContext": {"runAsNonRoot": true}}]})",
       .reason = "runAsNonRoot != true",
       .detail = "pod must not set securityContext.runAsNonRoot=false",
       .errors = {fmt::format("{} spec.securityContext.runAsNonRoot false", kF)},
       .emptyListWithoutFieldErrors = true},
      {.name = "pod false, container unset: two lines",
       .fn = runAsNonRootV1Dot0,
       .spec = R"({"securityContext": {"runAsNonRoot": false}, "containers": [{"name": "app"}]})",
       .reason = "runAsNonRoot != true",
       .detail = "pod must not set securityContext.runAsNonRoot=false\n"
                 R"(pod or container "app" must set securityContext.runAsNonRoot=true)",
       .errors = {fmt::format("{} spec.securityContext.runAsNonRoot false", kF),
                  fmt::format(R"({} spec.containers[0].securityContext.runAsNonRoot "")", kR)},
       .emptyListWithoutFieldErrors = true},
      {.name = "pod true, containers false",
       .fn = runAsNonRootV1Dot0,
       .spec = R"({"securityContext": {"runAsNonRoot": true},
                   "containers": [{"name": "a", "securityContext": {"runAsNonRoot": false}},
                                  {"name": "b", "securityContext": {"runAsNonRoot": false}}]})",
       .reason = "runAsNonRoot != true",
       .detail = R"(containers "a", "b" must not set securityContext.runAsNonRoot=false)",
       .errors = {fmt::format("{} spec.containers[0].securityContext.runAsNonRoot false", kF),
                  fmt::format("{} spec.containers[1].securityContext.runAsNonRoot false", kF)},
       .emptyListWithoutFieldErrors = true},
      {.name = "error order: pod, explicit, implicit; every kind of container",
       .fn = runAsNonRootV1Dot0,
       .spec = R"({"securityContext": {"runAsNonRoot": false},
                   "initContainers": [{"name": "i"}],
                   "containers": [{"name": "c", "securityContext": {"runAsNonRoot": false}}],
                   "ephemeralContainers": [{"name": "e"}]})",
       .reason = "runAsNonRoot != true",
       .detail = "pod and container \"c\" must not set securityContext.runAsNonRoot=false\n"
                 R"(pod or containers "i", "e" must set securityContext.runAsNonRoot=true)",
       .errors = {fmt::format("{} spec.securityContext.runAsNonRoot false", kF),
                  fmt::format("{} spec.containers[0].securityContext.runAsNonRoot false", kF),
                  fmt::format(R"({} spec.initContainers[0].securityContext.runAsNonRoot "")", kR),
                  fmt::format(R"({} spec.ephemeralContainers[0].securityContext.runAsNonRoot "")",
                              kR)},
       .emptyListWithoutFieldErrors = true},
  });
}

// Only 0 is refused: unset, -1 and 1 pass. The pod's 0 is reported even when the container
// overrides it with 1, and that container is then not named.
TEST(RunAsUserTest, Cases) {
  // Unlike runAsNonRoot, a single detail line names all offenders. In the last case the pod comes
  // first, then "i" and "app", and the three errors keep that order.
  ExpectCases({
      {.name = "bare pod",
       .fn = runAsUserV1Dot23,
       .spec = R"({"containers": [{"name": "app"}]})",
       .allowed = true},
      {.name = "only 0 refused",
       .fn = runAsUserV1Dot23,
       .spec = R"({"securityContext": {"runAsUser": -1},
                   "containers": [{"name": "a", "securityContext": {"runAsUser": 1}}]})",
       .allowed = true},
      {.name = "pod 0 with non-zero containers",
       .fn = runAsUserV1Dot23,
       .spec = R"({"securityContext": {"runAsUser": 0},
                   "containers": [{"name": "a", "securityContext": {"runAsUser": 1}}]})",
       .reason = "runAsUser=0",
       .detail = "pod must not set runAsUser=0",
       .errors = {fmt::format("{} spec.securityContext.runAsUser 0", kF)}},
      {.name = "pod and containers",
       .fn = runAsUserV1Dot23,
       .spec = R"({"securityContext": {"runAsUser": 0},
                   "initContainers": [{"name": "i", "securityContext": {"runAsUser": 0}}],
                   "containers": [{"name": "app", "securityContext": {"runAsUser": 0}}]})",
       .reason = "runAsUser=0",
       .detail = R"(pod and containers "i", "app" must not set runAsUser=0)",
       .errors = {fmt::format("{} spec.securityContext.runAsUser 0", kF),
                  fmt::format("{} spec.initContainers[0].securityContext.runAsUser 0", kF),
                  fmt::format("{} spec.containers[0].securityContext.runAsUser 0", kF)}},
  });
}

TEST(UserIdentityTest, UserNamespaceSwitch) {
  // Breaks both checks, runAsUser through the pod's 0 and runAsNonRoot through the container's
  // false, so one spec can show the switch's effect on each.
  const std::string spec = R"({"hostUsers": false, "securityContext": {"runAsUser": 0},
      "containers": [{"name": "app", "securityContext": {"runAsNonRoot": false}}]})";
  // Has to run before relax exists: it shows that hostUsers false excuses nothing by itself.
  ExpectCase({.name = "switch off",
              .fn = runAsUserV1Dot23,
              .spec = spec,
              .reason = "runAsUser=0",
              .detail = "pod must not set runAsUser=0",
              .errors = {fmt::format("{} spec.securityContext.runAsUser 0", kF)}});
  // Holds the switch on until the test ends, when the destructor puts the earlier value back for
  // later tests in the process. It needs a name: an unnamed temporary would be destroyed at once.
  const RelaxForUserNamespaces relax;
  ExpectCase(
      {.name = "runAsUser, switch on", .fn = runAsUserV1Dot23, .spec = spec, .allowed = true});
  // An explicit false in a container is excused here, not just a missing value.
  ExpectCase(
      {.name = "runAsNonRoot, switch on", .fn = runAsNonRootV1Dot0, .spec = spec, .allowed = true});
  // The switch alone is not enough either: relaxPolicyForUserNamespacePod needs hostUsers to be
  // set and false.
  ExpectCase({.name = "hostUsers true, switch on",
              .fn = runAsUserV1Dot23,
              .spec = R"({"hostUsers": true, "securityContext": {"runAsUser": 0}})",
              .reason = "runAsUser=0",
              .detail = "pod must not set runAsUser=0",
              .errors = {fmt::format("{} spec.securityContext.runAsUser 0", kF)}});
}

}  // namespace
}  // namespace velmora::pod_security_admission::policy
