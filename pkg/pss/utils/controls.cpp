/*
 * Holds the fixed table from control names to check identifiers and derives the reverse table from
 * it, so an identifier is written down in one place only. Both are function-local statics, built
 * on first use and handed out by const reference.
 */
#include "pkg/pss/utils/controls.h"

namespace velmora::pkg::pss::utils {

const ControlToCheckIDs& PSSControlsToCheckIDs() {
  static const ControlToCheckIDs table = [] {
    // The 15 is a starting bucket count, not a limit on entries.
    ControlToCheckIDs t(15);
    t["Capabilities"] = {"capabilities_baseline", "capabilities_restricted"};
    t["Seccomp"] = {"seccompProfile_baseline", "seccompProfile_restricted"};
    t["Privileged Containers"] = {"privileged"};
    t["Host Ports"] = {"hostPorts"};
    t["/proc Mount Type"] = {"procMount"};
    t["HostProcess"] = {"windowsHostProcess"};
    t["SELinux"] = {"seLinuxOptions"};
    t["Host Namespaces"] = {"hostNamespaces"};
    t["HostPath Volumes"] = {"hostPathVolumes"};
    t["Sysctls"] = {"sysctls"};
    t["AppArmor"] = {"appArmorProfile"};
    t["Privilege Escalation"] = {"allowPrivilegeEscalation"};
    t["Running as Non-root"] = {"runAsNonRoot"};
    t["Running as Non-root user"] = {"runAsUser"};
    t["Volume Types"] = {"restrictedVolumes"};
    return t;
  }();
  return table;
}

CheckIDToControl initPSSControlNameToIdsMapping() {
  CheckIDToControl reverse;
  for (const auto& [control, ids] : PSSControlsToCheckIDs()) {
    for (const std::string& id : ids) {
      // A control with two checks gives two entries. An identifier listed under two controls would
      // keep whichever the unordered iteration reached last.
      reverse[id] = control;
    }
  }
  return reverse;
}

const CheckIDToControl& PSSCheckIDToControlName() {
  // Built once; callers arriving while it is built wait for it.
  static const CheckIDToControl reverse = initPSSControlNameToIdsMapping();
  return reverse;
}

}  // namespace velmora::pkg::pss::utils
