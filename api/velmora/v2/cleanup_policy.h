#pragma once

#include <string>
#include <string_view>

#include "api/velmora/v2beta1/cleanup_policy.h"
#include "api/velmora/v2beta1/conditions.h"
#include "platform/apimachinery/meta.h"
#include "platform/apimachinery/object.h"
#include "platform/base/result.h"
#include "platform/jsonform/jsonform.h"

namespace velmora::api::velmora::v2 {

using platform::apimachinery::Time;
using v1::ClusterResources;
using v1::FieldErrorList;
using v1::FieldPath;

// The condition records of this version have the fields and operations of those of v2beta1.
using v2beta1::AnyAllConditions;
using v2beta1::Condition;
using v2beta1::ConditionOperator;

using v2beta1::CleanupPolicySpec;
using v2beta1::CleanupPolicyStatus;
using v2beta1::DeletionPropagation;
using v2beta1::ValidateContext;
using v2beta1::ValidateSchedule;

// What the metrics component and the generic policy holder ask of a clean-up policy of either
// kind.
class CleanupPolicyInterface : public platform::apimachinery::ObjectMetaAccessor {
 public:
  // The stored apiVersion ("" when unset).
  virtual const std::string& GetAPIVersion() const = 0;
  // The next run after the last one, or after the creation time when the policy never ran.
  virtual Result<Time> GetExecutionTime() const = 0;
  // "CleanupPolicy" or "ClusterCleanupPolicy", whatever the type metadata holds.
  virtual std::string GetKind() const = 0;
  // The first time after t that the schedule matches; the zero time when it never does again.
  virtual Result<Time> GetNextExecutionTime(const Time& t) const = 0;
  virtual CleanupPolicySpec& GetSpec() = 0;
  virtual const CleanupPolicySpec& GetSpec() const = 0;
  virtual CleanupPolicyStatus& GetStatus() = 0;
  virtual const CleanupPolicyStatus& GetStatus() const = 0;
  virtual bool IsNamespaced() const = 0;
  virtual FieldErrorList Validate(const ClusterResources& cluster_resources) const = 0;

  bool operator==(const CleanupPolicyInterface&) const = default;
};

// CleanupPolicy (namespaced) and ClusterCleanupPolicy (cluster-wide) of this version.
template <class Tag>
struct BasicCleanupPolicy : platform::apimachinery::internal::TypedObject<BasicCleanupPolicy<Tag>>,
                            CleanupPolicyInterface {
  platform::apimachinery::TypeMeta type_meta;
  platform::apimachinery::ObjectMeta metadata;
  CleanupPolicySpec spec;
  CleanupPolicyStatus status;

  platform::apimachinery::ObjectMeta& GetObjectMeta() override { return metadata; }
  const platform::apimachinery::ObjectMeta& GetObjectMeta() const override { return metadata; }
  const std::string& GetAPIVersion() const override { return type_meta.api_version; }
  Result<Time> GetExecutionTime() const override {
    return v2beta1::ExecutionTime(metadata, spec, status);
  }
  std::string GetKind() const override { return std::string(Tag::kKind); }
  Result<Time> GetNextExecutionTime(const Time& t) const override {
    return v2beta1::NextExecutionTime(spec.schedule, t);
  }
  CleanupPolicySpec& GetSpec() override { return spec; }
  const CleanupPolicySpec& GetSpec() const override { return spec; }
  CleanupPolicyStatus& GetStatus() override { return status; }
  const CleanupPolicyStatus& GetStatus() const override { return status; }
  bool IsNamespaced() const override { return Tag::kNamespaced; }
  FieldErrorList Validate(const ClusterResources& cluster_resources) const override {
    return v2beta1::ValidateCleanupPolicy(metadata, spec, Tag::kNamespaced, cluster_resources);
  }

  bool operator==(const BasicCleanupPolicy&) const = default;
};

using CleanupPolicy = BasicCleanupPolicy<v2beta1::CleanupPolicyTag>;
using ClusterCleanupPolicy = BasicCleanupPolicy<v2beta1::ClusterCleanupPolicyTag>;
using CleanupPolicyList = platform::apimachinery::List<CleanupPolicy>;
using ClusterCleanupPolicyList = platform::apimachinery::List<ClusterCleanupPolicy>;

}  // namespace velmora::api::velmora::v2

namespace velmora::platform::jsonform {
VELMORA_JSONFORM_DECLARE(::velmora::api::velmora::v2::CleanupPolicy)
VELMORA_JSONFORM_DECLARE(::velmora::api::velmora::v2::ClusterCleanupPolicy)
VELMORA_JSONFORM_DECLARE(::velmora::api::velmora::v2::CleanupPolicyList)
VELMORA_JSONFORM_DECLARE(::velmora::api::velmora::v2::ClusterCleanupPolicyList)
}  // namespace velmora::platform::jsonform
