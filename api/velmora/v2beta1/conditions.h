#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "platform/jsonform/jsonform.h"

namespace velmora::api::velmora::v2beta1 {

using ConditionOperator = std::string;

// A condition whose key and value are value holders.
struct Condition {
  std::optional<platform::jsonform::Any> raw_key;    // "key"
  ConditionOperator operator_;                       // "operator"
  std::optional<platform::jsonform::Any> raw_value;  // "value"
  std::string message;

  // The held value, or nothing when the holder is absent; setting nothing removes it.
  std::optional<nlohmann::json> GetKey() const;
  void SetKey(std::optional<nlohmann::json> key);
  std::optional<nlohmann::json> GetValue() const;
  void SetValue(std::optional<nlohmann::json> value);

  bool operator==(const Condition&) const = default;
};

// The only form conditions take in this version: an object with "any" and "all".
struct AnyAllConditions {
  platform::jsonform::Slice<Condition> any_conditions;  // "any"
  platform::jsonform::Slice<Condition> all_conditions;  // "all"

  bool operator==(const AnyAllConditions&) const = default;
};

}  // namespace velmora::api::velmora::v2beta1

namespace velmora::platform::jsonform {
VELMORA_JSONFORM_DECLARE(::velmora::api::velmora::v2beta1::Condition)
VELMORA_JSONFORM_DECLARE(::velmora::api::velmora::v2beta1::AnyAllConditions)
}  // namespace velmora::platform::jsonform
