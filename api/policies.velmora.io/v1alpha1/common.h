#pragma once

// Records shared by the expression-based policy families: readiness and status, the on/off
// switches with their default rule, and the evaluation, webhook and pod-controller settings.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/api/admissionregistration/types.h"
#include "platform/apimachinery/condition.h"
#include "platform/apimachinery/time.h"
#include "platform/jsonform/presence.h"

namespace velmora::api::policies_velmora_io::v1alpha1 {

namespace admissionregistration = platform::api::admissionregistration;
using platform::apimachinery::Time;
using platform::jsonform::Map;
using platform::jsonform::Slice;

// One on/off switch: `enabled` may be left unset, and then the getter that reads the switch
// gives its own default. Each switch record is its own type.
template <class Tag>
struct Switch {
  std::optional<bool> enabled;

  bool operator==(const Switch&) const = default;
};

using AdmissionConfiguration = Switch<struct AdmissionTag>;
using BackgroundConfiguration = Switch<struct BackgroundTag>;
using MutateExistingConfiguration = Switch<struct MutateExistingTag>;
using GenerateExistingConfiguration = Switch<struct GenerateExistingTag>;
using SynchronizationConfiguration = Switch<struct SynchronizationTag>;
using OrphanDownstreamOnPolicyDeleteConfiguration = Switch<struct OrphanDownstreamTag>;
using VapGenerationConfiguration = Switch<struct VapGenerationTag>;
using MAPGenerationConfiguration = Switch<struct MapGenerationTag>;

// The value of a switch held in an optional configuration record: `enabled` when the record,
// the switch and `enabled` are all present, else the default. A present false stays false.
template <class Config, class Tag>
bool SwitchValue(const std::optional<Config>& config, std::optional<Switch<Tag>> Config::*member,
                 bool fallback) {
  if (!config || !((*config).*member) || !((*config).*member)->enabled) {
    return fallback;
  }
  return *((*config).*member)->enabled;
}

inline constexpr std::string_view kEvaluationModeKubernetes = "Kubernetes";

// Evaluation settings of the validating and image-validating families.
struct EvaluationConfiguration {
  std::string mode;
  std::optional<AdmissionConfiguration> admission;
  std::optional<BackgroundConfiguration> background;

  bool operator==(const EvaluationConfiguration&) const = default;
};

struct WebhookConfiguration {
  std::optional<int32_t> timeout_seconds;  // "timeoutSeconds"

  bool operator==(const WebhookConfiguration&) const = default;
};

struct PodControllersGenerationConfiguration {
  Slice<std::string> controllers;

  bool operator==(const PodControllersGenerationConfiguration&) const = default;
};

// A condition type of a policy.
using PolicyConditionType = std::string;

// Readiness part of every status record.
struct ConditionStatus {
  std::optional<bool> ready;
  Slice<platform::apimachinery::Condition> conditions;
  std::string message;

  // True only when `ready` is set and true; conditions are not looked at.
  bool IsReady() const;
  // Sets the condition of this type with reason "Succeeded" when status is exactly "True", else
  // "Failed", observed generation 0 and `now` cut to whole seconds as its transition time (kept
  // when the condition's status does not change). `ready` and `message` are left alone.
  void SetReadyByCondition(const PolicyConditionType& type, std::string_view status,
                           std::string message, Time now = Time::Now());

  bool operator==(const ConditionStatus&) const = default;
};

// A resource type that a policy derived for pod controllers applies to.
struct Target {
  std::string group;
  std::string version;
  std::string resource;
  std::string kind;

  bool operator==(const Target&) const = default;
};

// One derived policy of a family: the resource types and the derived spec.
template <class Spec>
struct PolicyAutogen {
  Slice<Target> targets;
  std::optional<Spec> spec;

  bool operator==(const PolicyAutogen&) const = default;
};

template <class Spec>
struct PolicyAutogenStatus {
  Map<PolicyAutogen<Spec>> configs;

  bool operator==(const PolicyAutogenStatus&) const = default;
};

}  // namespace velmora::api::policies_velmora_io::v1alpha1
