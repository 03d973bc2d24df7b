#pragma once

#include <nlohmann/json_fwd.hpp>
#include <string_view>

#include "platform/base/error.h"
#include "platform/kube/transport.h"

namespace velmora::platform::kube {

// The reasons of the API server's Status objects.
namespace reasons {
inline constexpr std::string_view kNotFound = "NotFound";
inline constexpr std::string_view kAlreadyExists = "AlreadyExists";
inline constexpr std::string_view kConflict = "Conflict";
inline constexpr std::string_view kForbidden = "Forbidden";
inline constexpr std::string_view kUnauthorized = "Unauthorized";
inline constexpr std::string_view kTooManyRequests = "TooManyRequests";
inline constexpr std::string_view kGone = "Gone";
inline constexpr std::string_view kExpired = "Expired";
inline constexpr std::string_view kServerTimeout = "ServerTimeout";
inline constexpr std::string_view kTimeout = "Timeout";
inline constexpr std::string_view kInvalid = "Invalid";
inline constexpr std::string_view kBadRequest = "BadRequest";
inline constexpr std::string_view kMethodNotAllowed = "MethodNotAllowed";
inline constexpr std::string_view kInternalError = "InternalError";
inline constexpr std::string_view kServiceUnavailable = "ServiceUnavailable";
inline constexpr std::string_view kUnknown = "Unknown";
}  // namespace reasons

// What a failed request was about, for the text of errors whose body says nothing useful.
struct RequestInfo {
  std::string_view verb;      // "get", "list", "create", ...
  std::string_view resource;  // plural resource, may be empty
  std::string_view name;      // may be empty
};

// The error of a non-2xx response: the server's Status body when it sent one, else a Status
// made from the HTTP code. The error's text is the Status message.
Error ErrorFromResponse(const HttpResponse& response, const RequestInfo& info = {});
// A Status object (JSON) as an error; no error for a Status whose status is "Success".
Error ErrorFromStatus(const nlohmann::json& status);

// Kind tests; each looks through wrapped and joined errors. A test is true for its reason, or
// for its HTTP code when the server gave no reason.
// NotFound is the base library's own test, so that unqualified calls stay unambiguous.
using velmora::IsNotFound;
bool IsAlreadyExists(const Error& err);
bool IsConflict(const Error& err);
bool IsForbidden(const Error& err);
bool IsUnauthorized(const Error& err);
bool IsTooManyRequests(const Error& err);
bool IsGone(const Error& err);
bool IsResourceExpired(const Error& err);
bool IsServerTimeout(const Error& err);
bool IsTimeout(const Error& err);
bool IsInvalid(const Error& err);
bool IsBadRequest(const Error& err);
bool IsMethodNotSupported(const Error& err);
bool IsInternalError(const Error& err);
bool IsServiceUnavailable(const Error& err);

}  // namespace velmora::platform::kube
