/*
 * Puts the observation layers over the metadata client. Each request on a resource goes through
 * Observe, which names the method for the observer and runs the wrapped client's call with the
 * context the observer supplies. The With functions turn an observer factory into an option, and
 * From and NewForConfig apply such options to an existing or a newly built client. Layered ties
 * the generic layered client to WrapResource, which puts the observing wrapper around a resource.
 */
#include "pkg/clients/instrumented/metadata_layers.h"

#include "pkg/clients/instrumented/observe.h"
#include "pkg/clients/instrumented/untyped_layers.h"

namespace velmora::pkg::clients::instrumented::metadata {
namespace {

namespace kube = platform::kube;
using internal::Observe;
using nlohmann::json;

// Each lambda must pass on c, not ctx: c may carry the child span of a tracing layer, and using
// ctx would lose it for the layers and the request below. Arguments are captured by reference,
// which holds because the call finishes before Observe returns its result.
class Resource final : public ResourceInterface {
 public:
  Resource(std::shared_ptr<ResourceInterface> inner, std::shared_ptr<const Observer> observer)
      : inner_(std::move(inner)), observer_(std::move(observer)) {}

  // Descriptor and Namespace make no request and are not observed. The references come from
  // inner_, which this wrapper keeps alive.
  const kube::ResourceDescriptor& Descriptor() const override { return inner_->Descriptor(); }
  const std::string& Namespace() const override { return inner_->Namespace(); }

  Error Delete(const Context& ctx, std::string_view name,
               const kube::DeleteOptions& options) override {
    return Observe(*observer_, ctx, Method::kDelete,
                   [&](const Context& c) { return inner_->Delete(c, name, options); });
  }
  Error DeleteCollection(const Context& ctx, const kube::DeleteOptions& options,
                         const kube::ListOptions& list_options) override {
    return Observe(*observer_, ctx, Method::kDeleteCollection, [&](const Context& c) {
      return inner_->DeleteCollection(c, options, list_options);
    });
  }
  Result<json> Get(const Context& ctx, std::string_view name,
                   const kube::GetOptions& options) override {
    return Observe(*observer_, ctx, Method::kGet,
                   [&](const Context& c) { return inner_->Get(c, name, options); });
  }
  Result<json> List(const Context& ctx, const kube::ListOptions& options) override {
    return Observe(*observer_, ctx, Method::kList,
                   [&](const Context& c) { return inner_->List(c, options); });
  }
  // A patch of a subresource is observed as kPatch too; the subresource goes only to the wrapped
  // client.
  Result<json> Patch(const Context& ctx, std::string_view name, kube::PatchType type,
                     std::string_view data, const kube::PatchOptions& options,
                     std::string_view subresource) override {
    return Observe(*observer_, ctx, Method::kPatch, [&](const Context& c) {
      return inner_->Patch(c, name, type, data, options, subresource);
    });
  }
  // Observes the opening of the watch only. The stream is returned as the wrapped client gave it,
  // so reading events from it later passes no observer.
  Result<std::shared_ptr<kube::WatchStream>> Watch(const Context& ctx,
                                                   const kube::ListOptions& options) override {
    return Observe(*observer_, ctx, Method::kWatch,
                   [&](const Context& c) { return inner_->Watch(c, options); });
  }

 private:
  const std::shared_ptr<ResourceInterface> inner_;
  const std::shared_ptr<const Observer> observer_;
};

using Layered = internal::LayeredClient<Interface, kube::metadata::NamespaceableResourceInterface,
                                        ResourceInterface, WrapResource>;

// The options differ only in the factory given here; the wrapping itself is shared by metrics,
// tracing and logging.
Option Layer(internal::ObserverFactory factory) {
  return internal::Layer<Layered, Interface>(std::move(factory));
}

}  // namespace

std::shared_ptr<ResourceInterface> WrapResource(std::shared_ptr<ResourceInterface> inner,
                                                std::shared_ptr<const Observer> observer) {
  return std::make_shared<Resource>(std::move(inner), std::move(observer));
}

Option WithMetrics(std::shared_ptr<metrics::MetricsConfigManager> manager,
                   metrics::ClientType client_type) {
  return Layer(internal::MetricsFactory(std::move(manager), client_type));
}

Option WithTracing() { return Layer(internal::TracingFactory()); }

// An empty logger is accepted: the layer is still applied, but it forwards calls without writing.
Option WithLogging(OptionalLogger logger) { return Layer(internal::LoggingFactory(logger)); }

std::shared_ptr<Interface> From(std::shared_ptr<Interface> inner,
                                std::initializer_list<Option> options) {
  return internal::From(std::move(inner), options);
}

// The plain client is built first, and its result, client or error, is handed on together with the
// options.
Result<std::shared_ptr<Interface>> NewForConfig(const platform::kube::RestConfig& config,
                                                std::initializer_list<Option> options) {
  return internal::NewForConfig(platform::kube::metadata::NewForConfig(config), options);
}

}  // namespace velmora::pkg::clients::instrumented::metadata
