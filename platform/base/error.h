#pragma once

#include <fmt/core.h>

#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velmora {

// Machine-readable facts an API server attached to a failed request (its Status object).
struct APIStatus {
  int code = 0;         // HTTP status code
  std::string reason;   // "NotFound", "AlreadyExists", "Conflict", "Forbidden", ...
  std::string message;  // the server's message
  std::string group;    // details.group
  std::string kind;     // details.kind
  std::string name;     // details.name
  int retry_after_seconds = 0;
};

// An error value. A default-constructed Error means "no error"; `if (err)` is true when there is
// one. Errors are immutable and cheap to copy (they share their content).
class Error {
 public:
  Error() = default;
  explicit Error(std::string message);
  Error(std::string message, Error cause);
  Error(std::string message, APIStatus status);

  // Formats a new error's text with fmt.
  template <class... Args>
  static Error Format(fmt::format_string<Args...> format, Args&&... args) {
    return Error(fmt::format(format, std::forward<Args>(args)...));
  }

  explicit operator bool() const { return node_ != nullptr; }
  bool ok() const { return node_ == nullptr; }

  // The full text, as the user sees it. Empty when there is no error.
  const std::string& message() const;
  // The directly wrapped error, or no error.
  Error cause() const;
  // The errors this one joins, empty unless made by Join.
  const std::vector<Error>& joined() const;
  // The API facts of this error itself (not of its causes).
  const std::optional<APIStatus>& api_status() const;

 private:
  friend Error Join(const std::vector<Error>& errors);
  struct Node;
  std::shared_ptr<const Node> node_;
};

// A new error whose text is "<context>: <err>" and whose cause is err. No error stays no error.
Error Wrap(const Error& err, std::string_view context);
// A new error whose text is exactly `text` (already holding err's text, as in
// "failed to read CA (<err>)"), with err as its cause. No error stays no error.
Error WrapText(const Error& err, std::string text);
// None (or only empty errors) gives no error, one gives that error, several give one error whose
// text joins theirs with "; " and through which each one stays visible to kind tests.
Error Join(std::initializer_list<Error> errors);
Error Join(const std::vector<Error>& errors);

// Walks err, its causes and joined parts depth-first; returns true as soon as pred does.
template <class Pred>
bool AnyError(const Error& err, Pred&& pred) {
  if (!err) {
    return false;
  }
  if (pred(err)) {
    return true;
  }
  for (const Error& part : err.joined()) {
    if (AnyError(part, pred)) {
      return true;
    }
  }
  return AnyError(err.cause(), pred);
}

// The first API facts found in err or anything it wraps or joins.
std::optional<APIStatus> FindAPIStatus(const Error& err);
// True when err or anything it wraps carries API facts with this reason.
bool HasReason(const Error& err, std::string_view reason);
// NotFound: the reason "NotFound", or an HTTP 404 without a reason.
bool IsNotFound(const Error& err);

}  // namespace velmora

template <>
struct fmt::formatter<velmora::Error> {
  constexpr auto parse(fmt::format_parse_context& ctx) { return ctx.begin(); }
  template <class Ctx>
  auto format(const velmora::Error& err, Ctx& ctx) const {
    return fmt::format_to(ctx.out(), "{}", err.message());
  }
};
