#include "pkg/clients/instrumented/dynamic_layers.h"

namespace velmora::pkg::clients::instrumented::dynamic {
namespace {

using platform::kube::dynamic::NamespaceableResourceInterface;

// The observer of one resource client: `ns` is empty for the cluster-wide one.
using ObserverFactory = std::function<std::shared_ptr<const Observer>(
    const GroupVersionResource& gvr, std::optional<std::string_view> ns)>;

class Namespaceable final : public NamespaceableResourceInterface {
 public:
  Namespaceable(std::shared_ptr<NamespaceableResourceInterface> inner, GroupVersionResource gvr,
                ObserverFactory factory)
      : inner_(std::move(inner)), gvr_(std::move(gvr)), factory_(std::move(factory)) {}
  std::shared_ptr<ResourceClient> Namespace(std::string_view ns) const override {
    return WrapResource(inner_->Namespace(ns), factory_(gvr_, ns));
  }
  std::shared_ptr<ResourceClient> Cluster() const override {
    return WrapResource(inner_->Cluster(), factory_(gvr_, std::nullopt));
  }

 private:
  const std::shared_ptr<NamespaceableResourceInterface> inner_;
  const GroupVersionResource gvr_;
  const ObserverFactory factory_;
};

class Layered final : public Interface {
 public:
  Layered(std::shared_ptr<Interface> inner, ObserverFactory factory)
      : inner_(std::move(inner)), factory_(std::move(factory)) {}
  std::shared_ptr<NamespaceableResourceInterface> Resource(
      const GroupVersionResource& gvr) const override {
    return std::make_shared<Namespaceable>(inner_->Resource(gvr), gvr, factory_);
  }

 private:
  const std::shared_ptr<Interface> inner_;
  const ObserverFactory factory_;
};

Option Layer(ObserverFactory factory) {
  return [factory = std::move(factory)](std::shared_ptr<Interface> inner) {
    return std::make_shared<Layered>(std::move(inner), factory);
  };
}

}  // namespace

Option WithMetrics(std::shared_ptr<metrics::MetricsConfigManager> manager,
                   metrics::ClientType client_type) {
  return Layer([manager, type = std::string(client_type)](const GroupVersionResource& gvr,
                                                          std::optional<std::string_view> ns) {
    return MetricsObserver(
        ns ? metrics::NamespacedClientQueryRecorder(manager, *ns, gvr.resource, type)
           : metrics::ClusteredClientQueryRecorder(manager, gvr.resource, type));
  });
}

Option WithTracing() {
  return Layer([](const GroupVersionResource& gvr, std::optional<std::string_view>) {
    std::string client = gvr.group.empty() ? gvr.resource : gvr.resource + "." + gvr.group;
    return TracingObserver(std::move(client), gvr.resource);
  });
}

Option WithLogging(logging::Logger logger) {
  return Layer([logger](const GroupVersionResource& gvr, std::optional<std::string_view>) {
    return LoggingObserver(
        logger.WithValues("group", gvr.group, "version", gvr.version, "resource", gvr.resource));
  });
}

std::shared_ptr<Interface> From(std::shared_ptr<Interface> inner,
                                std::initializer_list<Option> options) {
  for (const Option& option : options) {
    inner = option(std::move(inner));
  }
  return inner;
}

}  // namespace velmora::pkg::clients::instrumented::dynamic
