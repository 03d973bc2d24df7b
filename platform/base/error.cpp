/*
 * Represents an error as a pointer to an immutable shared node, with a null pointer for no error.
 * Wrapping makes a new node whose cause is the old error, and joining makes one that holds its
 * parts, so errors form a tree that copies share. The lookups at the end walk this tree with
 * AnyError, which is how API facts stay visible under later wraps and joins.
 */
#include "platform/base/error.h"

namespace velmora {

// A node holds Error values directly, so it can be defined only once Error is a complete type.
struct Error::Node {
  std::string message;
  Error cause;
  std::vector<Error> joined;
  std::optional<APIStatus> api;
};

namespace {
// The accessors return references, so an empty Error needs objects to refer to that outlive the
// call.
const std::string kEmpty;
const std::vector<Error> kNoErrors;
const std::optional<APIStatus> kNoStatus;
}  // namespace

Error::Error(std::string message)
    : node_(std::make_shared<const Node>(Node{std::move(message), {}, {}, {}})) {}

Error::Error(std::string message, Error cause)
    : node_(std::make_shared<const Node>(Node{std::move(message), std::move(cause), {}, {}})) {}

Error::Error(std::string message, APIStatus status)
    : node_(std::make_shared<const Node>(Node{std::move(message), {}, {}, std::move(status)})) {}

const std::string& Error::message() const { return node_ ? node_->message : kEmpty; }

Error Error::cause() const { return node_ ? node_->cause : Error(); }

const std::vector<Error>& Error::joined() const { return node_ ? node_->joined : kNoErrors; }

const std::optional<APIStatus>& Error::api_status() const { return node_ ? node_->api : kNoStatus; }

Error Wrap(const Error& err, std::string_view context) {
  if (!err) {
    return err;
  }
  return Error(fmt::format("{}: {}", context, err.message()), err);
}

Error WrapText(const Error& err, std::string text) {
  if (!err) {
    return err;
  }
  return Error(std::move(text), err);
}

Error Join(const std::vector<Error>& errors) {
  std::vector<Error> present;
  for (const Error& e : errors) {
    if (e) {
      present.push_back(e);
    }
  }
  if (present.empty()) {
    return Error();
  }
  // A lone error is returned as it is, so its own cause and API facts stay directly readable
  // instead of moving one level down.
  if (present.size() == 1) {
    return present.front();
  }
  std::string text;
  for (const Error& e : present) {
    if (!text.empty()) {
      text += "; ";
    }
    text += e.message();
  }
  Error out;
  out.node_ =
      std::make_shared<const Error::Node>(Error::Node{std::move(text), {}, std::move(present), {}});
  return out;
}

Error Join(std::initializer_list<Error> errors) { return Join(std::vector<Error>(errors)); }

std::optional<APIStatus> FindAPIStatus(const Error& err) {
  std::optional<APIStatus> found;
  // Returning true stops the walk, so facts on an outer error win over those of its cause.
  AnyError(err, [&](const Error& e) {
    if (e.api_status()) {
      found = e.api_status();
      return true;
    }
    return false;
  });
  return found;
}

bool HasReason(const Error& err, std::string_view reason) {
  return AnyError(err, [&](const Error& e) {
    return e.api_status().has_value() && e.api_status()->reason == reason;
  });
}

bool IsNotFound(const Error& err) {
  return AnyError(err, [](const Error& e) {
    const auto& s = e.api_status();
    return s.has_value() && (s->reason == "NotFound" || (s->reason.empty() && s->code == 404));
  });
}

}  // namespace velmora
