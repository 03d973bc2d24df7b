#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <tuple>

#include "pkg/config/metrics_configuration.h"
#include "pkg/logging/logging.h"
#include "pkg/metrics/controller_metrics.h"
#include "platform/base/context.h"

namespace velmora::pkg::metrics {

// The process-wide metrics manager. This build counts in memory and exports nowhere; exporters
// read the same counts once they are added.
class MetricsConfigManager {
 public:
  virtual ~MetricsConfigManager() = default;
  virtual std::shared_ptr<metrics::ControllerMetrics> ControllerMetrics() const = 0;
  // Adds one to "velmora_client_queries" for the operation, client type, kind and namespace.
  virtual void RecordClientQueries(const Context& ctx, std::string_view operation,
                                   std::string_view client_type, std::string_view kind,
                                   std::string_view ns) = 0;
  // The count recorded for those four attributes.
  virtual int64_t ClientQueries(std::string_view operation, std::string_view client_type,
                                std::string_view kind, std::string_view ns) const = 0;
};

std::shared_ptr<MetricsConfigManager> NewMetricsConfigManager(
    logging::Logger logger, std::shared_ptr<config::MetricsConfiguration> config);

// Publishes the process-wide manager (and its controller metrics) atomically.
void SetManager(std::shared_ptr<MetricsConfigManager> manager);
std::shared_ptr<MetricsConfigManager> GetManager();

}  // namespace velmora::pkg::metrics
