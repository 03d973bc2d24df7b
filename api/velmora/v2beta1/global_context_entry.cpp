/*
 * Defines the JSON keys of the global context entry records, their validation and the handling of
 * their readiness. Validation runs from the spec down to the source and the projections; each
 * level extends the path and appends its errors to one list, so one pass reports several problems
 * instead of stopping at the first. Readiness lives in the "Ready" condition of the status, which
 * SetReady writes and IsReady reads back.
 */
#include "api/velmora/v2beta1/global_context_entry.h"

#include "jmespath/jmespath.h"

namespace velmora::api::velmora::v2beta1 {

using platform::apimachinery::FieldForbidden, platform::apimachinery::FieldRequired;
using platform::jsonform::Always, platform::jsonform::Inline, platform::jsonform::Omit;

// An empty group or namespace is left out of the output, while version and resource are written
// even when empty.
constexpr auto JSONFields(const KubernetesResource*) {
  using R = KubernetesResource;
  return std::tuple{Omit("group", &R::group), Always("version", &R::version),
                    Always("resource", &R::resource), Omit("namespace", &R::namespace_)};
}

// Inline puts the keys of api_call beside refreshInterval and retryLimit, not in an object of
// their own.
constexpr auto JSONFields(const ExternalAPICall*) {
  using R = ExternalAPICall;
  return std::tuple{Inline(&R::api_call), Omit("refreshInterval", &R::refresh_interval),
                    Omit("retryLimit", &R::retry_limit)};
}

constexpr auto JSONFields(const GlobalContextEntryProjection*) {
  using R = GlobalContextEntryProjection;
  return std::tuple{Always("name", &R::name), Always("jmesPath", &R::jmes_path)};
}

constexpr auto JSONFields(const GlobalContextEntrySpec*) {
  using R = GlobalContextEntrySpec;
  return std::tuple{Omit("kubernetesResource", &R::kubernetes_resource),
                    Omit("apiCall", &R::api_call), Omit("projections", &R::projections)};
}

// An unset refresh time is still written, as null.
constexpr auto JSONFields(const GlobalContextEntryStatus*) {
  using R = GlobalContextEntryStatus;
  return std::tuple{Omit("ready", &R::ready), Omit("conditions", &R::conditions),
                    Always("lastRefreshTime", &R::last_refresh_time)};
}

FieldErrorList KubernetesResource::Validate(const FieldPath& path) const {
  FieldErrorList errs;
  // The core group has an empty name, so a missing group is accepted with version "v1". Version
  // "v2" without a group is an error, and when both are empty the group and the version are each
  // reported.
  if (group.empty() && version != "v1") {
    errs.push_back(FieldRequired(path.Child("group"), "A Resource entry requires a group"));
  }
  if (version.empty()) {
    errs.push_back(FieldRequired(path.Child("version"), "A Resource entry requires a version"));
  }
  if (resource.empty()) {
    errs.push_back(FieldRequired(path.Child("resource"), "A Resource entry requires a resource"));
  }
  return errs;
}

FieldErrorList ExternalAPICall::Validate(const FieldPath& path) const {
  FieldErrorList errs;
  // A missing, zero or negative interval gives the same error. The presence test has to come first
  // because the right side dereferences the optional.
  if (!refresh_interval || refresh_interval->duration.count() <= 0) {
    errs.push_back(FieldRequired(path.Child("refreshIntervalSeconds"),
                                 "A Resource entry requires a refresh interval greater than 0 "
                                 "seconds"));
  }
  // The two sides are equal when both a service and a path are given, or neither. With a service
  // and "/x" it is true == true, an error; with a service alone it is true == false, which passes.
  if (api_call.service.has_value() == !api_call.url_path.empty()) {
    errs.push_back(FieldForbidden(path.Child("service"),
                                  "An External API call should either have Service or URLPath"));
  }
  // Nil differs from empty here: an empty "data" list still counts as data and needs POST. The
  // comparison is case-sensitive, so "post" is rejected.
  if (!api_call.data.is_nil() && api_call.method != "POST") {
    errs.push_back(FieldForbidden(path.Child("method"),
                                  "An External API call with data should have method as POST"));
  }
  return errs;
}

FieldErrorList GlobalContextEntryProjection::Validate(const FieldPath& path,
                                                      std::string_view entry_name) const {
  FieldErrorList errs;
  if (name.empty()) {
    errs.push_back(FieldRequired(path.Child("name"), "A projection entry requires a name"));
  }
  // Runs even after the check above has failed, so an empty name in an entry that is itself
  // unnamed yields two errors.
  if (name == entry_name) {
    errs.push_back(FieldRequired(
        path.Child("name"),
        "A projection entry requires a name different from the global context entry name"));
  }
  if (jmes_path.empty()) {
    errs.push_back(FieldRequired(path.Child("jmesPath"), "A projection entry requires a JMESPath"));
  }
  // An empty expression does not compile either, so it is reported twice, first as required and
  // then as invalid.
  if (auto compiled = jmespath::Compile(jmes_path); !compiled) {
    errs.push_back(platform::apimachinery::FieldInvalid(path.Child("jmesPath"), jmes_path,
                                                        compiled.error().message()));
  }
  return errs;
}

FieldErrorList GlobalContextEntrySpec::Validate(const FieldPath& path,
                                                std::string_view entry_name) const {
  FieldErrorList errs;
  // Equal answers mean no source or two sources. The checks below still run, so with two sources
  // each one's own errors are listed as well.
  if (IsResource() == IsAPICall()) {
    errs.push_back(
        FieldForbidden(path.Child("kubernetesResource"),
                       "A global context entry should either have KubernetesResource or APICall"));
  }
  if (kubernetes_resource) {
    v1::Append(errs, kubernetes_resource->Validate(path.Child("resource")));
  }
  if (api_call) {
    v1::Append(errs, api_call->Validate(path.Child("apiCall")));
  }
  // The index in the path counts from zero, so the second projection is reported as
  // projections[1].
  for (size_t i = 0; i < projections.size(); ++i) {
    v1::Append(errs, projections[i].Validate(path.Child("projections").Index(i), entry_name));
  }
  return errs;
}

void SetReadyCondition(StatusConditions& conditions, bool ready, std::string message,
                       platform::apimachinery::Time now) {
  platform::apimachinery::Condition condition;
  condition.type = "Ready";
  condition.status =
      ready ? platform::apimachinery::kConditionTrue : platform::apimachinery::kConditionFalse;
  condition.reason = ready ? "Succeeded" : "Failed";
  condition.message = std::move(message);
  // The transition time is not filled in above; now is passed along for it and takes effect when
  // the status changes. Repeating the same state later keeps the earlier time.
  platform::apimachinery::SetStatusCondition(conditions, std::move(condition), now);
}

// A list without a "Ready" condition counts as not ready, as does the status "Unknown".
bool IsReadyCondition(const StatusConditions& conditions) {
  return platform::apimachinery::IsStatusConditionTrue(conditions, "Ready");
}

void GlobalContextEntryStatus::SetReady(bool is_ready, std::string message,
                                        platform::apimachinery::Time now) {
  // Drops the old flag so that it cannot disagree with the condition, which is what IsReady looks
  // at.
  ready.reset();
  SetReadyCondition(conditions, is_ready, std::move(message), now);
}

}  // namespace velmora::api::velmora::v2beta1

namespace velmora::platform::jsonform {
VELMORA_JSONFORM_DEFINE(::velmora::api::velmora::v2beta1::KubernetesResource)
VELMORA_JSONFORM_DEFINE(::velmora::api::velmora::v2beta1::ExternalAPICall)
VELMORA_JSONFORM_DEFINE(::velmora::api::velmora::v2beta1::GlobalContextEntryProjection)
VELMORA_JSONFORM_DEFINE(::velmora::api::velmora::v2beta1::GlobalContextEntrySpec)
VELMORA_JSONFORM_DEFINE(::velmora::api::velmora::v2beta1::GlobalContextEntryStatus)
VELMORA_JSONFORM_DEFINE(::velmora::api::velmora::v2beta1::GlobalContextEntry)
VELMORA_JSONFORM_DEFINE(::velmora::api::velmora::v2beta1::GlobalContextEntryList)
}  // namespace velmora::platform::jsonform
