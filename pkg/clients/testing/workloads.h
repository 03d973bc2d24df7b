#pragma once

#include <string_view>

namespace velmora::pkg::clients::testing {

// The apps/v1 Deployments for the local API server, which does not serve the workload kinds by
// itself: with them a test reaches their "status" and "scale" subresources.
inline constexpr std::string_view kDeploymentsDefinition = R"(
apiVersion: apiextensions.k8s.io/v1
kind: CustomResourceDefinition
metadata:
  name: deployments.apps
spec:
  group: apps
  names:
    kind: Deployment
    listKind: DeploymentList
    plural: deployments
    singular: deployment
  scope: Namespaced
  versions:
  - name: v1
    served: true
    storage: true
    subresources:
      status: {}
    schema:
      openAPIV3Schema:
        type: object
        x-kubernetes-preserve-unknown-fields: true
)";

}  // namespace velmora::pkg::clients::testing
