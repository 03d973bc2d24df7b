/*
 * Wraps the generated group clients' report resources in typed clients; a namespace is handed to
 * the group client unchanged, and each call makes a new wrapper, so nothing is cached here.
 */
#include "pkg/clients/reports.h"

namespace velmora::pkg::clients {

PolicyReportClient PolicyReports(const Wgpolicyk8sV1alpha2Client& group, std::string_view ns) {
  return PolicyReportClient(group.PolicyReports(ns));
}

ClusterPolicyReportClient ClusterPolicyReports(const Wgpolicyk8sV1alpha2Client& group) {
  return ClusterPolicyReportClient(group.ClusterPolicyReports());
}

EphemeralReportClient EphemeralReports(const ReportsV1Client& group, std::string_view ns) {
  return EphemeralReportClient(group.EphemeralReports(ns));
}

ClusterEphemeralReportClient ClusterEphemeralReports(const ReportsV1Client& group) {
  return ClusterEphemeralReportClient(group.ClusterEphemeralReports());
}

}  // namespace velmora::pkg::clients
