#pragma once

#include <memory>
#include <nlohmann/json_fwd.hpp>
#include <string_view>

#include "pkg/logging/logging.h"
#include "platform/base/context.h"
#include "platform/otel/metrics.h"

namespace velmora::api::policies_velmora_io::v1alpha1 {
class ValidatingPolicyLike;
class ImageValidatingPolicyLike;
class MutatingPolicyLike;
class GeneratingPolicyLike;
}  // namespace velmora::api::policies_velmora_io::v1alpha1

// How long one expression-based policy took to evaluate one resource, one histogram per policy
// family. The duration is the caller's, recorded unchanged; the resource is the decoded object.
// No family filters by namespace; recording never fails.
namespace velmora::pkg::metrics {

class ValidatingMetrics {
 public:
  virtual ~ValidatingMetrics() = default;
  // Records into "velmora_validating_policy_execution_duration_seconds" with
  // "policy_validation_mode" (the policy's evaluation mode), "policy_background_mode",
  // "policy_name", "resource_kind", "resource_namespace", "resource_request_operation",
  // "execution_cause" and "result".
  virtual void RecordDuration(
      const Context& ctx, double duration, std::string_view result, std::string_view cause,
      const api::policies_velmora_io::v1alpha1::ValidatingPolicyLike& policy,
      const nlohmann::json& resource, std::string_view operation) const = 0;
};

class ImageValidatingMetrics {
 public:
  virtual ~ImageValidatingMetrics() = default;
  // Records into "velmora_image_validating_policy_execution_duration_seconds" with the keys of
  // the validating family, "policy_validation_mode" being "Deny" or "Audit".
  virtual void RecordDuration(
      const Context& ctx, double duration, std::string_view result, std::string_view cause,
      const api::policies_velmora_io::v1alpha1::ImageValidatingPolicyLike& policy,
      const nlohmann::json& resource, std::string_view operation) const = 0;
};

class MutatingMetrics {
 public:
  virtual ~MutatingMetrics() = default;
  // Records into "velmora_mutating_policy_execution_duration_seconds" with the keys of the
  // validating family but "policy_validation_mode".
  virtual void RecordDuration(const Context& ctx, double duration, std::string_view result,
                              std::string_view cause,
                              const api::policies_velmora_io::v1alpha1::MutatingPolicyLike& policy,
                              const nlohmann::json& resource, std::string_view operation) const = 0;
};

class GeneratingMetrics {
 public:
  virtual ~GeneratingMetrics() = default;
  // Records into "velmora_generating_policy_execution_duration_seconds" with "policy_name",
  // "resource_kind", "resource_namespace", "resource_request_operation" and "result".
  virtual void RecordDuration(
      const Context& ctx, double duration, std::string_view result,
      const api::policies_velmora_io::v1alpha1::GeneratingPolicyLike& policy,
      const nlohmann::json& resource, std::string_view operation) const = 0;
};

// The families with the operation of the metrics manager that creates their histogram on the
// meter, replacing the previous one.
class validatingMetrics : public ValidatingMetrics {
 public:
  virtual void init(platform::otel::Meter& meter) = 0;
};
class imageValidatingMetrics : public ImageValidatingMetrics {
 public:
  virtual void init(platform::otel::Meter& meter) = 0;
};
class mutatingMetrics : public MutatingMetrics {
 public:
  virtual void init(platform::otel::Meter& meter) = 0;
};
class generatingMetrics : public GeneratingMetrics {
 public:
  virtual void init(platform::otel::Meter& meter) = 0;
};

std::shared_ptr<validatingMetrics> newValidatingMetrics(logging::Logger logger);
std::shared_ptr<imageValidatingMetrics> newImageValidatingMetrics(logging::Logger logger);
std::shared_ptr<mutatingMetrics> newMutatingMetrics(logging::Logger logger);
std::shared_ptr<generatingMetrics> newGeneratingMetrics(logging::Logger logger);

}  // namespace velmora::pkg::metrics
