/*
 * Builds the options that put metrics, tracing or logging around a dynamic client. Each option
 * picks an observer factory and passes it to one local helper, which binds the shared layering
 * template to the dynamic client's types. Applying the options and building a client from a
 * configuration are left to the shared internal functions.
 */
#include "pkg/clients/instrumented/dynamic_layers.h"

#include "pkg/clients/instrumented/untyped_layers.h"

namespace velmora::pkg::clients::instrumented::dynamic {
namespace {

using platform::kube::dynamic::NamespaceableResourceInterface;
using Layered = internal::LayeredClient<Interface, NamespaceableResourceInterface, ResourceClient,
                                        WrapResource>;

// The three options differ in their factory alone; the wrapping type is fixed here, so a change to
// it reaches them together.
Option Layer(internal::ObserverFactory factory) {
  return internal::Layer<Layered, Interface>(std::move(factory));
}

}  // namespace

Option WithMetrics(std::shared_ptr<metrics::MetricsConfigManager> manager,
                   metrics::ClientType client_type) {
  return Layer(internal::MetricsFactory(std::move(manager), client_type));
}

Option WithTracing() { return Layer(internal::TracingFactory()); }

Option WithLogging(OptionalLogger logger) { return Layer(internal::LoggingFactory(logger)); }

std::shared_ptr<Interface> From(std::shared_ptr<Interface> inner,
                                std::initializer_list<Option> options) {
  return internal::From(std::move(inner), options);
}

Result<std::shared_ptr<Interface>> NewForConfig(const platform::kube::RestConfig& config,
                                                std::initializer_list<Option> options) {
  // The Result of the plain construction is passed on unopened, so its error is handled in the
  // shared function and not here.
  return internal::NewForConfig(platform::kube::dynamic::NewForConfig(config), options);
}

}  // namespace velmora::pkg::clients::instrumented::dynamic
