/*
 * Defines plain value structs for a pod, from leaf settings up to the whole object, and for each
 * struct a JSONFields overload that pairs its members with JSON keys. ParsePod and ParsePodSpec
 * fill the structs from text through those tables, and MarshalPod writes a Pod back through the
 * same ones. An optional member keeps an absent key apart from an explicit false, zero or empty
 * value, while plain bools, numbers, strings and vectors fold the two together. A new member needs
 * a table entry as well as a declaration; without the entry it keeps its default after a read.
 */
#pragma once

// The core v1 pod as the pod security checks read it: the fields that the checks look at, under
// the platform's JSON field names. Keys these records do not know are dropped when reading.

#include <cstdint>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "platform/apimachinery/meta.h"
#include "platform/base/result.h"
#include "platform/jsonform/holders.h"
#include "platform/jsonform/jsonform.h"

namespace velmora::pod_security_admission::api {

using platform::apimachinery::ObjectMeta;
using platform::apimachinery::TypeMeta;
using platform::jsonform::RawJSON;

// A missing list and an empty one both become an empty vector, so a reader cannot tell "drop": []
// from no "drop" key at all.
struct Capabilities {
  std::vector<std::string> add;
  std::vector<std::string> drop;
  // The defaulted comparison takes in each member, and vectors compare element by element, so the
  // same capabilities listed in another order are not equal.
  bool operator==(const Capabilities&) const = default;
};

// Plain strings, so a part that was not given reads as "": {"type": "container_t", "level": "s0"}
// leaves user and role empty.
struct SELinuxOptions {
  std::string user;
  std::string role;
  std::string type;
  std::string level;
  bool operator==(const SELinuxOptions&) const = default;
};

struct SeccompProfile {
  std::string type;
  // Optional, so a profile given as "" stays distinct from one that was not given.
  std::optional<std::string> localhost_profile;  // "localhostProfile"
  bool operator==(const SeccompProfile&) const = default;
};

// Has the same shape as SeccompProfile but is a separate type, so the compiler rejects one passed
// where the other is meant.
struct AppArmorProfile {
  std::string type;
  std::optional<std::string> localhost_profile;  // "localhostProfile"
  bool operator==(const AppArmorProfile&) const = default;
};

struct WindowsSecurityContextOptions {
  std::optional<std::string> gmsa_credential_spec_name;  // "gmsaCredentialSpecName"
  std::optional<std::string> gmsa_credential_spec;       // "gmsaCredentialSpec"
  std::optional<std::string> run_as_user_name;           // "runAsUserName"
  // Has three states: absent, false and true. Testing the optional itself asks only whether the
  // key was given, so {"hostProcess": false} passes such a test; compare with true to learn the
  // setting.
  std::optional<bool> host_process;                      // "hostProcess"
  bool operator==(const WindowsSecurityContextOptions&) const = default;
};

struct Sysctl {
  std::string name;
  // Text even for numeric settings: "1" is read, while a bare 1 has the wrong JSON type and fails
  // the read.
  std::string value;
  bool operator==(const Sysctl&) const = default;
};

struct PodOS {
  std::string name;
  bool operator==(const PodOS&) const = default;
};

// The settings of one container. Where PodSecurityContext has the same field, Kubernetes lets a
// value set here win over the pod's, so an absent optional means that the pod's value counts, not
// that the setting is zero or false.
struct SecurityContext {
  std::optional<Capabilities> capabilities;
  std::optional<bool> privileged;
  std::optional<SELinuxOptions> se_linux_options;                // "seLinuxOptions"
  std::optional<WindowsSecurityContextOptions> windows_options;  // "windowsOptions"
  // User 0 is root and a real setting, so it has to stay apart from an absent key; a plain int64_t
  // would turn "not given" into root.
  std::optional<int64_t> run_as_user;                            // "runAsUser"
  std::optional<int64_t> run_as_group;                           // "runAsGroup"
  std::optional<bool> run_as_non_root;                           // "runAsNonRoot"
  std::optional<bool> read_only_root_filesystem;                 // "readOnlyRootFilesystem"
  std::optional<bool> allow_privilege_escalation;                // "allowPrivilegeEscalation"
  // Held as text, so a value that no check knows is still read and left for the checks to judge.
  std::optional<std::string> proc_mount;                         // "procMount"
  std::optional<SeccompProfile> seccomp_profile;                 // "seccompProfile"
  std::optional<AppArmorProfile> app_armor_profile;              // "appArmorProfile"
  bool operator==(const SecurityContext&) const = default;
};

// The settings for the pod as a whole. Sysctls, fsGroup and supplementalGroups exist only here,
// while capabilities, privileged and procMount exist only per container, so a check on those must
// visit the containers.
struct PodSecurityContext {
  std::optional<SELinuxOptions> se_linux_options;                // "seLinuxOptions"
  std::optional<WindowsSecurityContextOptions> windows_options;  // "windowsOptions"
  std::optional<int64_t> run_as_user;                            // "runAsUser"
  std::optional<int64_t> run_as_group;                           // "runAsGroup"
  std::optional<bool> run_as_non_root;                           // "runAsNonRoot"
  std::vector<int64_t> supplemental_groups;                      // "supplementalGroups"
  std::optional<int64_t> fs_group;                               // "fsGroup"
  std::vector<Sysctl> sysctls;
  std::optional<SeccompProfile> seccomp_profile;     // "seccompProfile"
  std::optional<AppArmorProfile> app_armor_profile;  // "appArmorProfile"
  bool operator==(const PodSecurityContext&) const = default;
};

struct ContainerPort {
  std::string name;
  // An absent key and an explicit 0 read alike, so 0 has to be taken as "no host port asked for".
  int32_t host_port = 0;       // "hostPort"
  int32_t container_port = 0;  // "containerPort"
  std::string protocol;
  std::string host_ip;  // "hostIP"
  bool operator==(const ContainerPort&) const = default;
};

// The port of an HTTP or TCP action is a number or a name; it is kept as given.
struct HTTPGetAction {
  std::string path;
  // Holds the JSON text of the value with its quotes: "port": "http" gives six characters, quotes
  // included, while 81 gives two digits. Comparing it with an unquoted name would never match.
  RawJSON port;
  // Empty when not given, in which case Kubernetes connects to the pod's own address; code that
  // looks for foreign targets has to treat "" as no host named.
  std::string host;
  std::string scheme;
  bool operator==(const HTTPGetAction&) const = default;
};

struct TCPSocketAction {
  RawJSON port;
  std::string host;
  bool operator==(const TCPSocketAction&) const = default;
};

// A probe with its handler; the handlers the checks do not read (exec, grpc) and the timings are
// kept as given.
struct Probe {
  // Nothing in the record makes the four handlers exclusive. A text with both httpGet and
  // tcpSocket fills both members, so a reader has to look at each one and not stop at the first.
  std::optional<RawJSON> exec;
  std::optional<HTTPGetAction> http_get;      // "httpGet"
  std::optional<TCPSocketAction> tcp_socket;  // "tcpSocket"
  std::optional<RawJSON> grpc;
  // An absent key and 0 cannot be told apart in these five numbers.
  int32_t initial_delay_seconds = 0;                        // "initialDelaySeconds"
  int32_t timeout_seconds = 0;                              // "timeoutSeconds"
  int32_t period_seconds = 0;                               // "periodSeconds"
  int32_t success_threshold = 0;                            // "successThreshold"
  int32_t failure_threshold = 0;                            // "failureThreshold"
  // Optional, unlike the timings above, so an explicit 0 stays apart from no value.
  std::optional<int64_t> termination_grace_period_seconds;  // "terminationGracePeriodSeconds"
  bool operator==(const Probe&) const = default;
};

// Shares its HTTP and TCP action types with Probe, so code that inspects a target host can serve
// both.
struct LifecycleHandler {
  std::optional<RawJSON> exec;
  std::optional<HTTPGetAction> http_get;      // "httpGet"
  std::optional<TCPSocketAction> tcp_socket;  // "tcpSocket"
  std::optional<RawJSON> sleep;
  bool operator==(const LifecycleHandler&) const = default;
};

// Several optionals lie on the way to an action: the container's lifecycle, then post_start or
// pre_stop, then the handler's own member. Each has to be tested before it is dereferenced.
struct Lifecycle {
  std::optional<LifecycleHandler> post_start;  // "postStart"
  std::optional<LifecycleHandler> pre_stop;    // "preStop"
  std::optional<std::string> stop_signal;      // "stopSignal"
  bool operator==(const Lifecycle&) const = default;
};

// Serves init containers and ordinary containers directly and ephemeral ones through
// EphemeralContainer, so a field added here appears in all three lists of a PodSpec.
struct Container {
  std::string name;
  std::string image;
  std::vector<ContainerPort> ports;
  std::optional<Probe> liveness_probe;   // "livenessProbe"
  std::optional<Probe> readiness_probe;  // "readinessProbe"
  std::optional<Probe> startup_probe;    // "startupProbe"
  std::optional<Lifecycle> lifecycle;
  std::optional<SecurityContext> security_context;  // "securityContext"
  bool operator==(const Container&) const = default;
};

// An ephemeral container: the fields it shares with a container, plus its target.
struct EphemeralContainer {
  // A member and not a base class, so code that takes a Container must be handed this member, and
  // settings are reached as common.security_context.
  Container common;                   // inlined
  std::string target_container_name;  // "targetContainerName"
  bool operator==(const EphemeralContainer&) const = default;
};

struct HostPathVolumeSource {
  std::string path;
  std::optional<std::string> type;
  bool operator==(const HostPathVolumeSource&) const = default;
};

// Which source a volume uses. Apart from hostPath, whose path the checks report, only the
// presence of a source matters to the checks; each is kept as given.
struct VolumeSource {
  // Each source is optional by itself and nothing enforces that just one is set. A volume without
  // a source key leaves all of them empty and compares equal to VolumeSource{}.
  std::optional<HostPathVolumeSource> host_path;   // "hostPath"
  // Presence is what counts: "emptyDir": {} gives the optional a value although the object inside
  // is empty.
  std::optional<RawJSON> empty_dir;                // "emptyDir"
  std::optional<RawJSON> gce_persistent_disk;      // "gcePersistentDisk"
  std::optional<RawJSON> aws_elastic_block_store;  // "awsElasticBlockStore"
  std::optional<RawJSON> git_repo;                 // "gitRepo"
  std::optional<RawJSON> secret;
  std::optional<RawJSON> nfs;
  std::optional<RawJSON> iscsi;
  std::optional<RawJSON> glusterfs;
  std::optional<RawJSON> persistent_volume_claim;  // "persistentVolumeClaim"
  std::optional<RawJSON> rbd;
  std::optional<RawJSON> flex_volume;  // "flexVolume"
  std::optional<RawJSON> cinder;
  std::optional<RawJSON> cephfs;
  std::optional<RawJSON> flocker;
  std::optional<RawJSON> downward_api;  // "downwardAPI"
  std::optional<RawJSON> fc;
  std::optional<RawJSON> azure_file;      // "azureFile"
  std::optional<RawJSON> config_map;      // "configMap"
  std::optional<RawJSON> vsphere_volume;  // "vsphereVolume"
  std::optional<RawJSON> quobyte;
  std::optional<RawJSON> azure_disk;              // "azureDisk"
  std::optional<RawJSON> photon_persistent_disk;  // "photonPersistentDisk"
  std::optional<RawJSON> projected;
  std::optional<RawJSON> portworx_volume;  // "portworxVolume"
  std::optional<RawJSON> scale_io;         // "scaleIO"
  std::optional<RawJSON> storageos;
  std::optional<RawJSON> csi;
  std::optional<RawJSON> ephemeral;
  std::optional<RawJSON> image;
  bool operator==(const VolumeSource&) const = default;
};

struct Volume {
  std::string name;
  // A source key that has no member in VolumeSource is dropped like other unknown keys, and the
  // volume then reads as one without a source. A new volume type therefore needs both a member and
  // a table entry before checks can see it.
  VolumeSource source;  // inlined
  bool operator==(const Volume&) const = default;
};

// Containers sit in three separate lists, so a check meant for all of them has to walk
// init_containers, containers and ephemeral_containers, the last through its common member.
struct PodSpec {
  std::vector<Volume> volumes;
  std::vector<Container> init_containers;  // "initContainers"
  std::vector<Container> containers;
  std::vector<EphemeralContainer> ephemeral_containers;  // "ephemeralContainers"
  // For this and the next two members, an absent key and false read alike, so a plain truth test
  // is enough.
  bool host_network = false;                             // "hostNetwork"
  bool host_pid = false;                                 // "hostPID"
  bool host_ipc = false;                                 // "hostIPC"
  std::optional<PodSecurityContext> security_context;    // "securityContext"
  std::optional<PodOS> os;
  // Here absent and false differ: only an explicit false says that the pod runs in its own user
  // namespace. Compare with false, because !host_users is true for an absent key and false for an
  // explicit false.
  std::optional<bool> host_users;  // "hostUsers"
  bool operator==(const PodSpec&) const = default;
};

struct Pod {
  TypeMeta type_meta;  // inlined
  ObjectMeta metadata;
  PodSpec spec;
  bool operator==(const Pod&) const = default;
};

// Reads a pod, or a pod spec, from its JSON text; a value of the wrong JSON type fails the read
// with an error naming the field.
Result<Pod> ParsePod(std::string_view text);
// Takes the spec object itself, such as {"hostNetwork": true}. Given a whole pod instead, it would
// drop the settings under "spec" as an unknown key.
Result<PodSpec> ParsePodSpec(std::string_view text);
// The pod's JSON text, empty fields left out.
Result<std::string> MarshalPod(const Pod& pod);

// ---- JSON field tables

constexpr auto JSONFields(const Capabilities*) {
  using R = Capabilities;
  using platform::jsonform::Omit;
  // The pointer parameter has no name and is never read; its type alone selects the overload, so a
  // table can be had without an object. Each entry pairs a key with a pointer to member, which
  // also fixes the type to be read.
  return std::tuple{Omit("add", &R::add), Omit("drop", &R::drop)};
}

constexpr auto JSONFields(const SELinuxOptions*) {
  using R = SELinuxOptions;
  using platform::jsonform::Omit;
  return std::tuple{Omit("user", &R::user), Omit("role", &R::role), Omit("type", &R::type),
                    Omit("level", &R::level)};
}

// Always exempts "type" from the rule that leaves empty fields out, whereas localhostProfile is
// written only when it holds a value.
constexpr auto JSONFields(const SeccompProfile*) {
  using R = SeccompProfile;
  using platform::jsonform::Always, platform::jsonform::Omit;
  return std::tuple{Always("type", &R::type), Omit("localhostProfile", &R::localhost_profile)};
}

constexpr auto JSONFields(const AppArmorProfile*) {
  using R = AppArmorProfile;
  using platform::jsonform::Always, platform::jsonform::Omit;
  return std::tuple{Always("type", &R::type), Omit("localhostProfile", &R::localhost_profile)};
}

// An optional that holds false still counts as present for Omit. {"hostProcess": false} is written
// back, and without that the round-trip test would find the second pod unequal to the first.
constexpr auto JSONFields(const WindowsSecurityContextOptions*) {
  using R = WindowsSecurityContextOptions;
  using platform::jsonform::Omit;
  return std::tuple{Omit("gmsaCredentialSpecName", &R::gmsa_credential_spec_name),
                    Omit("gmsaCredentialSpec", &R::gmsa_credential_spec),
                    Omit("runAsUserName", &R::run_as_user_name),
                    Omit("hostProcess", &R::host_process)};
}

// Both keys use Always, so a sysctl with an empty value keeps its "value" key in the output.
constexpr auto JSONFields(const Sysctl*) {
  using R = Sysctl;
  using platform::jsonform::Always;
  return std::tuple{Always("name", &R::name), Always("value", &R::value)};
}

constexpr auto JSONFields(const PodOS*) {
  using platform::jsonform::Always;
  return std::tuple{Always("name", &PodOS::name)};
}

constexpr auto JSONFields(const SecurityContext*) {
  using R = SecurityContext;
  using platform::jsonform::Omit;
  return std::tuple{Omit("capabilities", &R::capabilities),
                    Omit("privileged", &R::privileged),
                    Omit("seLinuxOptions", &R::se_linux_options),
                    Omit("windowsOptions", &R::windows_options),
                    Omit("runAsUser", &R::run_as_user),
                    Omit("runAsGroup", &R::run_as_group),
                    Omit("runAsNonRoot", &R::run_as_non_root),
                    Omit("readOnlyRootFilesystem", &R::read_only_root_filesystem),
                    Omit("allowPrivilegeEscalation", &R::allow_privilege_escalation),
                    Omit("procMount", &R::proc_mount),
                    Omit("seccompProfile", &R::seccomp_profile),
                    Omit("appArmorProfile", &R::app_armor_profile)};
}

// The entries shared with SecurityContext are repeated here, not inlined, so a change to a shared
// key has to be made in both tables.
constexpr auto JSONFields(const PodSecurityContext*) {
  using R = PodSecurityContext;
  using platform::jsonform::Omit;
  return std::tuple{Omit("seLinuxOptions", &R::se_linux_options),
                    Omit("windowsOptions", &R::windows_options),
                    Omit("runAsUser", &R::run_as_user),
                    Omit("runAsGroup", &R::run_as_group),
                    Omit("runAsNonRoot", &R::run_as_non_root),
                    Omit("supplementalGroups", &R::supplemental_groups),
                    Omit("fsGroup", &R::fs_group),
                    Omit("sysctls", &R::sysctls),
                    Omit("seccompProfile", &R::seccomp_profile),
                    Omit("appArmorProfile", &R::app_armor_profile)};
}

// Keys are spelled by hand and not derived from member names: host_ip pairs with "hostIP", not
// "hostIp".
constexpr auto JSONFields(const ContainerPort*) {
  using R = ContainerPort;
  using platform::jsonform::Always, platform::jsonform::Omit;
  return std::tuple{Omit("name", &R::name), Omit("hostPort", &R::host_port),
                    Always("containerPort", &R::container_port), Omit("protocol", &R::protocol),
                    Omit("hostIP", &R::host_ip)};
}

constexpr auto JSONFields(const HTTPGetAction*) {
  using R = HTTPGetAction;
  using platform::jsonform::Always, platform::jsonform::Omit;
  return std::tuple{Omit("path", &R::path), Always("port", &R::port), Omit("host", &R::host),
                    Omit("scheme", &R::scheme)};
}

// The port goes through as raw JSON in both directions, so a number is not turned into a string or
// the reverse.
constexpr auto JSONFields(const TCPSocketAction*) {
  using R = TCPSocketAction;
  using platform::jsonform::Always, platform::jsonform::Omit;
  return std::tuple{Always("port", &R::port), Omit("host", &R::host)};
}

constexpr auto JSONFields(const Probe*) {
  using R = Probe;
  using platform::jsonform::Omit;
  return std::tuple{Omit("exec", &R::exec),
                    Omit("httpGet", &R::http_get),
                    Omit("tcpSocket", &R::tcp_socket),
                    Omit("grpc", &R::grpc),
                    Omit("initialDelaySeconds", &R::initial_delay_seconds),
                    Omit("timeoutSeconds", &R::timeout_seconds),
                    Omit("periodSeconds", &R::period_seconds),
                    Omit("successThreshold", &R::success_threshold),
                    Omit("failureThreshold", &R::failure_threshold),
                    Omit("terminationGracePeriodSeconds", &R::termination_grace_period_seconds)};
}

constexpr auto JSONFields(const LifecycleHandler*) {
  using R = LifecycleHandler;
  using platform::jsonform::Omit;
  return std::tuple{Omit("exec", &R::exec), Omit("httpGet", &R::http_get),
                    Omit("tcpSocket", &R::tcp_socket), Omit("sleep", &R::sleep)};
}

constexpr auto JSONFields(const Lifecycle*) {
  using R = Lifecycle;
  using platform::jsonform::Omit;
  return std::tuple{Omit("postStart", &R::post_start), Omit("preStop", &R::pre_stop),
                    Omit("stopSignal", &R::stop_signal)};
}

constexpr auto JSONFields(const Container*) {
  using R = Container;
  using platform::jsonform::Always, platform::jsonform::Omit;
  return std::tuple{Always("name", &R::name),
                    Omit("image", &R::image),
                    Omit("ports", &R::ports),
                    Omit("livenessProbe", &R::liveness_probe),
                    Omit("readinessProbe", &R::readiness_probe),
                    Omit("startupProbe", &R::startup_probe),
                    Omit("lifecycle", &R::lifecycle),
                    Omit("securityContext", &R::security_context)};
}

// Inline spreads the container's keys over the same JSON object, so "name" and
// "targetContainerName" sit side by side and no "common" key exists.
constexpr auto JSONFields(const EphemeralContainer*) {
  using R = EphemeralContainer;
  using platform::jsonform::Inline, platform::jsonform::Omit;
  return std::tuple{Inline(&R::common), Omit("targetContainerName", &R::target_container_name)};
}

constexpr auto JSONFields(const HostPathVolumeSource*) {
  using R = HostPathVolumeSource;
  using platform::jsonform::Always, platform::jsonform::Omit;
  return std::tuple{Always("path", &R::path), Omit("type", &R::type)};
}

// Apart from hostPath, the members share one type, so a key paired with the wrong member would
// still compile and make a volume show up as another kind. Check each pair by eye when editing.
constexpr auto JSONFields(const VolumeSource*) {
  using R = VolumeSource;
  using platform::jsonform::Omit;
  return std::tuple{Omit("hostPath", &R::host_path),
                    Omit("emptyDir", &R::empty_dir),
                    Omit("gcePersistentDisk", &R::gce_persistent_disk),
                    Omit("awsElasticBlockStore", &R::aws_elastic_block_store),
                    Omit("gitRepo", &R::git_repo),
                    Omit("secret", &R::secret),
                    Omit("nfs", &R::nfs),
                    Omit("iscsi", &R::iscsi),
                    Omit("glusterfs", &R::glusterfs),
                    Omit("persistentVolumeClaim", &R::persistent_volume_claim),
                    Omit("rbd", &R::rbd),
                    Omit("flexVolume", &R::flex_volume),
                    Omit("cinder", &R::cinder),
                    Omit("cephfs", &R::cephfs),
                    Omit("flocker", &R::flocker),
                    Omit("downwardAPI", &R::downward_api),
                    Omit("fc", &R::fc),
                    Omit("azureFile", &R::azure_file),
                    Omit("configMap", &R::config_map),
                    Omit("vsphereVolume", &R::vsphere_volume),
                    Omit("quobyte", &R::quobyte),
                    Omit("azureDisk", &R::azure_disk),
                    Omit("photonPersistentDisk", &R::photon_persistent_disk),
                    Omit("projected", &R::projected),
                    Omit("portworxVolume", &R::portworx_volume),
                    Omit("scaleIO", &R::scale_io),
                    Omit("storageos", &R::storageos),
                    Omit("csi", &R::csi),
                    Omit("ephemeral", &R::ephemeral),
                    Omit("image", &R::image)};
}

// The source's keys share one object with "name", so no source may use that key. {"name": "data",
// "emptyDir": {}} fills name and source.empty_dir.
constexpr auto JSONFields(const Volume*) {
  using R = Volume;
  using platform::jsonform::Always, platform::jsonform::Inline;
  return std::tuple{Always("name", &R::name), Inline(&R::source)};
}

// "containers" is the one list here with Always, so it is written even when it is empty, unlike
// the init and ephemeral lists.
constexpr auto JSONFields(const PodSpec*) {
  using R = PodSpec;
  using platform::jsonform::Always, platform::jsonform::Omit;
  return std::tuple{Omit("volumes", &R::volumes),
                    Omit("initContainers", &R::init_containers),
                    Always("containers", &R::containers),
                    Omit("ephemeralContainers", &R::ephemeral_containers),
                    Omit("hostNetwork", &R::host_network),
                    Omit("hostPID", &R::host_pid),
                    Omit("hostIPC", &R::host_ipc),
                    Omit("securityContext", &R::security_context),
                    Omit("os", &R::os),
                    Omit("hostUsers", &R::host_users)};
}

// Inlining type_meta puts "apiVersion" and "kind" at the top level, next to "metadata" and "spec".
constexpr auto JSONFields(const Pod*) {
  using R = Pod;
  using platform::jsonform::Always, platform::jsonform::Inline;
  return std::tuple{Inline(&R::type_meta), Always("metadata", &R::metadata),
                    Always("spec", &R::spec)};
}

}  // namespace velmora::pod_security_admission::api
