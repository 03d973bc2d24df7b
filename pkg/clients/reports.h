/*
 * Pairs four report resources with their record types, so callers work with typed reports instead
 * of JSON values. Each function picks one resource from a group client and returns a typed client
 * over it.
 */
#pragma once

#include <string_view>

#include "api/policyreport/v1alpha2/types.h"
#include "api/reports/v1/types.h"
#include "pkg/clients/typed.h"
#include "pkg/clients/typed_resource.h"

// The report resources of the engine's clientset with their typed records.
namespace velmora::pkg::clients {

using PolicyReportClient = TypedResource<api::policyreport::v1alpha2::PolicyReport>;
using ClusterPolicyReportClient = TypedResource<api::policyreport::v1alpha2::ClusterPolicyReport>;
using EphemeralReportClient = TypedResource<api::reports::v1::EphemeralReport>;
using ClusterEphemeralReportClient = TypedResource<api::reports::v1::ClusterEphemeralReport>;

// An empty namespace means all namespaces.
PolicyReportClient PolicyReports(const Wgpolicyk8sV1alpha2Client& group, std::string_view ns);
// Cluster-scoped reports belong to no namespace, so there is none to pass.
ClusterPolicyReportClient ClusterPolicyReports(const Wgpolicyk8sV1alpha2Client& group);
// Takes a different group client from the policy reports: these records belong to the reports v1
// group.
EphemeralReportClient EphemeralReports(const ReportsV1Client& group, std::string_view ns);
ClusterEphemeralReportClient ClusterEphemeralReports(const ReportsV1Client& group);

}  // namespace velmora::pkg::clients
