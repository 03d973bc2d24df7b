/*
 * Makes the observer factories for clients whose resource is known only at call time. Each
 * returned closure owns what it captured and builds a new observer from the resource and namespace
 * it is given.
 */
#include "pkg/clients/instrumented/untyped_layers.h"

namespace velmora::pkg::clients::instrumented::internal {

ObserverFactory MetricsFactory(std::shared_ptr<metrics::MetricsConfigManager> manager,
                               metrics::ClientType client_type) {
  return [manager = std::move(manager), type = std::string(client_type)](
             const GroupVersionResource& gvr, std::optional<std::string_view> ns) {
    // A present but empty namespace still takes the namespaced recorder; only nullopt selects the
    // clustered one.
    return MetricsObserver(
        ns ? metrics::NamespacedClientQueryRecorder(manager, *ns, gvr.resource, type)
           : metrics::ClusteredClientQueryRecorder(manager, gvr.resource, type));
  };
}

ObserverFactory TracingFactory() {
  return [](const GroupVersionResource& gvr, std::optional<std::string_view>) {
    // For example, "deployments" in group "apps" reports as "deployments.apps", while core
    // "configmaps" stays "configmaps".
    std::string client = gvr.group.empty() ? gvr.resource : gvr.resource + "." + gvr.group;
    return TracingObserver(std::move(client), gvr.resource);
  };
}

ObserverFactory LoggingFactory(const OptionalLogger& logger) {
  return [logger](const GroupVersionResource& gvr, std::optional<std::string_view>) {
    if (!logger) {
      return LoggingObserver(std::nullopt);
    }
    return LoggingObserver(
        logger->WithValues("group", gvr.group, "version", gvr.version, "resource", gvr.resource));
  };
}

}  // namespace velmora::pkg::clients::instrumented::internal
