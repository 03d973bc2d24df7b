#pragma once

// The catalogue of pod security checks: each constructor returns its check record, freshly built;
// the version functions are the variants those records wrap.

#include "pod-security-admission/policy/check.h"

namespace velmora::pod_security_admission::policy {

// Privilege and capabilities.
Check CheckAllowPrivilegeEscalation();
Check CheckCapabilitiesBaseline();
Check CheckCapabilitiesRestricted();
Check CheckPrivileged();
Check CheckProcMount();
Check CheckWindowsHostProcess();

CheckResult allowPrivilegeEscalationV1Dot8(const ObjectMeta*, const PodSpec&, const options&);
CheckResult allowPrivilegeEscalationV1Dot25(const ObjectMeta*, const PodSpec&, const options&);
CheckResult capabilitiesBaselineV1Dot0(const ObjectMeta*, const PodSpec&, const options&);
CheckResult capabilitiesRestrictedV1Dot22(const ObjectMeta*, const PodSpec&, const options&);
CheckResult capabilitiesRestrictedV1Dot25(const ObjectMeta*, const PodSpec&, const options&);
CheckResult privilegedV1Dot0(const ObjectMeta*, const PodSpec&, const options&);
CheckResult procMount_1_0(const ObjectMeta*, const PodSpec&, const options&);
CheckResult windowsHostProcessV1Dot0(const ObjectMeta*, const PodSpec&, const options&);

// Host namespaces, ports and probes.
Check CheckHostNamespaces();
Check CheckHostPorts();
Check CheckHostProbesAndHostLifecycle();

CheckResult hostNamespacesV1Dot0(const ObjectMeta*, const PodSpec&, const options&);
CheckResult hostPortsV1Dot0(const ObjectMeta*, const PodSpec&, const options&);
CheckResult hostProbesAndHostLifecycleV1Dot34(const ObjectMeta*, const PodSpec&, const options&);

}  // namespace velmora::pod_security_admission::policy
