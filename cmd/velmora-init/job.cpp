/*
 * Provides two steps of the init run: removing wgpolicyk8s reports that carry the managed-by
 * label, and a Lease lookup that either ends the process or goes on to create the Lease. The entry
 * point runs the removal first, when the openreports client is set and the CRDs are found, and
 * takes the lock later, before the request pipeline starts. No state is kept between calls.
 */
#include "cmd/velmora-init/job.h"

#include "pkg/config/environment.h"
#include "platform/base/exit.h"

namespace velmora::cmd::velmora_init {

namespace {

constexpr std::string_view kManagedBySelector = "app.kubernetes.io/managed-by=velmora";

void DeleteEach(
    const Context& ctx, const pkg::logging::Logger& logger, const nlohmann::json& list,
    const std::function<std::shared_ptr<platform::kube::ResourceClient>(const std::string& ns)>&
        client_for) {
  // A list without an items array counts as empty, so nothing is deleted and nothing is logged.
  const auto items = list.find("items");
  if (items == list.end() || !items->is_array()) {
    return;
  }
  for (const nlohmann::json& item : *items) {
    const nlohmann::json meta = item.value("metadata", nlohmann::json::object());
    const std::string name = meta.value("name", "");
    const std::string ns = meta.value("namespace", "");
    // The client is picked per item because one list can span many namespaces.
    if (Error err = client_for(ns)->Delete(ctx, name, {})) {
      logger.Error(err,
                   fmt::format("error cleaning up report {} after migrating to openreports", name));
    }
  }
}

}  // namespace

Error acquireLeader(const Context& ctx, const pkg::clients::KubeClientset& client) {
  const std::string& ns = pkg::config::VelmoraNamespace();
  // Whether the lock can be read is all that decides; its content is not used.
  if (!client.CoordinationV1().Leases(ns)->Lookup(ctx, kLockName, {})) {
    pkg::logging::V(2).Info("Leader was elected, quitting");
    // This must not return, since control would otherwise fall through to the Create below.
    ExitProcess(0);
  }
  pkg::logging::V(2).Info("Lease 'velmorapre-lock' not found. Starting clean-up...");
  const nlohmann::json lock = {{"apiVersion", "coordination.k8s.io/v1"},
                               {"kind", "Lease"},
                               {"metadata", {{"name", kLockName}}},
                               {"spec", nlohmann::json::object()}};
  // If another process creates the Lease after the lookup, the API server refuses the duplicate
  // name and that error goes to the caller.
  auto created = client.CoordinationV1().Leases(ns)->Create(ctx, lock, {});
  return created ? Error() : created.error();
}

Error cleanUpWgPolicyReports(const Context& ctx, const pkg::logging::Logger& logger,
                             const pkg::clients::Wgpolicyk8sV1alpha2Client& client) {
  platform::kube::ListOptions options;
  options.label_selector = std::string(kManagedBySelector);
  // The empty namespace lists across all namespaces; each item's own namespace then selects the
  // client that deletes it.
  auto policy_reports = client.PolicyReports("")->List(ctx, options);
  if (!policy_reports) {
    return policy_reports.error();
  }
  auto cluster_reports = client.ClusterPolicyReports()->List(ctx, options);
  if (!cluster_reports) {
    return cluster_reports.error();
  }
  DeleteEach(ctx, logger, *policy_reports,
             [&](const std::string& ns) { return client.PolicyReports(ns); });
  DeleteEach(ctx, logger, *cluster_reports,
             [&](const std::string&) { return client.ClusterPolicyReports(); });
  return Error();
}

}  // namespace velmora::cmd::velmora_init
