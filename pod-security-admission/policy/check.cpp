/*
 * Builds the catalogue of checks once, sorts each constructor into a versioned or an unversioned
 * list, and hands out references to those lists.
 */
#include "pod-security-admission/policy/check.h"

#include "pod-security-admission/policy/checks.h"

namespace velmora::pod_security_admission::policy {

options WithFieldErrors(options opts) {
  opts.withFieldErrors = true;
  return opts;
}

void addCheck(CheckRegistry& registry, CheckConstructor constructor) {
  const Check check = constructor();
  // Only a lone variant whose minimum equals the all-zero Version{} is unversioned; a lone variant
  // from 1.0 has major 1 and is filed as versioned.
  if (check.versions.size() == 1 && check.versions[0].minimum_version == Version{}) {
    registry.unversioned.push_back(constructor);
  } else {
    registry.versioned.push_back(constructor);
  }
}

namespace {

const CheckRegistry& catalogue() {
  // A function-local static is initialised once, on first use, so a caller running during another
  // file's static initialisation still gets filled lists.
  static const CheckRegistry registry = [] {
    CheckRegistry r;
    for (CheckConstructor constructor : {
             CheckAllowPrivilegeEscalation,
             CheckAppArmorProfile,
             CheckCapabilitiesBaseline,
             CheckCapabilitiesRestricted,
             CheckHostNamespaces,
             CheckHostPathVolumes,
             CheckHostPorts,
             CheckHostProbesAndHostLifecycle,
             CheckPrivileged,
             CheckProcMount,
             CheckRestrictedVolumes,
             CheckRunAsNonRoot,
             CheckRunAsUser,
             CheckSELinuxOptions,
             CheckSeccompBaseline,
             CheckSeccompProfileRestricted,
             CheckSysctls,
             CheckWindowsHostProcess,
         }) {
      // Appending keeps the order above within each list.
      addCheck(r, constructor);
    }
    return r;
  }();
  return registry;
}

// Registration runs while the program starts.
[[maybe_unused]] const CheckRegistry& registeredAtStart = catalogue();

}  // namespace

const std::vector<CheckConstructor>& versionedChecks() { return catalogue().versioned; }
const std::vector<CheckConstructor>& unversionedChecks() { return catalogue().unversioned; }

}  // namespace velmora::pod_security_admission::policy
