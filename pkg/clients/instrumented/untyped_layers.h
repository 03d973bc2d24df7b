#pragma once

#include <functional>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "pkg/clients/instrumented/layers.h"
#include "platform/kube/dynamic/dynamic.h"

// The layers of the clients that learn their resource from the caller (dynamic, metadata): the
// identity a layer reports under is made from group/version/resource in Resource and from the
// namespace in Namespace, and nothing is cached between calls.
namespace velmora::pkg::clients::instrumented::internal {

using platform::kube::dynamic::GroupVersionResource;

// The observer of one resource client: `ns` is empty for the cluster-wide one.
using ObserverFactory = std::function<std::shared_ptr<const Observer>(
    const GroupVersionResource& gvr, std::optional<std::string_view> ns)>;

// Kind = the plural resource name as given; namespace = the bound one, empty cluster-wide.
ObserverFactory MetricsFactory(std::shared_ptr<metrics::MetricsConfigManager> manager,
                               metrics::ClientType client_type);
// Client name = the resource for the core group, "<resource>.<group>" otherwise; kind = resource.
ObserverFactory TracingFactory();
// Adds "group", "version" and "resource" to the lines, never the namespace.
ObserverFactory LoggingFactory(const OptionalLogger& logger);

// The layers of one such client. Client: its interface (Resource(gvr)); Namespaceable: what
// Resource returns; Res: the resource client that Namespaceable hands out; Wrap: the resource
// layer around one.
template <class Client, class Namespaceable, class Res,
          std::shared_ptr<Res> (*Wrap)(std::shared_ptr<Res>, std::shared_ptr<const Observer>)>
class LayeredNamespaceable final : public Namespaceable {
 public:
  LayeredNamespaceable(std::shared_ptr<Namespaceable> inner, GroupVersionResource gvr,
                       ObserverFactory factory)
      : inner_(std::move(inner)), gvr_(std::move(gvr)), factory_(std::move(factory)) {}
  std::shared_ptr<Res> Namespace(std::string_view ns) const override {
    return Wrap(inner_->Namespace(ns), factory_(gvr_, ns));
  }
  std::shared_ptr<Res> Cluster() const override {
    return Wrap(inner_->Cluster(), factory_(gvr_, std::nullopt));
  }

 private:
  const std::shared_ptr<Namespaceable> inner_;
  const GroupVersionResource gvr_;
  const ObserverFactory factory_;
};

template <class Client, class Namespaceable, class Res,
          std::shared_ptr<Res> (*Wrap)(std::shared_ptr<Res>, std::shared_ptr<const Observer>)>
class LayeredClient final : public Client {
 public:
  LayeredClient(std::shared_ptr<Client> inner, ObserverFactory factory)
      : inner_(std::move(inner)), factory_(std::move(factory)) {}
  std::shared_ptr<Namespaceable> Resource(const GroupVersionResource& gvr) const override {
    return std::make_shared<LayeredNamespaceable<Client, Namespaceable, Res, Wrap>>(
        inner_->Resource(gvr), gvr, factory_);
  }

 private:
  const std::shared_ptr<Client> inner_;
  const ObserverFactory factory_;
};

// The options of one untyped client kind: each stacks a layer of `Layered` over the client it is
// given; `From` applies them in order, innermost first.
template <class Client>
using LayerOption = std::function<std::shared_ptr<Client>(std::shared_ptr<Client>)>;

template <class Layered, class Client>
LayerOption<Client> Layer(ObserverFactory factory) {
  return [factory = std::move(factory)](std::shared_ptr<Client> inner) {
    return std::make_shared<Layered>(std::move(inner), factory);
  };
}

template <class Client>
std::shared_ptr<Client> From(std::shared_ptr<Client> inner,
                             std::initializer_list<LayerOption<Client>> options) {
  for (const LayerOption<Client>& option : options) {
    inner = option(std::move(inner));
  }
  return inner;
}

// The constructor's error passes through unchanged.
template <class Client>
Result<std::shared_ptr<Client>> NewForConfig(Result<std::shared_ptr<Client>> inner,
                                             std::initializer_list<LayerOption<Client>> options) {
  if (!inner) {
    return Fail(inner.error());
  }
  return From(std::move(*inner), options);
}

}  // namespace velmora::pkg::clients::instrumented::internal
