#pragma once

#include <functional>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "pkg/clients/clientset.h"
#include "pkg/clients/instrumented/operations.h"
#include "pkg/logging/logging.h"
#include "pkg/metrics/recorder.h"

// Observation layers over the clients of a clientset: logging, metrics and tracing, written once
// and applied to every group, resource and discovery client. A layer only observes: arguments,
// results and errors pass through unchanged, and neither requests nor returned objects are
// logged.
namespace velmora::pkg::clients::instrumented {

// What one layer does around one call: `call` runs the wrapped client with the context to pass
// down (the caller's, or one carrying a child span) and gives back the call's error.
class Observer {
 public:
  virtual ~Observer() = default;
  virtual Error Around(const Context& ctx, const Operation& op,
                       const std::function<Error(const Context&)>& call) const = 0;
};

// One counted client query per call: with the caller's context for calls that take one.
std::shared_ptr<const Observer> MetricsObserver(std::shared_ptr<const metrics::Recorder> recorder);
// Inside a recording span, one child span "KUBE <client>/<kind>/<method>" per call that takes a
// context, with "kube.client.group", "kube.client.kind" and "kube.client.operation".
std::shared_ptr<const Observer> TracingObserver(std::string client, std::string kind);
// A logger that may be empty (std::nullopt): a logging layer given an empty one writes nothing
// and still forwards every call.
using OptionalLogger = std::optional<logging::Logger>;

// "<Method> done" or "<Method> failed" with "operation" and "duration".
std::shared_ptr<const Observer> LoggingObserver(OptionalLogger logger);

std::shared_ptr<ResourceClient> WrapResource(std::shared_ptr<ResourceClient> inner,
                                             std::shared_ptr<const Observer> observer);
std::shared_ptr<DiscoveryInterface> WrapDiscovery(std::shared_ptr<DiscoveryInterface> inner,
                                                  std::shared_ptr<const Observer> observer);

// A clientset with one more layer over every group and the discovery client; the last option
// applied is the outermost layer, and applying one twice observes twice.
using ClientsetOption = std::function<std::shared_ptr<Clientset>(std::shared_ptr<Clientset> inner)>;

// Records with the resource's kind, its namespace (empty cluster-wide and for all namespaces)
// and the client type; discovery as kind "Discovery".
ClientsetOption WithMetrics(std::shared_ptr<metrics::MetricsConfigManager> manager,
                            metrics::ClientType client_type);
// Names calls by group accessor ("CoreV1", or "Discovery") and kind.
ClientsetOption WithTracing();
// Adds "group" (the accessor, or "Discovery"), "resource" (the resource accessor) and, for a
// namespaced resource, "namespace" to the lines.
ClientsetOption WithLogging(OptionalLogger logger);

// The clientset façade over inner with the options applied in order.
template <class Facade>
Facade From(const Facade& inner, std::initializer_list<ClientsetOption> options) {
  std::shared_ptr<Clientset> impl = inner.Impl();
  for (const ClientsetOption& option : options) {
    impl = option(std::move(impl));
  }
  return Facade(std::move(impl));
}

// The plain clientset of a configuration (Facade::NewForConfig) under the options; the
// constructor's error is returned unchanged, with no clientset.
template <class Facade>
Result<Facade> NewForConfig(const platform::kube::RestConfig& config,
                            std::initializer_list<ClientsetOption> options) {
  Result<Facade> inner = Facade::NewForConfig(config);
  if (!inner) {
    return Fail(inner.error());
  }
  return From(*inner, options);
}

}  // namespace velmora::pkg::clients::instrumented
