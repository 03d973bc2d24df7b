#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "platform/base/result.h"
#include "platform/jsonform/jsonform.h"

namespace velmora::api::velmora::v1 {

// The name of a comparison; no name is checked here.
using ConditionOperator = std::string;

// A key related to a value under an operator; key and value are any JSON values.
struct Condition {
  std::optional<platform::jsonform::RawJSON> raw_key;    // "key"
  ConditionOperator operator_;                           // "operator"
  std::optional<platform::jsonform::RawJSON> raw_value;  // "value"
  std::string message;

  // The key decoded (nothing when absent, empty or null); setting nothing removes it.
  std::optional<nlohmann::json> GetKey() const;
  void SetKey(const std::optional<nlohmann::json>& key);
  std::optional<nlohmann::json> GetValue() const;
  void SetValue(const std::optional<nlohmann::json>& value);

  bool operator==(const Condition&) const = default;
};

// Conditions of which at least one (any) or every one (all) must hold.
struct AnyAllConditions {
  platform::jsonform::Slice<Condition> any_conditions;  // "any"
  platform::jsonform::Slice<Condition> all_conditions;  // "all"

  bool operator==(const AnyAllConditions&) const = default;
};

// What a conditions wrapper holds: nothing, a plain list of conditions or an any/all record.
using Conditions =
    std::variant<std::monostate, platform::jsonform::Slice<Condition>, AnyAllConditions>;

// Conditions in either JSON form: a list of conditions, or an object with "any" and "all".
struct ConditionsWrapper {
  Conditions conditions;

  Result<std::string> MarshalJSON() const;
  // A list of conditions first, then an any/all record; when neither reads, the error is
  // "failed to unmarshal Conditions" and the wrapper keeps what it held.
  Error UnmarshalJSON(std::string_view text);

  bool operator==(const ConditionsWrapper&) const = default;
};

// The deny block of validate rules, their foreach entries and image verification.
struct Deny {
  std::optional<ConditionsWrapper> raw_any_all_conditions;  // "conditions"

  // The held conditions, or nothing when "conditions" is absent.
  std::optional<Conditions> GetAnyAllConditions() const;
  // Nothing removes "conditions"; any other value becomes a new wrapper.
  void SetAnyAllConditions(std::optional<Conditions> conditions);

  bool operator==(const Deny&) const = default;
};

}  // namespace velmora::api::velmora::v1

namespace velmora::platform::jsonform {
VELMORA_JSONFORM_DECLARE(::velmora::api::velmora::v1::Condition)
VELMORA_JSONFORM_DECLARE(::velmora::api::velmora::v1::AnyAllConditions)
VELMORA_JSONFORM_DECLARE(::velmora::api::velmora::v1::Deny)

template <>
struct Codec<::velmora::api::velmora::v1::ConditionsWrapper> {
  using Type = ::velmora::api::velmora::v1::ConditionsWrapper;
  static bool Read(const nlohmann::json& v, Type& out, ReadFailure& f);
  static bool Read(const nlohmann::ordered_json& v, Type& out, ReadFailure& f);
  static Error Write(std::string& out, const Type& v);
  static bool IsEmpty(const Type&) { return false; }
};
}  // namespace velmora::platform::jsonform
