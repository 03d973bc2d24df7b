// Checks of what a pod takes from its node through volumes, sysctls and AppArmor profiles.
#include <fmt/core.h>

#include <algorithm>
#include <array>
#include <set>

#include "jmespath/format.h"
#include "pod-security-admission/policy/checks.h"
#include "pod-security-admission/policy/util.h"
#include "pod-security-admission/policy/violations.h"

namespace velmora::pod_security_admission::policy {
namespace {

using api::VolumeSource;

struct SourceKind {
  std::string_view name;
  // Tells whether the volume sets this source; a plain function pointer, so that the table can be
  // constexpr.
  bool (*present)(const VolumeSource&);
};

// The member is a template argument, so each source gets a function of its own whose address fits
// SourceKind::present.
template <auto Member>
bool has(const VolumeSource& source) {
  return (source.*Member).has_value();
}

template <auto... Members>
bool hasAny(const VolumeSource& source) {
  return ((source.*Members).has_value() || ...);
}

// A volume that sets any of these passes "restrictedVolumes".
bool allowedSource(const VolumeSource& source) {
  return hasAny<&VolumeSource::config_map, &VolumeSource::csi, &VolumeSource::downward_api,
                &VolumeSource::empty_dir, &VolumeSource::ephemeral, &VolumeSource::image,
                &VolumeSource::persistent_volume_claim, &VolumeSource::projected,
                &VolumeSource::secret>(source);
}

// In the order they are tested; the first one set names the volume's type.
constexpr std::array<SourceKind, 21> kRestrictedVolumeSources = {{
    {"hostPath", has<&VolumeSource::host_path>},
    {"gcePersistentDisk", has<&VolumeSource::gce_persistent_disk>},
    {"awsElasticBlockStore", has<&VolumeSource::aws_elastic_block_store>},
    {"gitRepo", has<&VolumeSource::git_repo>},
    {"nfs", has<&VolumeSource::nfs>},
    {"iscsi", has<&VolumeSource::iscsi>},
    {"glusterfs", has<&VolumeSource::glusterfs>},
    {"rbd", has<&VolumeSource::rbd>},
    {"flexVolume", has<&VolumeSource::flex_volume>},
    {"cinder", has<&VolumeSource::cinder>},
    {"cephfs", has<&VolumeSource::cephfs>},
    {"flocker", has<&VolumeSource::flocker>},
    {"fc", has<&VolumeSource::fc>},
    {"azureFile", has<&VolumeSource::azure_file>},
    {"vsphereVolume", has<&VolumeSource::vsphere_volume>},
    {"quobyte", has<&VolumeSource::quobyte>},
    {"azureDisk", has<&VolumeSource::azure_disk>},
    {"photonPersistentDisk", has<&VolumeSource::photon_persistent_disk>},
    {"portworxVolume", has<&VolumeSource::portworx_volume>},
    {"scaleIO", has<&VolumeSource::scale_io>},
    {"storageos", has<&VolumeSource::storageos>},
}};

// The allowed sysctls of each version, each the union of the one before and its additions.
using SysctlSet = std::vector<std::string_view>;

// Members are initialized in declaration order, and each set is built from the one above it, so
// they must not be reordered. The sizes grow 5, 5+1=6, 6+4=10, 10+2=12. The views point at string
// literals, which live as long as the program.
struct AllowedSysctls {
  SysctlSet v1Dot0 = {"kernel.shm_rmid_forced", "net.ipv4.ip_local_port_range",
                      "net.ipv4.tcp_syncookies", "net.ipv4.ping_group_range",
                      "net.ipv4.ip_unprivileged_port_start"};
  SysctlSet v1Dot27 = with(v1Dot0, {"net.ipv4.ip_local_reserved_ports"});
  SysctlSet v1Dot29 =
      with(v1Dot27, {"net.ipv4.tcp_keepalive_time", "net.ipv4.tcp_fin_timeout",
                     "net.ipv4.tcp_keepalive_intvl", "net.ipv4.tcp_keepalive_probes"});
  SysctlSet v1Dot32 = with(v1Dot29, {"net.ipv4.tcp_rmem", "net.ipv4.tcp_wmem"});

  // Takes base by value, so the additions go into a copy and the earlier version's set stays as it
  // was.
  static SysctlSet with(SysctlSet base, std::initializer_list<std::string_view> more) {
    base.insert(base.end(), more.begin(), more.end());
    return base;
  }
};

const AllowedSysctls& allowedSysctls() {
  static const AllowedSysctls sets;
  return sets;
}
// Forces the sets to be built at program start, so that the first sysctl check does not pay for
// it.
[[maybe_unused]] const AllowedSysctls& sysctlsBuiltAtStart = allowedSysctls();

// Shared by the four versions, which differ only in the allowed set. Names must match exactly, and
// a pod without a security context or without sysctls passes. A first pass only looks for an
// offender; texts and paths are built in a second pass, for a denial.
CheckResult sysctls(const ObjectMeta*, const PodSpec& spec, const SysctlSet& allowed,
                    const options& opts) {
  if (!spec.security_context) {
    return allowedResult();
  }
  const auto& entries = spec.security_context->sysctls;
  auto isAllowed = [&](std::string_view name) {
    return std::find(allowed.begin(), allowed.end(), name) != allowed.end();
  };
  if (std::all_of(entries.begin(), entries.end(),
                  [&](const api::Sysctl& entry) { return isAllowed(entry.name); })) {
    return allowedResult();
  }
  auto bad = NewViolations<std::string>(opts.withFieldErrors);
  // Runs over all entries so that i is the position in the pod's own list: a refused second entry
  // is reported at spec.securityContext.sysctls[1].name. A name listed twice is reported twice.
  for (size_t i = 0; i < entries.size(); ++i) {
    const std::string& name = entries[i].name;
    if (isAllowed(name)) {
      continue;
    }
    // Kept in a local because asMaybe points into it. Without field errors it is empty,
    // forbidden() then gives no error, and Add still records the name.
    const auto path = pathIf(opts, [&] { return paths().sysctls.Index(i).Child("name"); });
    bad.Add(name, withBadValue(forbidden(asMaybe(path)), name));
  }
  if (bad.Empty()) {
    return allowedResult();
  }
  return deniedResult("forbidden sysctls", join(bad.Data(), ", "), bad.Errs());
}

// A text, so that the annotation map can be searched without building one per call.
const std::string kAppArmorAnnotationPrefix = "container.apparmor.security.beta.kubernetes.io/";

bool allowedProfileType(std::string_view type) {
  return sameText(type, "RuntimeDefault") || sameText(type, "Localhost");
}

// An empty value passes, "runtime/default" must match in full, and "localhost/" needs only to be
// the start. "unconfined" is refused.
bool allowedAnnotationValue(std::string_view value) {
  return value.empty() || value == "runtime/default" || value.starts_with("localhost/");
}

// A missing profile is accepted, but one that is present with an empty type is refused.
bool forbiddenProfile(const std::optional<api::AppArmorProfile>& profile) {
  return profile && !allowedProfileType(profile->type);
}

// Used by both the quick test and the collecting pass of appArmorProfileV1Dot0, so the two agree
// on what offends.
constexpr auto setsForbiddenProfile = [](const Container& c) {
  return c.security_context && forbiddenProfile(c.security_context->app_armor_profile);
};

// Calls visit(key, value) for each AppArmor annotation, in key order; stops at the first call
// that returns true and says so.
template <class Visit>
bool eachAppArmorAnnotation(const ObjectMeta* meta, Visit&& visit) {
  if (meta == nullptr) {
    return false;
  }
  const std::string& prefix = kAppArmorAnnotationPrefix;
  // Keys with the same prefix lie next to each other in a sorted map: lower_bound finds the first,
  // and the walk ends at the first key without the prefix.
  for (auto it = meta->annotations.lower_bound(prefix);
       it != meta->annotations.end() && it->first.starts_with(prefix); ++it) {
    if (visit(it->first, it->second)) {
      return true;
    }
  }
  return false;
}

}  // namespace

// Two offenders named "a" and "b" give the detail: volumes "a", "b". Each error sits at the
// volume's index in the full list, such as spec.volumes[2].hostPath, with the host path as its bad
// value.
CheckResult hostPathVolumesV1Dot0(const ObjectMeta*, const PodSpec& spec, const options& opts) {
  if (std::none_of(spec.volumes.begin(), spec.volumes.end(),
                   [](const api::Volume& volume) { return volume.source.host_path.has_value(); })) {
    return allowedResult();
  }
  auto bad = NewViolations<std::string>(opts.withFieldErrors);
  for (size_t i = 0; i < spec.volumes.size(); ++i) {
    const api::Volume& volume = spec.volumes[i];
    if (!volume.source.host_path) {
      continue;
    }
    const auto path = pathIf(opts, [&] { return paths().volumes.Index(i).Child("hostPath"); });
    bad.Add(volume.name, withBadValue(forbidden(asMaybe(path)), volume.source.host_path->path));
  }
  if (bad.Empty()) {
    return allowedResult();
  }
  return deniedResult(
      "hostPath volumes",
      fmt::format("{} {}", pluralize("volume", "volumes", bad.Len()), quoted(bad.Data())),
      bad.Errs());
}

// Volumes are listed one by one, but their types are merged: "a" and "b" both using nfs give:
// volumes "a", "b" use restricted volume type "nfs". The two counts, 2 and 1, therefore choose
// their plurals separately.
CheckResult restrictedVolumesV1Dot0(const ObjectMeta*, const PodSpec& spec, const options& opts) {
  if (std::all_of(spec.volumes.begin(), spec.volumes.end(),
                  [](const api::Volume& volume) { return allowedSource(volume.source); })) {
    return allowedResult();
  }
  auto bad = NewViolations<std::string>(opts.withFieldErrors);
  // Drops repeated types and puts them in alphabetical order, whatever the order of the volumes.
  // The views refer to literals, so they outlive the loop.
  std::set<std::string_view> types;
  for (size_t i = 0; i < spec.volumes.size(); ++i) {
    const api::Volume& volume = spec.volumes[i];
    if (allowedSource(volume.source)) {
      continue;
    }
    // Stays "unknown" for a volume with no listed source set, and that word then also ends the
    // error's path, as in spec.volumes[0].unknown.
    std::string_view type = "unknown";
    for (const SourceKind& kind : kRestrictedVolumeSources) {
      if (kind.present(volume.source)) {
        type = kind.name;
        // The first match wins: with both hostPath and nfs set, the type is hostPath.
        break;
      }
    }
    types.insert(type);
    const auto path = pathIf(opts, [&] { return paths().volumes.Index(i).Child(type); });
    bad.Add(volume.name, forbidden(asMaybe(path)));
  }
  if (bad.Empty()) {
    return allowedResult();
  }
  return deniedResult(
      "restricted volume types",
      fmt::format("{} {} {} {} {}", pluralize("volume", "volumes", bad.Len()), quoted(bad.Data()),
                  pluralize("uses", "use", bad.Len()),
                  pluralize("restricted volume type", "restricted volume types", types.size()),
                  quoted(types)),
      bad.Errs());
}

// withOptions takes the check function as a template argument, so each version needs a function of
// its own to pick its set; meta is passed on but not used.
CheckResult sysctlsV1Dot0(const ObjectMeta* meta, const PodSpec& spec, const options& opts) {
  return sysctls(meta, spec, allowedSysctls().v1Dot0, opts);
}
CheckResult sysctlsV1Dot27(const ObjectMeta* meta, const PodSpec& spec, const options& opts) {
  return sysctls(meta, spec, allowedSysctls().v1Dot27, opts);
}
CheckResult sysctlsV1Dot29(const ObjectMeta* meta, const PodSpec& spec, const options& opts) {
  return sysctls(meta, spec, allowedSysctls().v1Dot29, opts);
}
CheckResult sysctlsV1Dot32(const ObjectMeta* meta, const PodSpec& spec, const options& opts) {
  return sysctls(meta, spec, allowedSysctls().v1Dot32, opts);
}

// Gathers offenders from the pod, its containers and its annotations, in that order, which is also
// the order of the errors and of the setters in the detail. The pod and container "a" both set to
// Unconfined give: pod and container "a" must not set AppArmor profile type to "Unconfined".
CheckResult appArmorProfileV1Dot0(const ObjectMeta* meta, const PodSpec& spec,
                                  const options& opts) {
  const auto& podContext = spec.security_context;
  if (!(podContext && forbiddenProfile(podContext->app_armor_profile)) &&
      !anyContainer(spec, setsForbiddenProfile) &&
      !eachAppArmorAnnotation(meta, [](const std::string&, const std::string& value) {
        // Returning true ends the walk at the first refused value, since one is enough to leave
        // the quick path.
        return !allowedAnnotationValue(value);
      })) {
    return allowedResult();
  }
  auto setters = NewViolations<std::string>(opts.withFieldErrors);
  // Keeps each refused type once and sorted, however many containers set it.
  std::set<std::string> types;

  if (podContext && forbiddenProfile(podContext->app_armor_profile)) {
    const std::string& type = podContext->app_armor_profile->type;
    setters.Add("pod", withBadValue(forbidden(prebuilt(opts, paths().appArmorProfileType)), type));
    types.insert(type);
  }

  // Collected apart from setters so that all containers become one entry, such as: containers "a",
  // "b".
  auto containers = NewViolations<std::string>(opts.withFieldErrors);
  visitContainers(spec, opts, [&](const Container& c, const ContainerPath& path) {
    if (!setsForbiddenProfile(c)) {
      return;
    }
    const std::string& type = c.security_context->app_armor_profile->type;
    // The optional path that child() returns is a temporary and lives until the end of this
    // statement, so forbidden() must use it within the same expression.
    containers.Add(
        c.name,
        withBadValue(forbidden(asMaybe(child(path, "securityContext", "appArmorProfile", "type"))),
                     type));
    types.insert(type);
  });
  addContainerSetter(setters, containers);

  // The annotations are walked in key order, so their errors come in a fixed order.
  auto annotations = NewViolations<std::string>(opts.withFieldErrors);
  eachAppArmorAnnotation(meta, [&](const std::string& key, const std::string& value) {
    if (!allowedAnnotationValue(value)) {
      const auto path = pathIf(opts, [&] { return paths().annotations.Key(key); });
      // The text shown to the user holds the key and the quoted value; the error gets the bare
      // value.
      annotations.Add(fmt::format("{}={}", key, jmespath::QuoteString(value)),
                      withBadValue(forbidden(asMaybe(path)), value));
    }
    // False keeps the walk going, so that all refused annotations are collected, not just the
    // first.
    return false;
  });

  std::vector<std::string> values(types.begin(), types.end());
  if (!annotations.Empty()) {
    std::vector<std::string> texts = annotations.Data();
    // Key order is not text order: key "x" comes before "x-y", but "x-y=" sorts before "x="
    // because '-' is less than '='. Only this copy is sorted; the errors stay in key order.
    std::sort(texts.begin(), texts.end());
    values.insert(values.end(), texts.begin(), texts.end());
    // The setter is just the word "annotation" or "annotations"; which ones they are is told by
    // the texts added to values, after the profile types.
    setters.Add(std::string(pluralize("annotation", "annotations", annotations.Len())),
                annotations.TakeErrs());
  }
  if (setters.Empty()) {
    return allowedResult();
  }
  // The plural depends on the number of distinct values, not of setters: three containers with the
  // same refused type still give "forbidden AppArmor profile".
  return deniedResult(
      values.size() == 1 ? "forbidden AppArmor profile" : "forbidden AppArmor profiles",
      fmt::format("{} must not set AppArmor profile type to {}", fmt::join(setters.Data(), " and "),
                  quoted(values)),
      setters.Errs());
}

Check CheckHostPathVolumes() {
  return Check{"hostPathVolumes",
               Level(api::kLevelBaseline),
               {{MajorMinorVersion(1, 0), withOptions<hostPathVolumesV1Dot0>, {}}}};
}

// Names hostPathVolumes because the two overlap: a volume that sets only hostPath is refused by
// this check too, with type hostPath.
Check CheckRestrictedVolumes() {
  return Check{
      "restrictedVolumes",
      Level(api::kLevelRestricted),
      {{MajorMinorVersion(1, 0), withOptions<restrictedVolumesV1Dot0>, {"hostPathVolumes"}}}};
}

// A later entry accepts all that an earlier one does: net.ipv4.tcp_rmem is refused by the first
// three functions and accepted by the one for 1.32.
Check CheckSysctls() {
  return Check{"sysctls",
               Level(api::kLevelBaseline),
               {{MajorMinorVersion(1, 0), withOptions<sysctlsV1Dot0>, {}},
                {MajorMinorVersion(1, 27), withOptions<sysctlsV1Dot27>, {}},
                {MajorMinorVersion(1, 29), withOptions<sysctlsV1Dot29>, {}},
                {MajorMinorVersion(1, 32), withOptions<sysctlsV1Dot32>, {}}}};
}

Check CheckAppArmorProfile() {
  return Check{"appArmorProfile",
               Level(api::kLevelBaseline),
               {{MajorMinorVersion(1, 0), withOptions<appArmorProfileV1Dot0>, {}}}};
}

}  // namespace velmora::pod_security_admission::policy
