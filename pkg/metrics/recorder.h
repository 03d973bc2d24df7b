#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "pkg/metrics/manager.h"

namespace velmora::pkg::metrics {

// The kind of client a query is counted for: "kubeclient", "velmora", "dynamic", "apiserver",
// "metadata".
using ClientType = std::string_view;
// The client operation, recorded as "operation" ("get", "list", ...).
using ClientQueryOperation = std::string_view;

// Counts the queries of one client: the manager, kind, namespace and client type are bound;
// each call gives only the operation. Immutable and shared by every thread using the client.
class Recorder {
 public:
  virtual ~Recorder() = default;
  // Without a caller's context.
  virtual void Record(ClientQueryOperation operation) const = 0;
  virtual void RecordWithContext(const Context& ctx, ClientQueryOperation operation) const = 0;
};

// For a cluster-wide resource: the namespace is empty.
std::shared_ptr<const Recorder> ClusteredClientQueryRecorder(
    std::shared_ptr<MetricsConfigManager> manager, std::string_view kind, ClientType client);
// For a namespaced resource: the namespace as given (empty for all namespaces).
std::shared_ptr<const Recorder> NamespacedClientQueryRecorder(
    std::shared_ptr<MetricsConfigManager> manager, std::string_view ns, std::string_view kind,
    ClientType client);

}  // namespace velmora::pkg::metrics
