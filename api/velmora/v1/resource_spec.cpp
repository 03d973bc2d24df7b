/*
 * Gives the resource reference and the two target records built around it their JSON keys, and
 * answers queries on them. The records nest in C++, but their inline fields put every key on one
 * level in JSON. A group and version are parsed from apiVersion on request rather than stored.
 */
#include "api/velmora/v1/resource_spec.h"

#include <fmt/core.h>

namespace velmora::api::velmora::v1 {

using platform::jsonform::Inline, platform::jsonform::Omit;

constexpr auto JSONFields(const ResourceSpec*) {
  using R = ResourceSpec;
  return std::tuple{Omit("apiVersion", &R::api_version), Omit("kind", &R::kind),
                    Omit("namespace", &R::namespace_), Omit("name", &R::name),
                    Omit("uid", &R::uid)};
}

constexpr auto JSONFields(const TargetSelector*) {
  using R = TargetSelector;
  // Inline hoists the spec's keys beside "selector"; TargetResourceSpec repeats the step, so two
  // levels of nesting still give one flat object.
  return std::tuple{Inline(&R::resource_spec), Omit("selector", &R::selector)};
}

constexpr auto JSONFields(const TargetResourceSpec*) {
  using R = TargetResourceSpec;
  return std::tuple{Inline(&R::target_selector), Omit("context", &R::context),
                    Omit("preconditions", &R::raw_any_all_conditions)};
}

std::optional<Conditions> TargetResourceSpec::GetAnyAllConditions() const {
  if (!raw_any_all_conditions) {
    return std::nullopt;
  }
  // Returned by value, so assigning to the result leaves the record's own preconditions as they
  // were.
  return raw_any_all_conditions->conditions;
}

Result<platform::apimachinery::GroupVersion> ResourceSpec::GetGroupVersion() const {
  return platform::apimachinery::ParseGroupVersion(api_version);
}

std::string ResourceSpec::String() const {
  return fmt::format("{}/{}/{}/{}", api_version, kind, namespace_, name);
}

}  // namespace velmora::api::velmora::v1

namespace velmora::platform::jsonform {
VELMORA_JSONFORM_DEFINE(::velmora::api::velmora::v1::ResourceSpec)
VELMORA_JSONFORM_DEFINE(::velmora::api::velmora::v1::TargetSelector)
VELMORA_JSONFORM_DEFINE(::velmora::api::velmora::v1::TargetResourceSpec)
}  // namespace velmora::platform::jsonform
