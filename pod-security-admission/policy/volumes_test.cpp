/*
 * Feeds pod specs and metadata, written as JSON text, to the host path, restricted volume, sysctl
 * and AppArmor checks, and states the verdict and the exact wording expected of them. The table
 * rows go through ExpectCases, the generated volume rows through ExpectCase, and the last test
 * calls its check directly. A row for a denial gives a reason, a detail line and a list of errors,
 * so changing a plural, a quote or the order of names in a check means changing the rows here too.
 */
#include "pod-security-admission/policy/checks.h"
#include "pod-security-admission/policy/test_util.h"

namespace velmora::pod_security_admission::policy {
namespace {

// Leading word of the expected error strings. An error reads as this word, the field's path and
// the offending value in quotes, for example: FieldValueForbidden spec.volumes[1].hostPath "/etc".
constexpr const char* kF = "FieldValueForbidden";

// The index in an error is the volume's position in the pod's list, not its rank among the
// offenders. In the second row "x" is an emptyDir at 0, so "a" and "b" are reported at 1 and 2.
// The quoted value is the host path itself.
TEST(HostPathVolumesTest, Cases) {
  // Rows that expect a denial leave .allowed unset and fill in .reason, .detail and .errors. The
  // detail switches between "volume" and "volumes" with the number of offenders, while the reason
  // stays "hostPath volumes" even for one.
  ExpectCases({
      {.name = "no hostPath",
       .fn = hostPathVolumesV1Dot0,
       .spec = R"({"volumes": [{"name": "a", "emptyDir": {}}, {"name": "b", "nfs": {}}]})",
       .allowed = true},
      {.name = "two hostPath volumes at their positions",
       .fn = hostPathVolumesV1Dot0,
       .spec =
           R"({"volumes": [{"name": "x", "emptyDir": {}}, {"name": "a", "hostPath": {"path": "/etc"}},
                               {"name": "b", "hostPath": {"path": "/var"}}]})",
       .reason = "hostPath volumes",
       .detail = R"(volumes "a", "b")",
       .errors = {fmt::format(R"({} spec.volumes[1].hostPath "/etc")", kF),
                  fmt::format(R"({} spec.volumes[2].hostPath "/var")", kF)}},
      {.name = "one",
       .fn = hostPathVolumesV1Dot0,
       .spec = R"({"volumes": [{"name": "a", "hostPath": {"path": "/"}}]})",
       .reason = "hostPath volumes",
       .detail = R"(volume "a")",
       .errors = {fmt::format(R"({} spec.volumes[0].hostPath "/")", kF)}},
  });
}

// An allowed source decides for the whole volume: "j" holds both secret and nfs and still passes.
// Without one, a single restricted source is reported: "n" lists nfs before hostPath, yet hostPath
// is named, so the check's own order counts and not the order in the JSON. A volume with no source
// at all is denied as "unknown".
TEST(RestrictedVolumesTest, Cases) {
  // Errors follow pod order, but the types in the detail are sorted and named once. The second row
  // meets hostPath, unknown, storageos and prints "hostPath", "storageos", "unknown"; two nfs
  // volumes print "nfs" once. The verb follows the number of volumes (uses, use) and the noun the
  // number of types (type, types), hence "volumes ... use restricted volume type". The quoted
  // value is empty here, even for a hostPath volume that has a path.
  ExpectCases({
      {.name = "every allowed source passes, also beside a restricted one",
       .fn = restrictedVolumesV1Dot0,
       .spec = R"({"volumes": [{"name": "a", "configMap": {}}, {"name": "b", "csi": {}},
           {"name": "c", "downwardAPI": {}}, {"name": "d", "emptyDir": {}}, {"name": "e", "ephemeral": {}},
           {"name": "f", "image": {}}, {"name": "g", "persistentVolumeClaim": {}},
           {"name": "h", "projected": {}}, {"name": "i", "secret": {}},
           {"name": "j", "secret": {}, "nfs": {}}]})",
       .allowed = true},
      {.name = "hostPath first in test order; unknown for no source",
       .fn = restrictedVolumesV1Dot0,
       .spec = R"({"volumes": [{"name": "n", "nfs": {}, "hostPath": {"path": "/"}},
                               {"name": "none"}, {"name": "s", "storageos": {}}]})",
       .reason = "restricted volume types",
       .detail =
           R"(volumes "n", "none", "s" use restricted volume types "hostPath", "storageos", "unknown")",
       .errors = {fmt::format(R"({} spec.volumes[0].hostPath "")", kF),
                  fmt::format(R"({} spec.volumes[1].unknown "")", kF),
                  fmt::format(R"({} spec.volumes[2].storageos "")", kF)}},
      {.name = "two volumes of one type",
       .fn = restrictedVolumesV1Dot0,
       .spec = R"({"volumes": [{"name": "a", "nfs": {}}, {"name": "b", "nfs": {}}]})",
       .reason = "restricted volume types",
       .detail = R"(volumes "a", "b" use restricted volume type "nfs")",
       .errors = {fmt::format(R"({} spec.volumes[0].nfs "")", kF),
                  fmt::format(R"({} spec.volumes[1].nfs "")", kF)}},
      {.name = "one",
       .fn = restrictedVolumesV1Dot0,
       .spec = R"({"volumes": [{"name": "v", "gitRepo": {}}]})",
       .reason = "restricted volume types",
       .detail = R"(volume "v" uses restricted volume type "gitRepo")",
       .errors = {fmt::format(R"({} spec.volumes[0].gitRepo "")", kF)}},
  });
}

// Tries the restricted sources one at a time, so that a name dropped from the check or misspelt
// there fails under its own case name.
TEST(RestrictedVolumesTest, EveryRestrictedTypeByName) {
  // These are the JSON keys of the volume sources, and letter case matters because the same text
  // is expected back in the error path and the detail. "unknown" is not among them: it stands for
  // a volume without a source, which the table above covers.
  for (const char* type : {"hostPath",
                           "gcePersistentDisk",
                           "awsElasticBlockStore",
                           "gitRepo",
                           "nfs",
                           "iscsi",
                           "glusterfs",
                           "rbd",
                           "flexVolume",
                           "cinder",
                           "cephfs",
                           "flocker",
                           "fc",
                           "azureFile",
                           "vsphereVolume",
                           "quobyte",
                           "azureDisk",
                           "photonPersistentDisk",
                           "portworxVolume",
                           "scaleIO",
                           "storageos"}) {
    // Doubled braces are fmt's escape for literal ones, and the lone pair takes the type. For nfs
    // the spec becomes {"volumes": [{"name": "v", "nfs": {}}]} and the error path
    // spec.volumes[0].nfs.
    ExpectCase({.name = type,
                .fn = restrictedVolumesV1Dot0,
                .spec = fmt::format(R"({{"volumes": [{{"name": "v", "{}": {{}}}}]}})", type),
                .reason = "restricted volume types",
                .detail = fmt::format(R"(volume "v" uses restricted volume type "{}")", type),
                .errors = {fmt::format(R"({} spec.volumes[0].{} "")", kF, type)}});
  }
}

// The set of allowed sysctls grows with the policy version, and each addition is tested on both
// sides of its step: refused by the function before it and accepted by the one that brings it in.
// Reserved ports arrive with 1.27, the keepalive time with 1.29 and tcp_rmem with 1.32.
TEST(SysctlsTest, Cases) {
  // Shared by four rows, so that nothing but the check's version differs between the denial by 1.0
  // and the passes from 1.27, 1.29 and 1.32. The later two show that a newer list keeps what an
  // older one allowed.
  const std::string reserved = R"({"securityContext": {"sysctls": [
      {"name": "net.ipv4.ip_local_reserved_ports", "value": "1"}]}})";
  // Refused by 1.29 and accepted by 1.32.
  const std::string rmem =
      R"({"securityContext": {"sysctls": [{"name": "net.ipv4.tcp_rmem", "value": "1"}]}})";
  // Refused by 1.27 and accepted by 1.29.
  const std::string keepalive = R"({"securityContext": {"sysctls": [
      {"name": "net.ipv4.tcp_keepalive_time", "value": "1"}]}})";
  // The detail joins bare names with commas, without quotes, sorting or removal of duplicates. In
  // the last row kernel.msgmax at 0 and 2 is listed twice, the allowed name at 1 is skipped
  // whatever its value, and b.a stays last although it would sort first.
  ExpectCases({
      {.name = "no security context", .fn = sysctlsV1Dot0, .allowed = true},
      {.name = "1.0 set",
       .fn = sysctlsV1Dot0,
       .spec = R"({"securityContext": {"sysctls": [
           {"name": "kernel.shm_rmid_forced"}, {"name": "net.ipv4.ip_local_port_range"},
           {"name": "net.ipv4.tcp_syncookies"}, {"name": "net.ipv4.ping_group_range"},
           {"name": "net.ipv4.ip_unprivileged_port_start"}]}})",
       .allowed = true},
      {.name = "reserved ports denied by 1.0",
       .fn = sysctlsV1Dot0,
       .spec = reserved,
       .reason = "forbidden sysctls",
       .detail = "net.ipv4.ip_local_reserved_ports",
       .errors = {fmt::format(
           R"({} spec.securityContext.sysctls[0].name "net.ipv4.ip_local_reserved_ports")", kF)}},
      {.name = "reserved ports from 1.27", .fn = sysctlsV1Dot27, .spec = reserved, .allowed = true},
      {.name = "reserved ports 1.29", .fn = sysctlsV1Dot29, .spec = reserved, .allowed = true},
      {.name = "reserved ports 1.32", .fn = sysctlsV1Dot32, .spec = reserved, .allowed = true},
      {.name = "keepalive denied by 1.27",
       .fn = sysctlsV1Dot27,
       .spec = keepalive,
       .reason = "forbidden sysctls",
       .detail = "net.ipv4.tcp_keepalive_time",
       .errors = {fmt::format(
           R"({} spec.securityContext.sysctls[0].name "net.ipv4.tcp_keepalive_time")", kF)}},
      {.name = "keepalive from 1.29", .fn = sysctlsV1Dot29, .spec = keepalive, .allowed = true},
      {.name = "rmem denied by 1.29",
       .fn = sysctlsV1Dot29,
       .spec = rmem,
       .reason = "forbidden sysctls",
       .detail = "net.ipv4.tcp_rmem",
       .errors = {fmt::format(R"({} spec.securityContext.sysctls[0].name "net.ipv4.tcp_rmem")",
                              kF)}},
      {.name = "rmem by 1.32", .fn = sysctlsV1Dot32, .spec = rmem, .allowed = true},
      {.name = "duplicates kept in pod order, value ignored",
       .fn = sysctlsV1Dot32,
       .spec = R"({"securityContext": {"sysctls": [{"name": "kernel.msgmax", "value": "1"},
           {"name": "kernel.shm_rmid_forced", "value": "x"}, {"name": "kernel.msgmax", "value": "2"},
           {"name": "b.a"}]}})",
       .reason = "forbidden sysctls",
       .detail = "kernel.msgmax, kernel.msgmax, b.a",
       .errors = {fmt::format(R"({} spec.securityContext.sysctls[0].name "kernel.msgmax")", kF),
                  fmt::format(R"({} spec.securityContext.sysctls[2].name "kernel.msgmax")", kF),
                  fmt::format(R"({} spec.securityContext.sysctls[3].name "b.a")", kF)}},
  });
}

// Two sources are judged together: the profile type on the pod or a container, and annotations
// whose key starts with the AppArmor prefix including its final slash. A key without that slash is
// ignored even when its value is "unconfined", while the prefix with nothing after it still
// counts. An empty annotation value passes, but an empty type is denied. Types are compared with
// their case, so "localhost" fails where "Localhost" passes.
TEST(AppArmorProfileTest, Cases) {
  // The reason is singular or plural by the number of different bad values, not of places: three
  // times "Unconfined" gives "profile", three distinct values give "profiles". Values from types
  // come first, then annotations sorted by key, so "a" precedes "nobody" despite the JSON order.
  // An annotation is shown as key="value" inside another pair of quotes. A quote or tab in the
  // value is printed escaped, while ü stays as it is.
  ExpectCases({
      {.name = "allowed types and annotation values",
       .fn = appArmorProfileV1Dot0,
       .spec = R"({"securityContext": {"appArmorProfile": {"type": "RuntimeDefault"}},
           "containers": [{"name": "a", "securityContext": {"appArmorProfile": {"type": "Localhost"}}}]})",
       .meta = R"({"annotations": {
           "container.apparmor.security.beta.kubernetes.io/a": "",
           "container.apparmor.security.beta.kubernetes.io/b": "runtime/default",
           "container.apparmor.security.beta.kubernetes.io/c": "localhost/",
           "container.apparmor.security.beta.kubernetes.io/d": "localhost/prof",
           "container.apparmor.security.beta.kubernetes.io": "unconfined",
           "other": "unconfined"}})",
       .allowed = true},
      {.name = "pod and two containers, one value",
       .fn = appArmorProfileV1Dot0,
       .spec = R"({"securityContext": {"appArmorProfile": {"type": "Unconfined"}},
           "containers": [{"name": "a", "securityContext": {"appArmorProfile": {"type": "Unconfined"}}},
                          {"name": "ok", "securityContext": {"appArmorProfile": {"type": "Localhost"}}},
                          {"name": "b", "securityContext": {"appArmorProfile": {"type": "Unconfined"}}}]})",
       .reason = "forbidden AppArmor profile",
       .detail =
           R"(pod and containers "a", "b" must not set AppArmor profile type to "Unconfined")",
       .errors =
           {fmt::format(R"({} spec.securityContext.appArmorProfile.type "Unconfined")", kF),
            fmt::format(
                R"({} spec.containers[0].securityContext.appArmorProfile.type "Unconfined")", kF),
            fmt::format(
                R"({} spec.containers[2].securityContext.appArmorProfile.type "Unconfined")", kF)}},
      {.name = "a bad annotation",
       .fn = appArmorProfileV1Dot0,
       .meta =
           R"({"annotations": {"container.apparmor.security.beta.kubernetes.io/app": "unconfined"}})",
       .reason = "forbidden AppArmor profile",
       .detail = R"(annotation must not set AppArmor profile type to )"
                 R"("container.apparmor.security.beta.kubernetes.io/app="unconfined"")",
       .errors = {fmt::format(
           R"({} metadata.annotations[container.apparmor.security.beta.kubernetes.io/app] "unconfined")",
           kF)}},
      {.name = "type case counts; annotations sorted after types; escapes",
       .fn = appArmorProfileV1Dot0,
       .spec =
           R"({"containers": [{"name": "x", "securityContext": {"appArmorProfile": {"type": "localhost"}}}]})",
       .meta = R"({"annotations": {
           "container.apparmor.security.beta.kubernetes.io/nobody": "prof",
           "container.apparmor.security.beta.kubernetes.io/a": "q\"\tü"}})",
       .reason = "forbidden AppArmor profiles",
       .detail =
           R"(container "x" and annotations must not set AppArmor profile type to "localhost", )"
           R"("container.apparmor.security.beta.kubernetes.io/a="q\"\tü"", )"
           R"("container.apparmor.security.beta.kubernetes.io/nobody="prof"")",
       .errors =
           {fmt::format(R"({} spec.containers[0].securityContext.appArmorProfile.type "localhost")",
                        kF),
            fmt::format(
                R"({} metadata.annotations[container.apparmor.security.beta.kubernetes.io/a] "q\"\tü")",
                kF),
            fmt::format(
                R"({} metadata.annotations[container.apparmor.security.beta.kubernetes.io/nobody] "prof")",
                kF)}},
      {.name = "the prefix alone counts as a key",
       .fn = appArmorProfileV1Dot0,
       .meta = R"({"annotations": {"container.apparmor.security.beta.kubernetes.io/": "x"}})",
       .reason = "forbidden AppArmor profile",
       .detail = R"(annotation must not set AppArmor profile type to )"
                 R"("container.apparmor.security.beta.kubernetes.io/="x"")",
       .errors = {fmt::format(
           R"({} metadata.annotations[container.apparmor.security.beta.kubernetes.io/] "x")", kF)}},
      {.name = "empty type is forbidden",
       .fn = appArmorProfileV1Dot0,
       .spec = R"({"securityContext": {"appArmorProfile": {"type": ""}}})",
       .reason = "forbidden AppArmor profile",
       .detail = R"(pod must not set AppArmor profile type to "")",
       .errors = {fmt::format(R"({} spec.securityContext.appArmorProfile.type "")", kF)}},
  });
}

// Annotations are read from the metadata, so a pod that comes without any must count as one with
// no annotations.
TEST(AppArmorProfileTest, NoMetadata) {
  // Left at its defaults, so the spec sets no profile either and the verdict hangs on how the null
  // metadata is handled.
  const PodSpec spec;
  // The check is called directly to hand it a null pointer. Just the verdict is tested, as an
  // allowed pod has no reason or errors to compare.
  EXPECT_TRUE(appArmorProfileV1Dot0(nullptr, spec, options{true}).allowed);
}

}  // namespace
}  // namespace velmora::pod_security_admission::policy
