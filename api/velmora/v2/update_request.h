#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "api/velmora/v1/resource_spec.h"
#include "platform/api/authentication/v1/user_info.h"
#include "platform/apimachinery/meta.h"
#include "platform/apimachinery/object.h"
#include "platform/jsonform/jsonform.h"

// Update requests: work the engine takes out of an admission request and carries out later.
namespace velmora::api::velmora::v2 {

using v1::ResourceSpec;

// Kind of work and processing state; this record fixes no list of values.
using RequestType = std::string;
using UpdateRequestState = std::string;
// "CREATE", "UPDATE", "DELETE" or "CONNECT".
using AdmissionOperation = std::string;

// Who made an admission request.
struct RequestInfo {
  platform::jsonform::Slice<std::string> roles;
  platform::jsonform::Slice<std::string> cluster_roles;             // "clusterRoles"
  platform::api::authentication::v1::UserInfo admission_user_info;  // "userInfo", always written
  // Written under "synchronize", the key the stored objects use for it.
  bool dry_run = false;

  bool operator==(const RequestInfo&) const = default;
};

// The admission request, kept as its JSON text, and its operation.
struct AdmissionRequestInfoObject {
  std::optional<platform::jsonform::RawJSON> admission_request;  // "admissionRequest"
  AdmissionOperation operation;

  bool operator==(const AdmissionRequestInfoObject&) const = default;
};

struct UpdateRequestSpecContext {
  RequestInfo user_request_info;                      // "userInfo"
  AdmissionRequestInfoObject admission_request_info;  // "admissionRequestInfo"

  bool operator==(const UpdateRequestSpecContext&) const = default;
};

// One rule concerned, with the resource that triggered it.
struct RuleContext {
  std::string rule;
  bool delete_downstream = false;  // "deleteDownstream", always written
  bool synchronize = false;
  ResourceSpec trigger;
  bool cache_restore = false;  // "cacheRestore"

  bool operator==(const RuleContext&) const = default;
};

struct UpdateRequestSpec {
  RequestType request_type;                             // "requestType"
  std::string policy;                                   // the policy's key, always written
  platform::jsonform::Slice<RuleContext> rule_context;  // "ruleContext"
  std::string rule;                                     // always written
  bool delete_downstream = false;                       // "deleteDownstream", always written
  bool synchronize = false;
  ResourceSpec resource;
  UpdateRequestSpecContext context;

  const RequestType& GetRequestType() const { return request_type; }
  const std::string& GetPolicyKey() const { return policy; }
  const std::string& GetRuleName() const { return rule; }
  bool GetSynchronize() const { return synchronize; }
  // A copy: changing it leaves the request as it was.
  ResourceSpec GetResource() const { return resource; }

  bool operator==(const UpdateRequestSpec&) const = default;
};

struct UpdateRequestStatus {
  UpdateRequestState state;  // always written
  std::string message;
  platform::jsonform::Slice<ResourceSpec> generated_resources;  // "generatedResources"
  int32_t retry_count = 0;                                      // "retryCount"

  bool operator==(const UpdateRequestStatus&) const = default;
};

struct UpdateRequest : platform::apimachinery::ObjectBase<UpdateRequest> {
  platform::apimachinery::TypeMeta type_meta;
  platform::apimachinery::ObjectMeta metadata;
  UpdateRequestSpec spec;
  UpdateRequestStatus status;

  bool operator==(const UpdateRequest&) const = default;
};

using UpdateRequestList = platform::apimachinery::List<UpdateRequest>;

}  // namespace velmora::api::velmora::v2

namespace velmora::platform::jsonform {
VELMORA_JSONFORM_DECLARE(::velmora::api::velmora::v2::RequestInfo)
VELMORA_JSONFORM_DECLARE(::velmora::api::velmora::v2::AdmissionRequestInfoObject)
VELMORA_JSONFORM_DECLARE(::velmora::api::velmora::v2::UpdateRequestSpecContext)
VELMORA_JSONFORM_DECLARE(::velmora::api::velmora::v2::RuleContext)
VELMORA_JSONFORM_DECLARE(::velmora::api::velmora::v2::UpdateRequestSpec)
VELMORA_JSONFORM_DECLARE(::velmora::api::velmora::v2::UpdateRequestStatus)
VELMORA_JSONFORM_DECLARE(::velmora::api::velmora::v2::UpdateRequest)
VELMORA_JSONFORM_DECLARE(::velmora::api::velmora::v2::UpdateRequestList)
}  // namespace velmora::platform::jsonform
