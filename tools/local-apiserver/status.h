#pragma once

#include <expected>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

namespace velmora::tools::local_apiserver {

// The group/resource an answer is about, as a Status names it in its details.
struct GroupResource {
  std::string group;
  std::string resource;  // plural, lower case

  // "configmaps" or "leases.coordination.k8s.io", as the messages of the real server spell it.
  std::string Qualified() const;
};

// A failed request: the HTTP code and the Status object that goes with it.
struct ApiError {
  int code = 500;
  nlohmann::json status;
};

template <class T>
using ApiResult = std::expected<T, ApiError>;

// A failure Status body; details are left out when null.
nlohmann::json FailureStatus(int code, std::string_view reason, std::string_view message,
                             nlohmann::json details = nullptr);
ApiError MakeError(int code, std::string_view reason, std::string_view message,
                   nlohmann::json details = nullptr);

// The standard errors, with the messages kubectl and client libraries expect.
ApiError NotFound(const GroupResource& gr, std::string_view name);
ApiError AlreadyExists(const GroupResource& gr, std::string_view name);
ApiError Conflict(const GroupResource& gr, std::string_view name);
// kind is the object kind ("ConfigMap"); field/value/detail make one FieldValueInvalid cause.
ApiError Invalid(std::string_view group, std::string_view kind, std::string_view name,
                 std::string_view field, std::string_view cause_reason, std::string_view detail);
ApiError BadRequest(std::string_view message);
ApiError UnknownResource();
ApiError MethodNotAllowed();
ApiError Expired(std::string_view message);
ApiError InternalError(std::string_view message);

// The reason a Status of this code carries when nothing more specific is known.
std::string_view DefaultReason(int code);

// The Success Status the server answers a delete of most built-in resources with.
nlohmann::json DeleteSuccessStatus(const GroupResource& gr, std::string_view name,
                                   std::string_view uid);

}  // namespace velmora::tools::local_apiserver
