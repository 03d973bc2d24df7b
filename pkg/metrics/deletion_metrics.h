#pragma once

#include <memory>
#include <optional>
#include <string_view>

#include "pkg/logging/logging.h"
#include "platform/apimachinery/group_version.h"
#include "platform/base/context.h"
#include "platform/otel/metrics.h"

namespace velmora::api::velmora::v2 {
class CleanupPolicyInterface;
}
namespace velmora::api::policies_velmora_io::v1alpha1 {
class DeletingPolicyLike;
}

// Deletions made by the clean-up mechanisms: by clean-up policies, by deleting policies and by
// time-to-live, with a gauge of the running time-to-live controllers. No family filters by
// namespace; recording never fails, and each record tests only the counter it feeds.
namespace velmora::pkg::metrics {

class CleanupMetrics {
 public:
  virtual ~CleanupMetrics() = default;
  // Adds one to "velmora_cleanup_controller_errors" with "policy_type", "policy_namespace",
  // "policy_name", "resource_kind", then "resource_namespace" when ns is not empty and
  // "deletion_propagation" when a propagation is given.
  virtual void RecordCleanupFailure(const Context& ctx, std::string_view kind, std::string_view ns,
                                    const api::velmora::v2::CleanupPolicyInterface& policy,
                                    std::optional<std::string_view> propagation) const = 0;
  // The same attributes on "velmora_cleanup_controller_deletedobjects".
  virtual void RecordDeletedObject(const Context& ctx, std::string_view kind, std::string_view ns,
                                   const api::velmora::v2::CleanupPolicyInterface& policy,
                                   std::optional<std::string_view> propagation) const = 0;
};

class cleanupMetrics : public CleanupMetrics {
 public:
  // Creates the two counters on the meter, replacing the previous ones.
  virtual void init(platform::otel::Meter& meter) = 0;
};
std::shared_ptr<cleanupMetrics> newCleanupMetrics(logging::Logger logger);

class DeletingMetrics {
 public:
  virtual ~DeletingMetrics() = default;
  // Adds one to "velmora_deleting_controller_deletedobjects" with the attributes of the clean-up
  // family, the deleted resource's kind under "resource".
  virtual void RecordDeletedObject(
      const Context& ctx, std::string_view kind, std::string_view ns,
      const api::policies_velmora_io::v1alpha1::DeletingPolicyLike& policy,
      std::optional<std::string_view> propagation) const = 0;
  // The same attributes on "velmora_deleting_controller_errors".
  virtual void RecordDeletingFailure(
      const Context& ctx, std::string_view kind, std::string_view ns,
      const api::policies_velmora_io::v1alpha1::DeletingPolicyLike& policy,
      std::optional<std::string_view> propagation) const = 0;
};

class deletingMetrics : public DeletingMetrics {
 public:
  // Creates the two counters on the meter, replacing the previous ones.
  virtual void init(platform::otel::Meter& meter) = 0;
};
std::shared_ptr<deletingMetrics> newDeletingMetrics(logging::Logger logger);

class TTLInfoMetrics {
 public:
  virtual ~TTLInfoMetrics() = default;
  // Adds one to "velmora_ttl_controller_deletedobjects" with "resource_namespace" (also when
  // empty), "resource_group", "resource_version" and "resource_resource".
  virtual void RecordDeletedObject(const Context& ctx,
                                   const platform::apimachinery::GroupVersionResource& gvr,
                                   std::string_view ns) const = 0;
  // The same attributes on "velmora_ttl_controller_errors".
  virtual void RecordTTLFailure(const Context& ctx,
                                const platform::apimachinery::GroupVersionResource& gvr,
                                std::string_view ns) const = 0;
  // Observes 1 on "velmora_ttl_controller_info" for the resource; meant for the registered
  // callback, once per resource whose controller runs.
  virtual void RecordTTLInfo(const Context& ctx,
                             const platform::apimachinery::GroupVersionResource& gvr,
                             platform::otel::Observer& observer) const = 0;
  // Keeps the callback (replacing an earlier one) and registers it for the gauge on the current
  // meter; later inits register it again on their meter. Before the first init the callback is
  // neither kept nor registered and the result is empty.
  virtual platform::otel::Created<platform::otel::Registration> RegisterCallback(
      platform::otel::Callback callback) = 0;
};

class ttlInfoMetrics : public TTLInfoMetrics {
 public:
  // Creates the two counters and the gauge on the meter, replacing the previous ones, and
  // registers the kept callback there.
  virtual void init(std::shared_ptr<platform::otel::Meter> meter) = 0;
};
std::shared_ptr<ttlInfoMetrics> newTTLInfoMetrics(logging::Logger logger);

}  // namespace velmora::pkg::metrics
