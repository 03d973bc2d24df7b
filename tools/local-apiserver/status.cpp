/*
 * Builds the Kubernetes Status objects that go out as error and delete answers. FailureStatus
 * makes the JSON body, MakeError pairs it with the HTTP code, and the named errors call MakeError
 * with a fixed code and reason. Clients tell errors apart by the reason as well as the code, so
 * both are part of the contract. The functions keep no state and can be called from several
 * threads.
 */
#include "tools/local-apiserver/status.h"

#include <fmt/core.h>

namespace velmora::tools::local_apiserver {

using nlohmann::json;

namespace {

// Shared by the named errors and the delete answer. The group is left out for the core group,
// whose name is empty.
json Details(const GroupResource& gr, std::string_view name) {
  json details = json::object();
  details["name"] = name;
  if (!gr.group.empty()) {
    details["group"] = gr.group;
  }
  // The real server puts the plural resource into "kind" here.
  details["kind"] = gr.resource;
  return details;
}

}  // namespace

std::string GroupResource::Qualified() const {
  return group.empty() ? resource : resource + "." + group;
}

json FailureStatus(int code, std::string_view reason, std::string_view message, json details) {
  json status = {{"kind", "Status"},    {"apiVersion", "v1"}, {"metadata", json::object()},
                 {"status", "Failure"}, {"message", message}, {"reason", reason},
                 {"code", code}};
  // Only null leaves details out. An empty object is kept and is sent as "details": {}, which
  // UnknownResource and MethodNotAllowed rely on.
  if (!details.is_null()) {
    status["details"] = std::move(details);
  }
  return status;
}

// The code goes into both the ApiError and the body, so the HTTP status line and the Status cannot
// disagree.
ApiError MakeError(int code, std::string_view reason, std::string_view message, json details) {
  return ApiError{code, FailureStatus(code, reason, message, std::move(details))};
}

ApiError NotFound(const GroupResource& gr, std::string_view name) {
  return MakeError(404, "NotFound", fmt::format("{} \"{}\" not found", gr.Qualified(), name),
                   Details(gr, name));
}

ApiError AlreadyExists(const GroupResource& gr, std::string_view name) {
  return MakeError(409, "AlreadyExists",
                   fmt::format("{} \"{}\" already exists", gr.Qualified(), name),
                   Details(gr, name));
}

// Shares 409 with AlreadyExists, and the reason is what separates them: client libraries re-read
// and retry on "Conflict" but not on "AlreadyExists".
ApiError Conflict(const GroupResource& gr, std::string_view name) {
  return MakeError(409, "Conflict",
                   fmt::format("Operation cannot be fulfilled on {} \"{}\": the object has been "
                               "modified; please apply your changes to the latest version and "
                               "try again",
                               gr.Qualified(), name),
                   Details(gr, name));
}

// The message uses the kind qualified by its group while details keep the bare kind. Kind "Widget"
// in group "example.com" named "a" reads `Widget.example.com "a" is invalid: ...`, with "kind":
// "Widget" in the details.
ApiError Invalid(std::string_view group, std::string_view kind, std::string_view name,
                 std::string_view field, std::string_view cause_reason, std::string_view detail) {
  std::string qualified_kind =
      group.empty() ? std::string(kind) : fmt::format("{}.{}", kind, group);
  // The explicit json::array keeps causes a list even though it holds a single object.
  json details = {
      {"name", name},
      {"kind", kind},
      {"causes", json::array({{{"reason", cause_reason}, {"message", detail}, {"field", field}}})}};
  if (!group.empty()) {
    details["group"] = group;
  }
  return MakeError(422, "Invalid",
                   fmt::format("{} \"{}\" is invalid: {}: {}", qualified_kind, name, field, detail),
                   std::move(details));
}

ApiError BadRequest(std::string_view message) { return MakeError(400, "BadRequest", message); }

ApiError UnknownResource() {
  return MakeError(404, "NotFound", "the server could not find the requested resource",
                   json::object());
}

ApiError MethodNotAllowed() {
  return MakeError(405, "MethodNotAllowed",
                   "the server does not allow this method on the requested resource",
                   json::object());
}

ApiError Expired(std::string_view message) { return MakeError(410, "Expired", message); }

ApiError InternalError(std::string_view message) {
  return MakeError(500, "InternalError", message);
}

// Codes with two meanings get the general one: 409 gives "Conflict", never "AlreadyExists". Codes
// that are not listed fall back by range, so 502 gives "InternalError" and 418 gives "Unknown".
std::string_view DefaultReason(int code) {
  switch (code) {
    case 400:
      return "BadRequest";
    case 401:
      return "Unauthorized";
    case 403:
      return "Forbidden";
    case 404:
      return "NotFound";
    case 405:
      return "MethodNotAllowed";
    case 406:
      return "NotAcceptable";
    case 409:
      return "Conflict";
    case 410:
      return "Expired";
    case 413:
      return "RequestEntityTooLarge";
    case 415:
      return "UnsupportedMediaType";
    case 422:
      return "Invalid";
    case 429:
      return "TooManyRequests";
    case 503:
      return "ServiceUnavailable";
    case 504:
      return "Timeout";
    default:
      return code >= 500 ? "InternalError" : "Unknown";
  }
}

// Carries the uid of the deleted object, so a client can tell it from a later object of the same
// name.
json DeleteSuccessStatus(const GroupResource& gr, std::string_view name, std::string_view uid) {
  json details = Details(gr, name);
  details["uid"] = uid;
  return {{"kind", "Status"},
          {"apiVersion", "v1"},
          {"metadata", json::object()},
          {"status", "Success"},
          {"details", std::move(details)}};
}

}  // namespace velmora::tools::local_apiserver
