/*
 * Turns failed answers of the API server into errors that carry an APIStatus, and tells the kinds
 * of such errors apart. ErrorFromResponse hands a Status body to ErrorFromStatus and fills its
 * gaps from the HTTP response; for other bodies it makes up a status from InfoForCode. The kind
 * tests go through Matches, which reads that status back and trusts the reason before the code.
 */
#include "platform/kube/errors.h"

#include <fmt/format.h>

#include <charconv>
#include <nlohmann/json.hpp>

#include "platform/base/json_reader.h"

namespace velmora::platform::kube {
namespace {

using nlohmann::json;

// A missing field and one of another JSON type both give an empty string, so a malformed body
// cannot make get() throw. Callers take empty to mean that the server did not say.
std::string StringField(const json& object, const char* key) {
  auto it = object.find(key);
  if (it == object.end() || !it->is_string()) {
    return {};
  }
  return it->get<std::string>();
}

// The reason and message the server would have given for a bare HTTP status.
struct CodeInfo {
  std::string_view reason;
  std::string_view message;
};

// The views point at string constants, so a CodeInfo may be kept after the call without copying
// its text.
CodeInfo InfoForCode(int code) {
  switch (code) {
    case 400:
      return {reasons::kBadRequest, "the server rejected our request for an unknown reason"};
    case 401:
      return {reasons::kUnauthorized, "the server has asked for the client to provide credentials"};
    case 403:
      return {reasons::kForbidden, "the server does not allow access to the requested resource"};
    case 404:
      return {reasons::kNotFound, "the server could not find the requested resource"};
    case 405:
      return {reasons::kMethodNotAllowed,
              "the server does not allow this method on the requested resource"};
    case 409:
      return {reasons::kConflict, "the server reported a conflict"};
    case 410:
      return {reasons::kGone, "the server has gone away"};
    case 422:
      return {reasons::kInvalid, "the server rejected our request due to an error in our request"};
    case 429:
      return {reasons::kTooManyRequests,
              "the server has received too many requests and has asked us to try again later"};
    case 500:
      return {reasons::kInternalError,
              "an error on the server has prevented the request from succeeding"};
    case 503:
      return {reasons::kServiceUnavailable, "the server is currently unable to handle the request"};
    case 504:
      return {reasons::kTimeout,
              "the server was unable to return a response in the time allotted, but may still be "
              "processing the request"};
    // Codes not listed, such as 502 or the 0 of a Status without a code, end here. Their kUnknown
    // reason counts as unspecific in Matches, so the code still decides the kind.
    default:
      return {reasons::kUnknown,
              "an error on the server has prevented the request from succeeding"};
  }
}

// The whole value has to be a non-negative number that fits an int: "7" gives 7, while "7s", "-1",
// an HTTP date and an empty value give 0, which ErrorFromResponse treats as no delay known.
int RetryAfterSeconds(const HttpResponse& response) {
  std::string_view text = HeaderValue(response.headers, "Retry-After");
  int seconds = 0;
  auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), seconds);
  if (ec != std::errc() || ptr != text.data() + text.size() || seconds < 0) {
    return 0;
  }
  return seconds;
}

Error StatusError(APIStatus status) {
  // Copied out before status is moved: inside one call the order of the two arguments is
  // unspecified, and the text could already be gone.
  std::string message = status.message;
  return Error(std::move(message), std::move(status));
}

// True for the reason, or for the code when the server gave no specific reason.
bool Matches(const Error& err, std::string_view reason, int code) {
  std::optional<APIStatus> status = FindAPIStatus(err);
  if (!status) {
    return false;
  }
  if (status->reason == reason) {
    return true;
  }
  // A specific reason overrules the code: a 409 with AlreadyExists is not a conflict, while a 409
  // with no reason is. Passing 0 as code turns this fallback off.
  bool unspecific = status->reason.empty() || status->reason == reasons::kUnknown;
  return unspecific && code != 0 && status->code == code;
}

}  // namespace

Error ErrorFromStatus(const json& object) {
  if (!object.is_object()) {
    return Error("the server sent an error event without a Status object");
  }
  // An empty Error converts to false, which is how callers see that nothing failed.
  if (StringField(object, "status") == "Success") {
    return {};
  }
  APIStatus status;
  if (auto it = object.find("code"); it != object.end() && it->is_number_integer()) {
    status.code = it->get<int>();
  }
  status.reason = StringField(object, "reason");
  status.message = StringField(object, "message");
  if (auto details = object.find("details"); details != object.end() && details->is_object()) {
    status.group = StringField(*details, "group");
    status.kind = StringField(*details, "kind");
    status.name = StringField(*details, "name");
    if (auto r = details->find("retryAfterSeconds");
        r != details->end() && r->is_number_integer()) {
      status.retry_after_seconds = r->get<int>();
    }
  }
  // The fallback text depends on the code, so this has to come after the code is read.
  if (status.message.empty()) {
    status.message = std::string(InfoForCode(status.code).message);
  }
  return StatusError(std::move(status));
}

Error ErrorFromResponse(const HttpResponse& response, const RequestInfo& info) {
  Result<json> parsed = ParseJSON(response.body);
  // A body that is not JSON becomes a null value, which fails the object test below and leads to
  // the made-up status; the parse error itself is dropped.
  json body = parsed ? *std::move(parsed) : json();
  // Requiring "Failure" also rules out the two early returns of ErrorFromStatus, so the error
  // below holds a status and api_status() can be dereferenced.
  if (body.is_object() && StringField(body, "kind") == "Status" &&
      StringField(body, "status") == "Failure") {
    Error err = ErrorFromStatus(body);
    APIStatus status = *err.api_status();
    // What the body says wins; the HTTP code and the Retry-After header only fill fields left at
    // 0.
    if (status.code == 0) {
      status.code = response.status;
    }
    if (status.retry_after_seconds == 0) {
      status.retry_after_seconds = RetryAfterSeconds(response);
    }
    return StatusError(std::move(status));
  }

  CodeInfo code = InfoForCode(response.status);
  APIStatus status;
  status.code = response.status;
  status.reason = std::string(code.reason);
  status.retry_after_seconds = RetryAfterSeconds(response);
  // Names the request at the end of the message, as in " (get pods web)", or " (list pods)"
  // without a name. It stays empty unless both verb and resource are given.
  std::string what;
  if (!info.verb.empty() && !info.resource.empty()) {
    what = info.name.empty() ? fmt::format(" ({} {})", info.verb, info.resource)
                             : fmt::format(" ({} {} {})", info.verb, info.resource, info.name);
  }
  if (response.status >= 300 && response.status < 400) {
    // A redirect that was not followed (too many of them, or no usable Location).
    std::string_view location = HeaderValue(response.headers, "Location");
    // No 3xx code is listed in InfoForCode, so the reason stays kUnknown and the message has to
    // tell what happened. {:?} quotes and escapes the location, which keeps control characters out
    // of the text.
    status.message = fmt::format("the server answered with the redirect status {} to {:?}{}",
                                 response.status, RedactURL(location), what);
    return StatusError(std::move(status));
  }
  status.message = fmt::format("{}{}", code.message, what);
  return StatusError(std::move(status));
}

// No code is given because a bare 409 counts as Conflict; only the reason can tell the two apart.
bool IsAlreadyExists(const Error& err) { return Matches(err, reasons::kAlreadyExists, 0); }
bool IsConflict(const Error& err) { return Matches(err, reasons::kConflict, 409); }
bool IsForbidden(const Error& err) { return Matches(err, reasons::kForbidden, 403); }
bool IsUnauthorized(const Error& err) { return Matches(err, reasons::kUnauthorized, 401); }
bool IsTooManyRequests(const Error& err) { return Matches(err, reasons::kTooManyRequests, 429); }
bool IsGone(const Error& err) { return Matches(err, reasons::kGone, 410); }
// As with AlreadyExists, the reason alone decides: a bare 410 counts as Gone.
bool IsResourceExpired(const Error& err) { return Matches(err, reasons::kExpired, 0); }
// InfoForCode never yields this reason: a bare 500 is an InternalError and a bare 504 a Timeout.
bool IsServerTimeout(const Error& err) { return Matches(err, reasons::kServerTimeout, 0); }
bool IsTimeout(const Error& err) { return Matches(err, reasons::kTimeout, 504); }
bool IsInvalid(const Error& err) { return Matches(err, reasons::kInvalid, 422); }
bool IsBadRequest(const Error& err) { return Matches(err, reasons::kBadRequest, 400); }
bool IsMethodNotSupported(const Error& err) {
  return Matches(err, reasons::kMethodNotAllowed, 405);
}
bool IsInternalError(const Error& err) { return Matches(err, reasons::kInternalError, 500); }
bool IsServiceUnavailable(const Error& err) {
  return Matches(err, reasons::kServiceUnavailable, 503);
}

}  // namespace velmora::platform::kube
