#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "api/velmora/v1/context.h"
#include "api/velmora/v1/validation.h"
#include "platform/apimachinery/condition.h"
#include "platform/apimachinery/meta.h"
#include "platform/apimachinery/object.h"
#include "platform/apimachinery/time.h"
#include "platform/jsonform/jsonform.h"

// Global context entries: cluster-wide named data sources that rules refer to by name. The spec
// is the same in velmora.io/v2, v2beta1 and v2alpha1; the status of v2 lacks the deprecated
// ready flag.
namespace velmora::api::velmora::v2beta1 {

using v1::FieldErrorList;
using v1::FieldPath;

// A collection of cluster resources.
struct KubernetesResource {
  std::string group;  // empty only for the core group, whose version is "v1"
  std::string version;
  std::string resource;
  std::string namespace_;  // "namespace"

  FieldErrorList Validate(const FieldPath& path) const;

  bool operator==(const KubernetesResource&) const = default;
};

// A call to an API (its keys at the same level), fetched again at each interval.
struct ExternalAPICall {
  v1::APICall api_call;
  std::optional<platform::apimachinery::Duration> refresh_interval;  // "refreshInterval"
  int32_t retry_limit = 0;                                           // "retryLimit"

  FieldErrorList Validate(const FieldPath& path) const;

  bool operator==(const ExternalAPICall&) const = default;
};

// A named query over the fetched data.
struct GlobalContextEntryProjection {
  std::string name;       // always written
  std::string jmes_path;  // "jmesPath", always written

  // The name, its difference from the entry's name, then the expression, which is also
  // compiled when empty.
  FieldErrorList Validate(const FieldPath& path, std::string_view entry_name) const;

  bool operator==(const GlobalContextEntryProjection&) const = default;
};

struct GlobalContextEntrySpec {
  std::optional<KubernetesResource> kubernetes_resource;  // "kubernetesResource"
  std::optional<ExternalAPICall> api_call;                // "apiCall"
  platform::jsonform::Slice<GlobalContextEntryProjection> projections;

  bool IsAPICall() const { return api_call.has_value(); }
  bool IsResource() const { return kubernetes_resource.has_value(); }
  // Exactly one source, then each source's and each projection's checks.
  FieldErrorList Validate(const FieldPath& path, std::string_view entry_name) const;

  bool operator==(const GlobalContextEntrySpec&) const = default;
};

using StatusConditions = platform::jsonform::Slice<platform::apimachinery::Condition>;

// Sets the "Ready" condition: "True" with reason "Succeeded", or "False" with reason "Failed".
void SetReadyCondition(StatusConditions& conditions, bool ready, std::string message,
                       platform::apimachinery::Time now);
// Whether the first "Ready" condition has the status "True".
bool IsReadyCondition(const StatusConditions& conditions);

struct GlobalContextEntryStatus {
  std::optional<bool> ready;  // deprecated; SetReady removes it
  StatusConditions conditions;
  platform::apimachinery::Time last_refresh_time;  // "lastRefreshTime", always written

  void SetReady(bool is_ready, std::string message,
                platform::apimachinery::Time now = platform::apimachinery::Time::Now());
  bool IsReady() const { return IsReadyCondition(conditions); }
  void UpdateRefreshTime(platform::apimachinery::Time now = platform::apimachinery::Time::Now()) {
    last_refresh_time = now;
  }

  bool operator==(const GlobalContextEntryStatus&) const = default;
};

// The kind of one version: Status is that version's status record, Version tells the versions
// apart where their records are the same.
template <class Status, class Version>
struct BasicGlobalContextEntry
    : platform::apimachinery::ObjectBase<BasicGlobalContextEntry<Status, Version>> {
  platform::apimachinery::TypeMeta type_meta;
  platform::apimachinery::ObjectMeta metadata;
  GlobalContextEntrySpec spec;
  Status status;

  // The spec on the path "spec", against the entry's own name.
  FieldErrorList Validate() const { return spec.Validate(FieldPath("spec"), metadata.name); }

  bool operator==(const BasicGlobalContextEntry&) const = default;
};

template <class Status, class Version>
constexpr auto JSONFields(const BasicGlobalContextEntry<Status, Version>*) {
  using R = BasicGlobalContextEntry<Status, Version>;
  using platform::jsonform::Always, platform::jsonform::Inline;
  return std::tuple{Inline(&R::type_meta), Always("metadata", &R::metadata),
                    Always("spec", &R::spec), Always("status", &R::status)};
}

struct GlobalContextEntryVersion {};

using GlobalContextEntry =
    BasicGlobalContextEntry<GlobalContextEntryStatus, GlobalContextEntryVersion>;
using GlobalContextEntryList = platform::apimachinery::List<GlobalContextEntry>;

}  // namespace velmora::api::velmora::v2beta1

namespace velmora::platform::jsonform {
VELMORA_JSONFORM_DECLARE(::velmora::api::velmora::v2beta1::KubernetesResource)
VELMORA_JSONFORM_DECLARE(::velmora::api::velmora::v2beta1::ExternalAPICall)
VELMORA_JSONFORM_DECLARE(::velmora::api::velmora::v2beta1::GlobalContextEntryProjection)
VELMORA_JSONFORM_DECLARE(::velmora::api::velmora::v2beta1::GlobalContextEntrySpec)
VELMORA_JSONFORM_DECLARE(::velmora::api::velmora::v2beta1::GlobalContextEntryStatus)
VELMORA_JSONFORM_DECLARE(::velmora::api::velmora::v2beta1::GlobalContextEntry)
VELMORA_JSONFORM_DECLARE(::velmora::api::velmora::v2beta1::GlobalContextEntryList)
}  // namespace velmora::platform::jsonform
