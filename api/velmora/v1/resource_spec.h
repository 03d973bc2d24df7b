#pragma once

#include <optional>
#include <string>

#include "api/velmora/v1/conditions.h"
#include "api/velmora/v1/context.h"
#include "platform/apimachinery/group_version.h"
#include "platform/apimachinery/labels.h"
#include "platform/base/result.h"
#include "platform/jsonform/jsonform.h"

namespace velmora::api::velmora::v1 {

// One resource of the cluster by API version, kind, namespace, name and identifier.
struct ResourceSpec {
  std::string api_version;  // "apiVersion"
  std::string kind;
  std::string namespace_;  // "namespace"
  std::string name;
  std::string uid;

  const std::string& GetAPIVersion() const { return api_version; }
  const std::string& GetKind() const { return kind; }
  const std::string& GetNamespace() const { return namespace_; }
  const std::string& GetName() const { return name; }
  const std::string& GetUID() const { return uid; }
  // The group and version of apiVersion ("" gives both empty, "v1" the core group).
  Result<platform::apimachinery::GroupVersion> GetGroupVersion() const;
  // apiVersion/kind/namespace/name, empty parts included.
  std::string String() const;

  bool operator==(const ResourceSpec&) const = default;
};

// The resource-spec queries of a record that holds one inline (D::Spec() gives it).
template <class D>
struct ResourceSpecQueries {
  const std::string& GetAPIVersion() const { return Spec().api_version; }
  const std::string& GetKind() const { return Spec().kind; }
  const std::string& GetNamespace() const { return Spec().namespace_; }
  const std::string& GetName() const { return Spec().name; }
  const std::string& GetUID() const { return Spec().uid; }
  Result<platform::apimachinery::GroupVersion> GetGroupVersion() const {
    return Spec().GetGroupVersion();
  }
  std::string String() const { return Spec().String(); }

  bool operator==(const ResourceSpecQueries&) const = default;

 private:
  const ResourceSpec& Spec() const { return static_cast<const D&>(*this).Spec(); }
};

// A resource spec (its keys at the same level) with a label selector.
struct TargetSelector : ResourceSpecQueries<TargetSelector> {
  ResourceSpec resource_spec;
  std::optional<platform::apimachinery::LabelSelector> selector;

  const ResourceSpec& Spec() const { return resource_spec; }

  bool operator==(const TargetSelector&) const = default;
};

// One entry of a mutate block's targets: a target selector (inline) with its own context and
// preconditions, all keys at one level.
struct TargetResourceSpec : ResourceSpecQueries<TargetResourceSpec> {
  TargetSelector target_selector;
  platform::jsonform::Slice<ContextEntry> context;
  std::optional<ConditionsWrapper> raw_any_all_conditions;  // "preconditions"

  const ResourceSpec& Spec() const { return target_selector.resource_spec; }
  // The held preconditions, or nothing when absent.
  std::optional<Conditions> GetAnyAllConditions() const;
  const std::optional<platform::apimachinery::LabelSelector>& GetSelector() const {
    return target_selector.selector;
  }

  bool operator==(const TargetResourceSpec&) const = default;
};

}  // namespace velmora::api::velmora::v1

namespace velmora::platform::jsonform {
VELMORA_JSONFORM_DECLARE(::velmora::api::velmora::v1::ResourceSpec)
VELMORA_JSONFORM_DECLARE(::velmora::api::velmora::v1::TargetSelector)
VELMORA_JSONFORM_DECLARE(::velmora::api::velmora::v1::TargetResourceSpec)
}  // namespace velmora::platform::jsonform
