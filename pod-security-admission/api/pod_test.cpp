/*
 * Tests the level names and the JSON reading and writing of pod records. One sample pod, kPod,
 * feeds both the field-by-field test and the round-trip test, so a change to it affects both. The
 * error cases use short pod specs of their own and look only for the field's name in the message.
 */
#include "pod-security-admission/api/pod.h"

#include <gtest/gtest.h>

#include "pod-security-admission/api/level.h"

namespace velmora::pod_security_admission::api {
namespace {

TEST(PodSecurityLevelTest, ValidIsExact) {
  for (const char* level : {"privileged", "baseline", "restricted"}) {
    EXPECT_TRUE(Valid(level)) << level;
  }
  // Each text is one small step from a valid name: other case, a space on either side, or nothing
  // at all.
  for (const char* level : {"Baseline", " baseline", "baseline ", "", "RESTRICTED"}) {
    EXPECT_FALSE(Valid(level)) << '"' << level << '"';
  }
}

// Mixes explicit false values, an empty object, a volume without a source and the unknown key
// "nodeName", so that presence, absence and dropping can each be tested.
constexpr const char* kPod = R"({
  "apiVersion": "v1", "kind": "Pod",
  "metadata": {"name": "p", "annotations": {"a": "b"}},
  "spec": {
    "hostNetwork": true, "hostUsers": false, "os": {"name": "linux"},
    "securityContext": {"runAsNonRoot": true, "runAsUser": 1000,
      "sysctls": [{"name": "kernel.shm_rmid_forced", "value": "1"}],
      "seccompProfile": {"type": "RuntimeDefault"},
      "windowsOptions": {"hostProcess": false}},
    "initContainers": [{"name": "init", "image": "busybox"}],
    "containers": [{"name": "app", "image": "nginx",
      "ports": [{"containerPort": 80, "hostPort": 8080, "protocol": "TCP"}],
      "livenessProbe": {"httpGet": {"port": "http", "host": "h"}, "periodSeconds": 5},
      "readinessProbe": {"tcpSocket": {"port": 81}},
      "lifecycle": {"preStop": {"exec": {"command": ["sh"]}}},
      "securityContext": {"allowPrivilegeEscalation": false, "procMount": "Default",
        "capabilities": {"drop": ["ALL"], "add": ["NET_BIND_SERVICE"]},
        "seLinuxOptions": {"type": "container_t", "level": "s0"},
        "appArmorProfile": {"type": "Localhost", "localhostProfile": "p"}}}],
    "ephemeralContainers": [{"name": "debug", "targetContainerName": "app",
      "securityContext": {"privileged": true}}],
    "volumes": [{"name": "data", "emptyDir": {}}, {"name": "host", "hostPath": {"path": "/etc"}},
                {"name": "none"}],
    "nodeName": "dropped"
  }
})";

TEST(PodRecordTest, ReadsTheFieldsTheChecksLookAt) {
  Result<Pod> pod = ParsePod(kPod);
  ASSERT_TRUE(pod) << pod.error().message();
  EXPECT_EQ(pod->metadata.annotations.at("a"), "b");
  const PodSpec& spec = pod->spec;
  EXPECT_TRUE(spec.host_network);
  EXPECT_FALSE(spec.host_pid);
  // Compares the optional with false, which fails if the key was lost; EXPECT_FALSE on the
  // optional would instead pass for an absent key.
  EXPECT_EQ(spec.host_users, false);
  ASSERT_TRUE(spec.os);
  EXPECT_EQ(spec.os->name, "linux");
  ASSERT_TRUE(spec.security_context);
  EXPECT_EQ(spec.security_context->run_as_user, 1000);
  ASSERT_EQ(spec.security_context->sysctls.size(), 1u);
  EXPECT_EQ(spec.security_context->windows_options->host_process, false);

  ASSERT_EQ(spec.containers.size(), 1u);
  const Container& app = spec.containers[0];
  EXPECT_EQ(app.ports[0].host_port, 8080);
  EXPECT_EQ(app.liveness_probe->http_get->host, "h");
  // The expected text is "http" with its quotes, since the port keeps its JSON form.
  EXPECT_EQ(app.liveness_probe->http_get->port.text, R"("http")");
  EXPECT_TRUE(app.readiness_probe->tcp_socket);
  // These two lines test presence only: the preStop hook gives exec, so httpGet must stay unset.
  EXPECT_FALSE(app.lifecycle->pre_stop->http_get);
  EXPECT_TRUE(app.lifecycle->pre_stop->exec);
  const SecurityContext& sc = *app.security_context;
  EXPECT_EQ(sc.allow_privilege_escalation, false);
  EXPECT_EQ(sc.proc_mount, "Default");
  EXPECT_EQ(sc.capabilities->drop, std::vector<std::string>{"ALL"});
  EXPECT_EQ(sc.se_linux_options->type, "container_t");
  EXPECT_EQ(sc.app_armor_profile->type, "Localhost");

  ASSERT_EQ(spec.ephemeral_containers.size(), 1u);
  EXPECT_EQ(spec.ephemeral_containers[0].common.name, "debug");
  EXPECT_EQ(spec.ephemeral_containers[0].target_container_name, "app");
  EXPECT_EQ(spec.ephemeral_containers[0].common.security_context->privileged, true);

  ASSERT_EQ(spec.volumes.size(), 3u);
  EXPECT_TRUE(spec.volumes[0].source.empty_dir);
  EXPECT_EQ(spec.volumes[1].source.host_path->path, "/etc");
  // A volume with only a name still gets an entry, and its source equals a default one.
  EXPECT_EQ(spec.volumes[2].source, VolumeSource{});
}

TEST(PodRecordTest, RoundTripKeepsWhatWasRead) {
  Result<Pod> pod = ParsePod(kPod);
  ASSERT_TRUE(pod);
  Result<std::string> text = MarshalPod(*pod);
  ASSERT_TRUE(text);
  Result<Pod> again = ParsePod(*text);
  ASSERT_TRUE(again) << again.error().message();
  // Compares records and not texts, because the output cannot match kPod: "nodeName" is gone after
  // the first read.
  EXPECT_EQ(*again, *pod);
}

TEST(PodRecordTest, WrongTypesNameTheField) {
  struct Case {
    const char* text;
    const char* field;
  };
  // The last case is 2 to the power 32, one more than 32 bits can hold. Cut down to int32_t it
  // would become 0, which reads as no host port, so it has to fail instead.
  for (const Case& c : {
           Case{R"({"containers": [{"name": "a", "ports": [{"hostPort": "80"}]}]})", "hostPort"},
           Case{R"({"hostNetwork": "yes"})", "hostNetwork"},
           Case{R"({"securityContext": {"sysctls": {}}})", "sysctls"},
           Case{R"({"containers": [{"name": "a", "ports": [{"hostPort": 4294967296}]}]})",
                "hostPort"},
       }) {
    Result<PodSpec> spec = ParsePodSpec(c.text);
    ASSERT_FALSE(spec) << c.text;
    EXPECT_NE(spec.error().message().find(c.field), std::string::npos) << spec.error().message();
  }
}

}  // namespace
}  // namespace velmora::pod_security_admission::api
