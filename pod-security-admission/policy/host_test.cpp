/*
 * Runs the three host checks on small pod specs written as JSON and compares the verdict, reason,
 * detail text and field errors. Each case names its version function directly, so neither the
 * registry nor the choice of a version plays a part. The cases are handed to ExpectCases as one
 * list per check.
 */
#include "pod-security-admission/policy/checks.h"
#include "pod-security-admission/policy/test_util.h"

namespace velmora::pod_security_admission::policy {
namespace {

// Starts each expected error line. The field path and the bad value follow it, as in
// "FieldValueForbidden spec.hostPID true".
constexpr const char* kF = "FieldValueForbidden";

// The second case writes its keys in the reverse of the reported order, which shows that the order
// comes from the check and not from the JSON.
TEST(HostNamespacesTest, Cases) {
  ExpectCases({
      {.name = "none set",
       .fn = hostNamespacesV1Dot0,
       .spec = R"({"hostNetwork": false})",
       .allowed = true},
      {.name = "all three in fixed order",
       .fn = hostNamespacesV1Dot0,
       .spec = R"({"hostIPC": true, "hostPID": true, "hostNetwork": true})",
       .reason = "host namespaces",
       .detail = "hostNetwork=true, hostPID=true, hostIPC=true",
       .errors = {fmt::format("{} spec.hostNetwork true", kF),
                  fmt::format("{} spec.hostPID true", kF),
                  fmt::format("{} spec.hostIPC true", kF)}},
      {.name = "one",
       .fn = hostNamespacesV1Dot0,
       .spec = R"({"hostPID": true})",
       .reason = "host namespaces",
       .detail = "hostPID=true",
       .errors = {fmt::format("{} spec.hostPID true", kF)}},
  });
}

// The detail text sorts the ports as text, while the errors keep the order of the spec: 8080, 443,
// 80 at indexes 0, 2 and 3, with index 1 skipped for having no host port. A hostIP without a
// hostPort is not a violation. Two containers named a are both listed, but their shared port 80
// appears once.
TEST(HostPortsTest, Cases) {
  ExpectCases({
      {.name = "host port 0 is ignored",
       .fn = hostPortsV1Dot0,
       .spec =
           R"({"containers": [{"name": "a", "ports": [{"containerPort": 80, "hostIP": "1.2.3.4"}]}]})",
       .allowed = true},
      {.name = "ports sorted as text",
       .fn = hostPortsV1Dot0,
       .spec = R"({"containers": [{"name": "app", "ports": [{"containerPort": 1, "hostPort": 8080},
                   {"containerPort": 2}, {"containerPort": 3, "hostPort": 443}, {"hostPort": 80}]}]})",
       .reason = "hostPort",
       .detail = R"(container "app" uses hostPorts 443, 80, 8080)",
       .errors = {fmt::format("{} spec.containers[0].ports[0].hostPort 8080", kF),
                  fmt::format("{} spec.containers[0].ports[2].hostPort 443", kF),
                  fmt::format("{} spec.containers[0].ports[3].hostPort 80", kF)}},
      {.name = "two containers, one port; negative counts; init container",
       .fn = hostPortsV1Dot0,
       .spec = R"({"initContainers": [{"name": "i", "ports": [{"hostPort": -1}]}],
                   "containers": [{"name": "a", "ports": [{"hostPort": 80}]},
                                  {"name": "a", "ports": [{"hostPort": 80}]}]})",
       .reason = "hostPort",
       .detail = R"(containers "i", "a", "a" use hostPorts -1, 80)",
       .errors = {fmt::format("{} spec.initContainers[0].ports[0].hostPort -1", kF),
                  fmt::format("{} spec.containers[0].ports[0].hostPort 80", kF),
                  fmt::format("{} spec.containers[1].ports[0].hostPort 80", kF)}},
      {.name = "two containers on one port",
       .fn = hostPortsV1Dot0,
       .spec = R"({"containers": [{"name": "a", "ports": [{"hostPort": 80}]},
                                  {"name": "b", "ports": [{"hostPort": 80}]}]})",
       .reason = "hostPort",
       .detail = R"(containers "a", "b" use hostPort 80)",
       .errors = {fmt::format("{} spec.containers[0].ports[0].hostPort 80", kF),
                  fmt::format("{} spec.containers[1].ports[0].hostPort 80", kF)}},
  });
}

// In the first case an empty host counts as none, and exec, grpc and sleep handlers name no host
// that the check reads. In the last case b appears twice and a.example three times, yet each is
// listed once, and the names sort as a, b, z although the spec visits z first. The denied cases
// list no errors because this check reports none. One probe there sets both httpGet and tcpSocket,
// so both of its hosts must turn up.
TEST(HostProbesAndHostLifecycleTest, Cases) {
  ExpectCases({
      {.name = "empty hosts, exec and grpc pass",
       .fn = hostProbesAndHostLifecycleV1Dot34,
       .spec = R"({"containers": [{"name": "a",
           "livenessProbe": {"httpGet": {"port": 80, "host": ""}},
           "readinessProbe": {"exec": {"command": ["true"]}},
           "startupProbe": {"grpc": {"port": 9000}},
           "lifecycle": {"postStart": {"tcpSocket": {"port": 80}}, "preStop": {"sleep": {"seconds": 1}}}}]})",
       .allowed = true},
      {.name = "one host",
       .fn = hostProbesAndHostLifecycleV1Dot34,
       .spec =
           R"({"containers": [{"name": "app", "livenessProbe": {"httpGet": {"port": 80, "host": "h"}}}]})",
       .reason = "probe or lifecycle host",
       .detail = R"(container "app" uses probe or lifecycle host "h")"},
      {.name = "names and hosts sorted and distinct, no field errors",
       .fn = hostProbesAndHostLifecycleV1Dot34,
       .spec =
           R"({"initContainers": [{"name": "z", "startupProbe": {"tcpSocket": {"port": 1, "host": "127.0.0.1"}}}],
           "containers": [
             {"name": "b", "readinessProbe": {"httpGet": {"port": 1, "host": "a.example"},
                                              "tcpSocket": {"port": 1, "host": "localhost"}}},
             {"name": "b", "lifecycle": {"preStop": {"httpGet": {"port": 1, "host": "a.example"}}}}],
           "ephemeralContainers": [{"name": "a", "lifecycle": {"postStart": {"tcpSocket": {"port": 1, "host": "a.example"}}}}]})",
       .reason = "probe or lifecycle host",
       .detail =
           R"(containers "a", "b", "z" use probe or lifecycle hosts "127.0.0.1", "a.example", "localhost")"},
  });
}

}  // namespace
}  // namespace velmora::pod_security_admission::policy
