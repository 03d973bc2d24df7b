#pragma once

#include <initializer_list>
#include <memory>

#include "pkg/clients/instrumented/layers.h"
#include "platform/kube/dynamic/dynamic.h"

// The observation layers over the dynamic client: the resource clients it hands out,
// cluster-wide or bound to a namespace.
namespace velmora::pkg::clients::instrumented::dynamic {

using platform::kube::dynamic::GroupVersionResource;
using platform::kube::dynamic::Interface;

using Option = std::function<std::shared_ptr<Interface>(std::shared_ptr<Interface> inner)>;

// Kind = the plural resource name as given; namespace = the bound one, empty cluster-wide.
Option WithMetrics(std::shared_ptr<metrics::MetricsConfigManager> manager,
                   metrics::ClientType client_type);
// Client name = the resource for the core group, "<resource>.<group>" otherwise; kind = resource.
Option WithTracing();
// Adds "group", "version" and "resource" to the lines.
Option WithLogging(OptionalLogger logger);

// inner with the options applied in order; the last is the outermost layer.
std::shared_ptr<Interface> From(std::shared_ptr<Interface> inner,
                                std::initializer_list<Option> options);
// The plain dynamic client of a configuration under the options; its construction error is
// returned unchanged.
Result<std::shared_ptr<Interface>> NewForConfig(const platform::kube::RestConfig& config,
                                                std::initializer_list<Option> options);

}  // namespace velmora::pkg::clients::instrumented::dynamic
