#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "pkg/config/metrics_configuration.h"
#include "pkg/logging/logging.h"
#include "pkg/metrics/breaker_metrics.h"
#include "pkg/metrics/controller_metrics.h"
#include "pkg/metrics/deletion_metrics.h"
#include "pkg/metrics/execution_metrics.h"
#include "pkg/metrics/policy_metrics.h"
#include "pkg/metrics/request_metrics.h"
#include "platform/base/context.h"
#include "platform/otel/metrics.h"

namespace velmora::pkg::metrics {

// The process-wide metrics manager: owns every instrument of the meter "velmora". Recording is
// safe from any thread, also while the instruments are being replaced.
class MetricsConfigManager {
 public:
  virtual ~MetricsConfigManager() = default;
  virtual std::shared_ptr<config::MetricsConfiguration> Config() const = 0;
  virtual std::shared_ptr<metrics::ControllerMetrics> ControllerMetrics() const = 0;
  virtual std::shared_ptr<metrics::AdmissionMetrics> AdmissionMetrics() const = 0;
  virtual std::shared_ptr<metrics::HTTPMetrics> HTTPMetrics() const = 0;
  virtual std::shared_ptr<policyEngineMetrics> PolicyEngineMetrics() const = 0;
  virtual std::shared_ptr<metrics::PolicyRuleMetrics> PolicyRuleMetrics() const = 0;
  virtual std::shared_ptr<metrics::BreakerMetrics> BreakerMetrics() const = 0;
  virtual std::shared_ptr<metrics::EventMetrics> EventMetrics() const = 0;
  virtual std::shared_ptr<metrics::CleanupMetrics> CleanupMetrics() const = 0;
  virtual std::shared_ptr<metrics::DeletingMetrics> DeletingMetrics() const = 0;
  virtual std::shared_ptr<metrics::TTLInfoMetrics> TTLInfoMetrics() const = 0;
  virtual std::shared_ptr<ValidatingMetrics> VPOLMetrics() const = 0;
  virtual std::shared_ptr<ImageValidatingMetrics> IVPOLMetrics() const = 0;
  virtual std::shared_ptr<MutatingMetrics> MPOLMetrics() const = 0;
  virtual std::shared_ptr<GeneratingMetrics> GPOLMetrics() const = 0;
  // Adds one to "velmora_client_queries" with "operation", "client_type", "resource_kind" and
  // "resource_namespace".
  virtual void RecordClientQueries(const Context& ctx, std::string_view operation,
                                   std::string_view client_type, std::string_view kind,
                                   std::string_view ns) = 0;
  // Adds one to "velmora_policy_changes" with its six attributes in this order.
  virtual void RecordPolicyChanges(const Context& ctx, std::string_view validation_mode,
                                   std::string_view policy_type, std::string_view background_mode,
                                   std::string_view policy_namespace, std::string_view policy_name,
                                   std::string_view change_type) = 0;
};

// The manager implementation; its instruments are empty until InitializeMetrics.
class MetricsConfig : public MetricsConfigManager {
 public:
  // Creates the instruments on the provider's meter "velmora" (nothing when it gives none) and
  // publishes them, replacing the previous ones. An error of the manager's own instruments ends
  // it before the families are initialised.
  virtual Error InitializeMetrics(platform::otel::MeterProvider& provider) = 0;
};

std::shared_ptr<MetricsConfig> NewMetricsConfigManager(
    logging::Logger logger, std::shared_ptr<config::MetricsConfiguration> config);

// Publishes the process-wide manager (and its controller metrics) atomically.
void SetManager(std::shared_ptr<MetricsConfigManager> manager);
std::shared_ptr<MetricsConfigManager> GetManager();

}  // namespace velmora::pkg::metrics
