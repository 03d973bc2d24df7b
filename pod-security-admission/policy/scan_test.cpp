// The checks answer a passing pod from a scan of its fields before they collect anything; these
// tests hold that scan to the collecting judgement where it is easiest to miss: one offending
// container alone, in each kind of container list.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "platform/jsonform/jsonform.h"
#include "pod-security-admission/policy/checks.h"
#include "pod-security-admission/policy/util.h"
#include "pod-security-admission/policy/violations.h"

namespace velmora::pod_security_admission::policy {
namespace {

// A container every check lets pass.
const nlohmann::json kGoodContainer = nlohmann::json::parse(R"({
  "name": "good",
  "ports": [{"containerPort": 8080}],
  "livenessProbe": {"httpGet": {"path": "/", "port": 8080}},
  "securityContext": {"allowPrivilegeEscalation": false, "capabilities": {"drop": ["ALL"]},
                      "runAsNonRoot": true, "seccompProfile": {"type": "RuntimeDefault"}}})");

// One change to the good container, together with the check functions that must refuse it.
struct OneBadSetting {
  // Only labels failures in the trace. The functions that run are those in the next field, so two
  // rows may share a check and differ in this text.
  const char* check;
  // Each of these must deny the same patch, which is how one row covers several versions of a
  // check.
  std::vector<VersionFn> fns;
  // Merged into the good container to make the offending one.
  const char* patch;
};

// Builds a pod with a good container in each of the three lists and puts the bad one, if a list is
// named, behind the good one. The offender is thus at index 1, so a scan that looks only at the
// first container of a list would miss it. With a null list the second argument is ignored and the
// whole pod is good.
PodSpec podWith(const char* list, const nlohmann::json& bad) {
  nlohmann::json spec = {{"containers", {kGoodContainer}},
                         {"initContainers", {kGoodContainer}},
                         {"ephemeralContainers", {kGoodContainer}}};
  if (list != nullptr) {
    spec[list].push_back(bad);
  }
  // Going through text gives the typed spec the same parser as the handwritten specs of the
  // pod-level test.
  auto parsed = platform::jsonform::Parse<api::PodSpec>(spec.dump());
  // The error message is read only if the expectation fails, so error() is not called on a
  // successful parse.
  EXPECT_TRUE(parsed) << parsed.error().message();
  // EXPECT_TRUE does not leave the function, and a failed result must not be dereferenced, so a
  // failed parse yields an empty pod and the test goes on, already marked as failed.
  return parsed ? *parsed : PodSpec{};
}

TEST(PodCheckScanTest, OneOffendingContainerOfAnyKindDenies) {
  // The patches follow JSON merge rules. A null removes the key, so the first row leaves
  // allowPrivilegeEscalation unset. An array replaces the old one whole, so drop becomes
  // ["NET_RAW"] and loses ALL. Objects are merged, so the row that adds CHOWN keeps drop ["ALL"]
  // and breaks the add rule alone.
  const std::vector<OneBadSetting> settings = {
      {"allowPrivilegeEscalation",
       {allowPrivilegeEscalationV1Dot8, allowPrivilegeEscalationV1Dot25},
       R"({"securityContext": {"allowPrivilegeEscalation": null}})"},
      {"capabilities_baseline",
       {capabilitiesBaselineV1Dot0},
       R"({"securityContext": {"capabilities": {"add": ["SYS_ADMIN"]}}})"},
      {"capabilities_restricted drop",
       {capabilitiesRestrictedV1Dot22, capabilitiesRestrictedV1Dot25},
       R"({"securityContext": {"capabilities": {"drop": ["NET_RAW"]}}})"},
      {"capabilities_restricted add",
       {capabilitiesRestrictedV1Dot22, capabilitiesRestrictedV1Dot25},
       R"({"securityContext": {"capabilities": {"add": ["CHOWN"]}}})"},
      {"privileged", {privilegedV1Dot0}, R"({"securityContext": {"privileged": true}})"},
      {"procMount", {procMount_1_0}, R"({"securityContext": {"procMount": "Unmasked"}})"},
      {"windowsHostProcess",
       {windowsHostProcessV1Dot0},
       R"({"securityContext": {"windowsOptions": {"hostProcess": true}}})"},
      {"runAsNonRoot", {runAsNonRootV1Dot0}, R"({"securityContext": {"runAsNonRoot": false}})"},
      {"runAsUser", {runAsUserV1Dot23}, R"({"securityContext": {"runAsUser": 0}})"},
      {"seLinuxOptions type",
       {seLinuxOptions1_0, seLinuxOptions1_31},
       R"({"securityContext": {"seLinuxOptions": {"type": "spc_t"}}})"},
      {"seLinuxOptions role",
       {seLinuxOptions1_0, seLinuxOptions1_31},
       R"({"securityContext": {"seLinuxOptions": {"role": "r"}}})"},
      {"seccompProfile",
       {seccompProfileBaselineV1Dot19, seccompProfileRestrictedV1Dot19,
        seccompProfileRestrictedV1Dot25},
       R"({"securityContext": {"seccompProfile": {"type": "Unconfined"}}})"},
      {"seccompProfile_restricted unset",
       {seccompProfileRestrictedV1Dot19},
       R"({"securityContext": {"seccompProfile": null}})"},
      {"appArmorProfile",
       {appArmorProfileV1Dot0},
       R"({"securityContext": {"appArmorProfile": {"type": "Unconfined"}}})"},
      {"hostPorts", {hostPortsV1Dot0}, R"({"ports": [{"containerPort": 80, "hostPort": 80}]})"},
      {"hostProbesAndHostLifecycle probe",
       {hostProbesAndHostLifecycleV1Dot34},
       R"({"livenessProbe": {"httpGet": {"host": "10.0.0.1"}}})"},
      {"hostProbesAndHostLifecycle lifecycle",
       {hostProbesAndHostLifecycleV1Dot34},
       R"({"lifecycle": {"preStop": {"tcpSocket": {"port": 1, "host": "node"}}}})"},
  };
  // Asking for field errors changes which paths and lists are built. Neither the verdict nor the
  // container named in the detail may depend on it.
  for (bool withFieldErrors : {false, true}) {
    const options opts{.withFieldErrors = withFieldErrors};
    // The control pod, with no offending container in any list.
    const PodSpec good = podWith(nullptr, {});
    for (const OneBadSetting& setting : settings) {
      // A fresh copy for each row, so that patches do not pile up from one setting to the next.
      nlohmann::json bad = kGoodContainer;
      bad.merge_patch(nlohmann::json::parse(setting.patch));
      // Sets the offender apart from the containers named "good", which the search in the detail
      // below depends on.
      bad["name"] = "bad";
      for (const char* list : {"initContainers", "containers", "ephemeralContainers"}) {
        const PodSpec pod = podWith(list, bad);
        // Counts by index so that the trace can say which function failed. The number is the
        // position in fns, not a release.
        for (size_t v = 0; v < setting.fns.size(); ++v) {
          SCOPED_TRACE(::testing::Message() << setting.check << " version " << v << " in " << list
                                            << (withFieldErrors ? " with field errors" : ""));
          // Without this, a function that denied every pod would satisfy the expectations below.
          EXPECT_TRUE(setting.fns[v](nullptr, good, opts).allowed);
          const CheckResult result = setting.fns[v](nullptr, pod, opts);
          EXPECT_FALSE(result.allowed);
          // The name is searched for with its quotes, as the details print it. This ties the
          // denial to the patched container and not to some other part of the pod.
          EXPECT_NE(result.forbidden_detail.find(R"("bad")"), std::string::npos)
              << result.forbidden_detail;
        }
      }
    }
  }
}

// The pod-level settings, and the volumes, annotations and sysctls, each alone.
TEST(PodCheckScanTest, OneOffendingPodSettingDenies) {
  // One pod spec with a single offence. Metadata stays an empty object unless a row gives its own,
  // as the annotation row does.
  struct Case {
    const char* name;
    VersionFn fn;
    const char* spec;
    const char* meta = "{}";
  };
  // Where a row has a list, the harmless entry comes first, so the scan must go past it. In the
  // runAsNonRoot and restricted seccomp rows the container's own setting is good, so the denial
  // must come from the pod. Most other rows have no containers at all, which must not lead to an
  // early pass.
  const std::vector<Case> cases = {
      {"hostNetwork", hostNamespacesV1Dot0, R"({"hostNetwork": true})"},
      {"hostIPC", hostNamespacesV1Dot0, R"({"hostIPC": true})"},
      {"hostPath", hostPathVolumesV1Dot0,
       R"({"volumes": [{"name": "a", "emptyDir": {}}, {"name": "b", "hostPath": {"path": "/"}}]})"},
      {"restricted volume", restrictedVolumesV1Dot0,
       R"({"volumes": [{"name": "a", "secret": {}}, {"name": "b", "nfs": {}}]})"},
      {"volume without a source", restrictedVolumesV1Dot0, R"({"volumes": [{"name": "a"}]})"},
      {"sysctl", sysctlsV1Dot32,
       R"({"securityContext": {"sysctls": [{"name": "net.ipv4.tcp_rmem", "value": "1"},
                                            {"name": "kernel.msgmax", "value": "1"}]}})"},
      {"pod hostProcess", windowsHostProcessV1Dot0,
       R"({"securityContext": {"windowsOptions": {"hostProcess": true}}})"},
      {"pod runAsNonRoot", runAsNonRootV1Dot0,
       R"({"securityContext": {"runAsNonRoot": false},
           "containers": [{"name": "a", "securityContext": {"runAsNonRoot": true}}]})"},
      {"pod runAsUser", runAsUserV1Dot23, R"({"securityContext": {"runAsUser": 0}})"},
      {"pod seLinuxOptions", seLinuxOptions1_31,
       R"({"securityContext": {"seLinuxOptions": {"user": "u"}}})"},
      {"pod seccompProfile", seccompProfileBaselineV1Dot19,
       R"({"securityContext": {"seccompProfile": {"type": "Unconfined"}}})"},
      {"pod seccompProfile restricted", seccompProfileRestrictedV1Dot19,
       R"({"securityContext": {"seccompProfile": {"type": "Unconfined"}},
           "containers": [{"name": "a", "securityContext":
                           {"seccompProfile": {"type": "RuntimeDefault"}}}]})"},
      {"pod appArmorProfile", appArmorProfileV1Dot0,
       R"({"securityContext": {"appArmorProfile": {"type": "Unconfined"}}})"},
      {"AppArmor annotation", appArmorProfileV1Dot0, "{}",
       R"({"annotations": {"container.apparmor.security.beta.kubernetes.io/a": "unconfined"}})"},
  };
  for (bool withFieldErrors : {false, true}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(::testing::Message() << c.name << (withFieldErrors ? " with field errors" : ""));
      auto spec = platform::jsonform::Parse<api::PodSpec>(c.spec);
      // Stops the test at once, since the pointer-like result is dereferenced further down.
      ASSERT_TRUE(spec) << spec.error().message();
      auto meta = platform::jsonform::Parse<api::ObjectMeta>(c.meta);
      ASSERT_TRUE(meta) << meta.error().message();
      // Only the verdict is compared here; texts and errors are left to the table tests.
      EXPECT_FALSE(c.fn(&*meta, *spec, options{.withFieldErrors = withFieldErrors}).allowed);
    }
  }
}

// A container's path built on first use, and a path below it built in one go, read as the paths
// FieldPath builds step by step.
TEST(PodCheckContainerPathTest, SameTextAsFieldPathSteps) {
  // Has to outlive the paths made in the loop, as they are given its address.
  const FieldPath list("spec.ephemeralContainers");
  // Zero, another single digit and a two-digit index, so that the length of the number varies as
  // in "[7]" and "[12]".
  for (size_t index : {size_t{0}, size_t{7}, size_t{12}}) {
    const ContainerPath path(&list, index);
    ASSERT_TRUE(path);
    // Read twice in a row: the text must be the same when the path is first built and when it is
    // used again.
    EXPECT_EQ(static_cast<MaybePath>(path)->String(), list.Index(index).String());
    EXPECT_EQ(path->String(), list.Index(index).String());
    EXPECT_EQ(path.Child("securityContext")->String(),
              list.Index(index).Child("securityContext").String());
    // Three steps joined in one go must read like the same three steps taken by FieldPath.
    EXPECT_EQ(child(path, "securityContext", "seLinuxOptions", "type")->String(),
              list.Index(index).Child("securityContext", "seLinuxOptions", "type").String());
    // An empty last step is an edge case of joining; whatever FieldPath makes of it, the joined
    // path must match.
    EXPECT_EQ(path.Child("a", "")->String(), list.Index(index).Child("a", "").String());
  }
  // A path made without a list counts as absent and converts to a null pointer. A child of it is
  // absent too, so code that builds paths need not first ask whether errors are wanted.
  const ContainerPath absent;
  EXPECT_FALSE(absent);
  EXPECT_EQ(static_cast<MaybePath>(absent), nullptr);
  EXPECT_FALSE(child(absent, "securityContext", "privileged"));
}

// Follows a collection with errors switched on and one with them switched off.
TEST(PodCheckViolationsTakeTest, ListMadeWhenAskedAndErrorsMovedOut) {
  const FieldPath a("spec.a");
  const FieldPath b("spec.b");

  auto on = NewViolations<std::string>(true);
  // With errors on, the list exists before anything is added, so "none found" can be told from
  // "not asked for".
  ASSERT_NE(on.Errs(), nullptr);
  EXPECT_TRUE(on.Errs()->empty());
  // One entry may bring several errors, singly or as a list. They are flattened in argument order,
  // here spec.a and then spec.b.
  on.Add("x", forbidden(&a), FieldErrorList{*required(&b)});
  const FieldErrorList taken = on.TakeErrs();
  ASSERT_EQ(taken.size(), 2u);
  EXPECT_EQ(taken[0].field, "spec.a");
  EXPECT_EQ(taken[1].field, "spec.b");
  // Taking the errors leaves the recorded entries in place.
  EXPECT_EQ(on.Data(), std::vector<std::string>{"x"});

  auto off = NewViolations<std::string>(false);
  off.Add("x", forbidden(&a));
  // With errors off, the error handed to Add is not kept: taking gives an empty list, while Errs()
  // stays null.
  EXPECT_TRUE(off.TakeErrs().empty());
  EXPECT_EQ(off.Errs(), nullptr);
}

}  // namespace
}  // namespace velmora::pod_security_admission::policy
