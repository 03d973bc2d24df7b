/*
 * Records how long policy executions take, with a separate histogram for each of four policy
 * families. Each family class reduces its policy to a small set of values and passes them to one
 * shared helper, which adds the resource, operation, cause and result and writes a single sample.
 * The families thus differ only in the policy values they supply and in whether they have a cause.
 * A family must be given a meter through init before its samples go anywhere; while it has no
 * histogram, recording does nothing.
 */
#include "pkg/metrics/execution_metrics.h"

#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "pkg/metrics/generic_policy.h"
#include "pkg/metrics/instrument_set.h"
#include "pkg/metrics/parsers.h"

namespace velmora::pkg::metrics {
namespace {

namespace otel = platform::otel;

// The validating and image-validating histograms share one description on purpose: both speak
// of validation policies.
constexpr std::string_view kValidationDescription =
    "can be used to track the latencies (in seconds) associated with the execution/processing of "
    "individual validation policies when they evaluate incoming resource requests.";

// The metric name is written out twice, as the name and inside the failure text, so a rename has
// to change both.
constexpr InstrumentDecl kValidatingDuration{
    "velmora_validating_policy_execution_duration_seconds", kValidationDescription,
    "failed to register metric velmora_validating_policy_execution_duration_seconds"};
constexpr InstrumentDecl kImageValidatingDuration{
    "velmora_image_validating_policy_execution_duration_seconds", kValidationDescription,
    "failed to register metric velmora_image_validating_policy_execution_duration_seconds"};
constexpr InstrumentDecl kMutatingDuration{
    "velmora_mutating_policy_execution_duration_seconds",
    "can be used to track the latencies (in seconds) associated with the execution/processing of "
    "individual mutating policies when they evaluate incoming resource requests.",
    "failed to register metric velmora_mutating_policy_execution_duration_seconds"};
constexpr InstrumentDecl kGeneratingDuration{
    "velmora_generating_policy_execution_duration_seconds",
    "can be used to track the latencies (in seconds) associated with the execution/processing of "
    "individual generating policies when they evaluate incoming resource requests.",
    "failed to register metric velmora_generating_policy_execution_duration_seconds"};

// What a family says about the policy; an absent value is a key the family does not record.
struct PolicyValues {
  // Absent and empty are different: an empty string still produces the attribute, while nullopt
  // leaves the key out of the series altogether.
  std::optional<std::string> validation_mode;
  std::optional<std::string> background_mode;
  std::string name;
};

// One histogram, and the attribute list every family builds in the same key order.
class ExecutionHistogram {
 public:
  // The set is built from a single declaration, which is why Record always asks for index 0.
  ExecutionHistogram(logging::Logger logger, const InstrumentDecl& decl)
      : histograms_(std::move(logger), {decl}) {}

  void init(otel::Meter& meter) { histograms_.init(meter); }

  // The duration goes to the histogram unconverted, so callers must pass seconds, as the metric
  // names and descriptions say.
  void Record(const Context& ctx, double duration, const PolicyValues& policy,
              const nlohmann::json& resource, std::string_view operation,
              std::optional<std::string_view> cause, std::string_view result) const {
    // Checked before any attribute is built, so a family without an instrument costs little and a
    // caller need not know whether metrics are set up.
    auto histogram = histograms_.Get(0);
    if (!histogram) {
      return;
    }
    // The list is grown step by step because up to three keys can be missing. A validating policy
    // yields all eight, a mutating one seven without policy_validation_mode, and a generating one
    // five, without both modes and the cause.
    otel::Attributes attributes;
    if (policy.validation_mode) {
      attributes.push_back(otel::Attr("policy_validation_mode", *policy.validation_mode));
    }
    if (policy.background_mode) {
      attributes.push_back(otel::Attr("policy_background_mode", *policy.background_mode));
    }
    attributes.push_back(otel::Attr("policy_name", policy.name));
    attributes.push_back(otel::Attr("resource_kind", ResourceKindValue(resource)));
    attributes.push_back(otel::Attr("resource_namespace", ResourceNamespaceValue(resource)));
    attributes.push_back(
        otel::Attr("resource_request_operation", RequestOperationValue(operation)));
    if (cause) {
      // The cause is only a view of the caller's text; the attribute gets its own string.
      attributes.push_back(otel::Attr("execution_cause", std::string(*cause)));
    }
    attributes.push_back(otel::Attr("result", std::string(result)));
    histogram->Record(ctx, duration, attributes);
  }

 private:
  InstrumentSet<otel::Float64Histogram> histograms_;
};

class Validating final : public validatingMetrics {
 public:
  explicit Validating(logging::Logger logger)
      : histogram_(std::move(logger), kValidatingDuration) {}

  void init(otel::Meter& meter) override { histogram_.init(meter); }

  // Reads the policy directly instead of through CELPolicyInfosOf, which the image-validating and
  // mutating families use, because that helper would supply a different validation mode.
  void RecordDuration(const Context& ctx, double duration, std::string_view result,
                      std::string_view cause, const policies::ValidatingPolicyLike& policy,
                      const nlohmann::json& resource, std::string_view operation) const override {
    // The evaluation mode ("Kubernetes" by default), not the Deny/Audit value the
    // image-validating family records under the same key.
    const PolicyValues values{policy.GetValidatingPolicySpec().EvaluationMode(),
                              BoolValue(policy.BackgroundEnabled()), policy.GetName()};
    histogram_.Record(ctx, duration, values, resource, operation, cause, result);
  }

 private:
  ExecutionHistogram histogram_;
};

class ImageValidating final : public imageValidatingMetrics {
 public:
  explicit ImageValidating(logging::Logger logger)
      : histogram_(std::move(logger), kImageValidatingDuration) {}

  void init(otel::Meter& meter) override { histogram_.init(meter); }

  void RecordDuration(const Context& ctx, double duration, std::string_view result,
                      std::string_view cause, const policies::ImageValidatingPolicyLike& policy,
                      const nlohmann::json& resource, std::string_view operation) const override {
    // Not const, so that its strings can be moved into the values below; infos must not be read
    // after that.
    CELPolicyInfos infos = CELPolicyInfosOf(policy);
    const PolicyValues values{std::move(infos.validation_mode), std::move(infos.background_mode),
                              std::move(infos.name)};
    histogram_.Record(ctx, duration, values, resource, operation, cause, result);
  }

 private:
  ExecutionHistogram histogram_;
};

class Mutating final : public mutatingMetrics {
 public:
  explicit Mutating(logging::Logger logger) : histogram_(std::move(logger), kMutatingDuration) {}

  void init(otel::Meter& meter) override { histogram_.init(meter); }

  void RecordDuration(const Context& ctx, double duration, std::string_view result,
                      std::string_view cause, const policies::MutatingPolicyLike& policy,
                      const nlohmann::json& resource, std::string_view operation) const override {
    CELPolicyInfos infos = CELPolicyInfosOf(policy);
    // The validation mode in infos is dropped on purpose by passing nullopt, so this family's
    // series carry the background mode but no policy_validation_mode key.
    const PolicyValues values{std::nullopt, std::move(infos.background_mode),
                              std::move(infos.name)};
    histogram_.Record(ctx, duration, values, resource, operation, cause, result);
  }

 private:
  ExecutionHistogram histogram_;
};

class Generating final : public generatingMetrics {
 public:
  explicit Generating(logging::Logger logger)
      : histogram_(std::move(logger), kGeneratingDuration) {}

  void init(otel::Meter& meter) override { histogram_.init(meter); }

  // Unlike the other families, this one takes no cause. The nullopt passed on below keeps
  // execution_cause out of the series rather than recording it as empty.
  void RecordDuration(const Context& ctx, double duration, std::string_view result,
                      const policies::GeneratingPolicyLike& policy, const nlohmann::json& resource,
                      std::string_view operation) const override {
    const PolicyValues values{std::nullopt, std::nullopt, policy.GetName()};
    histogram_.Record(ctx, duration, values, resource, operation, std::nullopt, result);
  }

 private:
  ExecutionHistogram histogram_;
};

}  // namespace

// Each call makes a separate object with its own histogram slot, so every instance needs its own
// init. Callers see only the interface, as the class is local to this source.
std::shared_ptr<validatingMetrics> newValidatingMetrics(logging::Logger logger) {
  return std::make_shared<Validating>(std::move(logger));
}

std::shared_ptr<imageValidatingMetrics> newImageValidatingMetrics(logging::Logger logger) {
  return std::make_shared<ImageValidating>(std::move(logger));
}

std::shared_ptr<mutatingMetrics> newMutatingMetrics(logging::Logger logger) {
  return std::make_shared<Mutating>(std::move(logger));
}

std::shared_ptr<generatingMetrics> newGeneratingMetrics(logging::Logger logger) {
  return std::make_shared<Generating>(std::move(logger));
}

}  // namespace velmora::pkg::metrics
