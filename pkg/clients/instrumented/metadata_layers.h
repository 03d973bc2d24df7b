#pragma once

#include <functional>
#include <initializer_list>
#include <memory>

#include "pkg/clients/instrumented/layers.h"
#include "platform/kube/metadata/metadata.h"

// The observation layers over the metadata client, with the naming rules of the dynamic client's
// layers: kind = the plural resource, tracing client = "<resource>[.<group>]", logging keys
// "group", "version" and "resource".
namespace velmora::pkg::clients::instrumented::metadata {

using platform::kube::metadata::GroupVersionResource;
using platform::kube::metadata::Interface;
using platform::kube::metadata::ResourceInterface;

using Option = std::function<std::shared_ptr<Interface>(std::shared_ptr<Interface> inner)>;

Option WithMetrics(std::shared_ptr<metrics::MetricsConfigManager> manager,
                   metrics::ClientType client_type);
Option WithTracing();
Option WithLogging(OptionalLogger logger);

// inner with the options applied in order; the last is the outermost layer.
std::shared_ptr<Interface> From(std::shared_ptr<Interface> inner,
                                std::initializer_list<Option> options);
// The plain metadata client of a configuration under the options; its construction error is
// returned unchanged.
Result<std::shared_ptr<Interface>> NewForConfig(const platform::kube::RestConfig& config,
                                                std::initializer_list<Option> options);

// One metadata resource client under one observer.
std::shared_ptr<ResourceInterface> WrapResource(std::shared_ptr<ResourceInterface> inner,
                                                std::shared_ptr<const Observer> observer);

}  // namespace velmora::pkg::clients::instrumented::metadata
