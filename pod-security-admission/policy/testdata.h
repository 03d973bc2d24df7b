/*
 * Supplies whole pods as JSON text, metadata and spec in one document: one fixed and one built to
 * a requested size. The builder appends sysctls, containers and volumes in turn, and each
 * section's closing bracket is written together with the opening of the next, so the pieces cannot
 * be reordered on their own.
 */
#pragma once

// Pods shared by the tests and the benchmark.

#include <fmt/core.h>

#include <string>

namespace velmora::pod_security_admission::policy::testdata {

// A typical pod that meets the restricted level: one init and two regular containers with
// probes, three volumes, a few annotations.
inline constexpr const char* kTypicalPod = R"({
  "apiVersion": "v1", "kind": "Pod",
  "metadata": {"name": "web-7d9f", "namespace": "shop",
    "labels": {"app": "web", "pod-template-hash": "7d9f"},
    "annotations": {"kubectl.kubernetes.io/default-container": "web",
                    "prometheus.io/scrape": "true", "prometheus.io/port": "9090"}},
  "spec": {
    "securityContext": {"runAsNonRoot": true, "runAsUser": 1000, "fsGroup": 2000,
                        "seccompProfile": {"type": "RuntimeDefault"}},
    "initContainers": [{"name": "migrate", "image": "registry.example/web-migrate:1.4",
      "securityContext": {"allowPrivilegeEscalation": false,
                          "capabilities": {"drop": ["ALL"]}}}],
    "containers": [
      {"name": "web", "image": "registry.example/web:1.4",
       "ports": [{"containerPort": 8080, "name": "http"}],
       "livenessProbe": {"httpGet": {"path": "/healthz", "port": 8080}, "periodSeconds": 10},
       "readinessProbe": {"httpGet": {"path": "/ready", "port": "http"}},
       "lifecycle": {"preStop": {"exec": {"command": ["sleep", "5"]}}},
       "securityContext": {"allowPrivilegeEscalation": false, "readOnlyRootFilesystem": true,
                           "capabilities": {"drop": ["ALL"], "add": ["NET_BIND_SERVICE"]}}},
      {"name": "metrics", "image": "registry.example/exporter:0.9",
       "ports": [{"containerPort": 9090}],
       "readinessProbe": {"tcpSocket": {"port": 9090}},
       "securityContext": {"allowPrivilegeEscalation": false, "runAsUser": 1001,
                           "capabilities": {"drop": ["ALL"]}}}],
    "volumes": [{"name": "config", "configMap": {"name": "web-config"}},
                {"name": "tls", "secret": {"secretName": "web-tls"}},
                {"name": "cache", "emptyDir": {"sizeLimit": "1Gi"}}]
  }
})";

// A large pod that still meets the restricted level: the given numbers of containers and volumes
// and of allowed sysctls.
inline std::string LargePod(int containers, int volumes, int sysctls) {
  // Stops inside the open sysctls array. A count of zero or less leaves an array empty, which is
  // still valid JSON.
  std::string spec = R"({"metadata": {"name": "large"}, "spec": {"securityContext":
    {"runAsNonRoot": true, "seccompProfile": {"type": "RuntimeDefault"}, "sysctls": [)";
  for (int i = 0; i < sysctls; ++i) {
    // Doubled braces come out of fmt as single ones. The comma goes before each element but the
    // first, so none trails: i = 0 gives "1024 2000" and i = 1 gives a comma and "1024 2001".
    spec += fmt::format(R"({}{{"name": "net.ipv4.ip_local_port_range", "value": "1024 {}"}})",
                        i == 0 ? "" : ",", 2000 + i);
  }
  // Closes the sysctls array and the pod's securityContext before the containers begin.
  spec += R"(]}, "containers": [)";
  for (int i = 0; i < containers; ++i) {
    // Privilege escalation and capabilities have no pod-level field, so every container must carry
    // them to meet the restricted level. For i = 2 this yields c2, img:2 and port 8002; ports stay
    // within 65535 up to 57536 containers.
    spec += fmt::format(
        R"({}{{"name": "c{}", "image": "img:{}", "ports": [{{"containerPort": {}}}],
        "livenessProbe": {{"httpGet": {{"path": "/", "port": 80}}}},
        "securityContext": {{"allowPrivilegeEscalation": false,
                            "capabilities": {{"drop": ["ALL"]}}}}}})",
        i == 0 ? "" : ",", i, i, 8000 + i);
  }
  spec += R"(], "volumes": [)";
  for (int i = 0; i < volumes; ++i) {
    spec += fmt::format(R"({}{{"name": "v{}", "configMap": {{"name": "cm{}"}}}})",
                        i == 0 ? "" : ",", i, i);
  }
  // Ends the volumes array, the spec and the pod. This text does not pass through fmt, so its
  // braces are single.
  spec += "]}}";
  return spec;
}

}  // namespace velmora::pod_security_admission::policy::testdata
