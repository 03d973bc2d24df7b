/*
 * Declares the entry points of the pod security checks, so that other code can reach both the
 * check records and their single variants. The variants share one signature, which is what lets
 * withOptions wrap any of them for a record. Some variants build on an earlier one and only add a
 * condition in front of it.
 */
#pragma once

// The catalogue of pod security checks: each constructor returns its check record, freshly built;
// the version functions are the variants those records wrap.

#include "pod-security-admission/policy/check.h"

namespace velmora::pod_security_admission::policy {

// Privilege and capabilities.
Check CheckAllowPrivilegeEscalation();
Check CheckCapabilitiesBaseline();
// Its record overrides capabilities_baseline, so the two ids are tied together.
Check CheckCapabilitiesRestricted();
Check CheckPrivileged();
Check CheckProcMount();
Check CheckWindowsHostProcess();

CheckResult allowPrivilegeEscalationV1Dot8(const ObjectMeta*, const PodSpec&, const options&);
// Allows Windows pods outright and hands any other pod to the 1.8 variant.
CheckResult allowPrivilegeEscalationV1Dot25(const ObjectMeta*, const PodSpec&, const options&);
CheckResult capabilitiesBaselineV1Dot0(const ObjectMeta*, const PodSpec&, const options&);
CheckResult capabilitiesRestrictedV1Dot22(const ObjectMeta*, const PodSpec&, const options&);
// Stands to the 1.22 variant as the two above stand to each other: Windows pods pass, others are
// handed on.
CheckResult capabilitiesRestrictedV1Dot25(const ObjectMeta*, const PodSpec&, const options&);
CheckResult privilegedV1Dot0(const ObjectMeta*, const PodSpec&, const options&);
// Passes any value when the pod qualifies for the user namespace relaxation.
CheckResult procMount_1_0(const ObjectMeta*, const PodSpec&, const options&);
CheckResult windowsHostProcessV1Dot0(const ObjectMeta*, const PodSpec&, const options&);

// Host namespaces, ports and probes.
Check CheckHostNamespaces();
Check CheckHostPorts();
Check CheckHostProbesAndHostLifecycle();

CheckResult hostNamespacesV1Dot0(const ObjectMeta*, const PodSpec&, const options&);
CheckResult hostPortsV1Dot0(const ObjectMeta*, const PodSpec&, const options&);
// Gives a null error list even when field errors are asked for.
CheckResult hostProbesAndHostLifecycleV1Dot34(const ObjectMeta*, const PodSpec&, const options&);

// Volumes, sysctls and AppArmor.
Check CheckHostPathVolumes();
// Its record overrides hostPathVolumes.
Check CheckRestrictedVolumes();
Check CheckSysctls();
Check CheckAppArmorProfile();

CheckResult hostPathVolumesV1Dot0(const ObjectMeta*, const PodSpec&, const options&);
CheckResult restrictedVolumesV1Dot0(const ObjectMeta*, const PodSpec&, const options&);
// The four variants are registered in this order, for 1.0, 1.27, 1.29 and 1.32.
CheckResult sysctlsV1Dot0(const ObjectMeta*, const PodSpec&, const options&);
CheckResult sysctlsV1Dot27(const ObjectMeta*, const PodSpec&, const options&);
CheckResult sysctlsV1Dot29(const ObjectMeta*, const PodSpec&, const options&);
CheckResult sysctlsV1Dot32(const ObjectMeta*, const PodSpec&, const options&);
CheckResult appArmorProfileV1Dot0(const ObjectMeta*, const PodSpec&, const options&);

// User identity.
Check CheckRunAsNonRoot();
// Registered from 1.23 on, whereas the check above starts at 1.0.
Check CheckRunAsUser();

CheckResult runAsNonRootV1Dot0(const ObjectMeta*, const PodSpec&, const options&);
CheckResult runAsUserV1Dot23(const ObjectMeta*, const PodSpec&, const options&);

// SELinux and seccomp.
Check CheckSELinuxOptions();
Check CheckSeccompBaseline();
// Overrides seccompProfile_baseline, and starts at 1.19 rather than 1.0.
Check CheckSeccompProfileRestricted();

CheckResult seLinuxOptions1_0(const ObjectMeta*, const PodSpec&, const options&);
CheckResult seLinuxOptions1_31(const ObjectMeta*, const PodSpec&, const options&);
CheckResult seccompProfileBaselineV1Dot0(const ObjectMeta*, const PodSpec&, const options&);
CheckResult seccompProfileBaselineV1Dot19(const ObjectMeta*, const PodSpec&, const options&);
CheckResult seccompProfileRestrictedV1Dot19(const ObjectMeta*, const PodSpec&, const options&);
CheckResult seccompProfileRestrictedV1Dot25(const ObjectMeta*, const PodSpec&, const options&);

}  // namespace velmora::pod_security_admission::policy
