/*
 * Ties the two condition records to their JSON keys and converts between the stored holders and
 * plain optional JSON values. The four accessors go through Held and Holder, so an absent holder
 * reads as an empty optional and writing an empty optional leaves no holder.
 */
#include "api/velmora/v2beta1/conditions.h"

namespace velmora::api::velmora::v2beta1 {

using platform::jsonform::Omit;

constexpr auto JSONFields(const Condition*) {
  using R = Condition;
  return std::tuple{Omit("key", &R::raw_key), Omit("operator", &R::operator_),
                    Omit("value", &R::raw_value), Omit("message", &R::message)};
}

constexpr auto JSONFields(const AnyAllConditions*) {
  using R = AnyAllConditions;
  return std::tuple{Omit("any", &R::any_conditions), Omit("all", &R::all_conditions)};
}

namespace {
// Hands out a copy, so changing the result does not change the condition.
std::optional<nlohmann::json> Held(const std::optional<platform::jsonform::Any>& holder) {
  if (!holder) {
    return std::nullopt;
  }
  return holder->value;
}
// An optional that contains JSON null is not empty, so it still produces a present holder.
std::optional<platform::jsonform::Any> Holder(std::optional<nlohmann::json> v) {
  if (!v) {
    return std::nullopt;
  }
  return platform::jsonform::Any{std::move(*v)};
}
}  // namespace

std::optional<nlohmann::json> Condition::GetKey() const { return Held(raw_key); }
void Condition::SetKey(std::optional<nlohmann::json> key) { raw_key = Holder(std::move(key)); }
std::optional<nlohmann::json> Condition::GetValue() const { return Held(raw_value); }
void Condition::SetValue(std::optional<nlohmann::json> value) {
  raw_value = Holder(std::move(value));
}

}  // namespace velmora::api::velmora::v2beta1

namespace velmora::platform::jsonform {
VELMORA_JSONFORM_DEFINE(::velmora::api::velmora::v2beta1::Condition)
VELMORA_JSONFORM_DEFINE(::velmora::api::velmora::v2beta1::AnyAllConditions)
}  // namespace velmora::platform::jsonform
