/*
 * Lists the JSON fields of an update request and of the records nested in it, then defines the
 * JSON support for them and for the request list. Each table pairs keys with members in the order
 * they are written: Always keeps a key even for an empty value, Omit drops it, and Inline merges
 * the member's own keys into the enclosing object. The tables nest through the member types, from
 * the request through its spec and context down to the user data, so a change to an inner table
 * alters the written form of the outer records too.
 */
#include "api/velmora/v2/update_request.h"

namespace velmora::api::velmora::v2 {

using platform::jsonform::Always, platform::jsonform::Inline, platform::jsonform::Omit;

constexpr auto JSONFields(const RequestInfo*) {
  using R = RequestInfo;
  // The role lists vanish when empty, but "userInfo" is present even for an empty user.
  return std::tuple{Omit("roles", &R::roles), Omit("clusterRoles", &R::cluster_roles),
                    Always("userInfo", &R::admission_user_info), Omit("synchronize", &R::dry_run)};
}

constexpr auto JSONFields(const AdmissionRequestInfoObject*) {
  using R = AdmissionRequestInfoObject;
  // Both keys can be dropped, so an empty record becomes {}. The context below still writes it
  // under "admissionRequestInfo".
  return std::tuple{Omit("admissionRequest", &R::admission_request),
                    Omit("operation", &R::operation)};
}

constexpr auto JSONFields(const UpdateRequestSpecContext*) {
  using R = UpdateRequestSpecContext;
  // The "userInfo" here holds a whole RequestInfo, which has a "userInfo" of its own, so the user
  // data of a request sits at spec.context.userInfo.userInfo.
  return std::tuple{Always("userInfo", &R::user_request_info),
                    Always("admissionRequestInfo", &R::admission_request_info)};
}

constexpr auto JSONFields(const RuleContext*) {
  using R = RuleContext;
  // The rule, the trigger and the delete flag are written even when empty or false, whereas a
  // missing "synchronize" or "cacheRestore" stands for the empty value.
  return std::tuple{Always("rule", &R::rule), Always("deleteDownstream", &R::delete_downstream),
                    Omit("synchronize", &R::synchronize), Always("trigger", &R::trigger),
                    Omit("cacheRestore", &R::cache_restore)};
}

constexpr auto JSONFields(const UpdateRequestSpec*) {
  using R = UpdateRequestSpec;
  // Several keys here also occur in the RuleContext table. The two tables are independent, so
  // renaming a key in one leaves the other as it was. An empty spec still writes policy, rule,
  // deleteDownstream, resource and context.
  return std::tuple{Omit("requestType", &R::request_type),
                    Always("policy", &R::policy),
                    Omit("ruleContext", &R::rule_context),
                    Always("rule", &R::rule),
                    Always("deleteDownstream", &R::delete_downstream),
                    Omit("synchronize", &R::synchronize),
                    Always("resource", &R::resource),
                    Always("context", &R::context)};
}

constexpr auto JSONFields(const UpdateRequestStatus*) {
  using R = UpdateRequestStatus;
  // Only "state" is sure to appear; a reader of the text has to take the absence of the other keys
  // as their empty value.
  return std::tuple{Always("state", &R::state), Omit("message", &R::message),
                    Omit("generatedResources", &R::generated_resources),
                    Omit("retryCount", &R::retry_count)};
}

constexpr auto JSONFields(const UpdateRequest*) {
  using R = UpdateRequest;
  // A request with nothing set still writes metadata, spec and status, while the type metadata
  // adds its keys at the top level.
  return std::tuple{Inline(&R::type_meta), Always("metadata", &R::metadata),
                    Always("spec", &R::spec), Always("status", &R::status)};
}

}  // namespace velmora::api::velmora::v2

namespace velmora::platform::jsonform {
// Each record with a table above has a line here, so a new nested record needs both.
VELMORA_JSONFORM_DEFINE(::velmora::api::velmora::v2::RequestInfo)
VELMORA_JSONFORM_DEFINE(::velmora::api::velmora::v2::AdmissionRequestInfoObject)
VELMORA_JSONFORM_DEFINE(::velmora::api::velmora::v2::UpdateRequestSpecContext)
VELMORA_JSONFORM_DEFINE(::velmora::api::velmora::v2::RuleContext)
VELMORA_JSONFORM_DEFINE(::velmora::api::velmora::v2::UpdateRequestSpec)
VELMORA_JSONFORM_DEFINE(::velmora::api::velmora::v2::UpdateRequestStatus)
VELMORA_JSONFORM_DEFINE(::velmora::api::velmora::v2::UpdateRequest)
VELMORA_JSONFORM_DEFINE(::velmora::api::velmora::v2::UpdateRequestList)
}  // namespace velmora::platform::jsonform
