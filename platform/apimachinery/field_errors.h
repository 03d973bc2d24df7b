#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velmora::platform::apimachinery {

// A path to a field as validation reports it: names joined by dots, list indices and map keys
// in brackets ("spec.rules[2].name", "labels[app]").
class FieldPath {
 public:
  FieldPath() = default;
  explicit FieldPath(std::string_view name) : text_(name) {}

  FieldPath Child(std::string_view name) const;
  template <class... More>
  FieldPath Child(std::string_view name, std::string_view next, More... more) const {
    return Child(name).Child(next, more...);
  }
  FieldPath Index(size_t index) const;
  FieldPath Key(std::string_view key) const;

  const std::string& String() const { return text_; }
  bool operator==(const FieldPath&) const = default;

 private:
  std::string text_;
};

enum class FieldErrorType { kInvalid, kRequired, kForbidden, kTooLong };

// "FieldValueInvalid", "FieldValueRequired", "FieldValueForbidden", "FieldValueTooLong".
std::string_view FieldErrorTypeName(FieldErrorType type);
// "Invalid value", "Required value", "Forbidden", "Too long".
std::string_view FieldErrorTypeText(FieldErrorType type);

// One validation finding. The offending value is absent when the error leaves it out (too long
// without a value); required and forbidden errors carry the empty text.
struct FieldError {
  FieldErrorType type = FieldErrorType::kInvalid;
  std::string field;
  std::optional<nlohmann::json> bad_value;
  std::string detail;
  // Origin: a machine-readable name of the rule that failed, for tools that match errors without
  // parsing their text; empty when the validator gives none. Not part of the error's text.
  std::string origin;
  // CoveredByDeclarative: the error is also reported by declarative validation, which lets
  // callers that run both count it once. Not part of the error's text.
  bool covered_by_declarative = false;

  // "<field>: <body>".
  std::string Error() const;
  // "Invalid value: \"x\": detail", "Required value: detail", "Forbidden: detail",
  // "Too long: may not be more than 63 bytes".
  std::string ErrorBody() const;

  bool operator==(const FieldError&) const = default;
};

using FieldErrorList = std::vector<FieldError>;

FieldError FieldInvalid(const FieldPath& path, nlohmann::json value, std::string detail);
FieldError FieldRequired(const FieldPath& path, std::string detail);
FieldError FieldForbidden(const FieldPath& path, std::string detail);
// Detail "may not be more than <max> bytes"; no value leaves it out of the text.
FieldError FieldTooLong(const FieldPath& path, std::optional<nlohmann::json> value, int max_length);

// The list as one text: empty for none, the error's own text for one, "[a, b]" for several with
// repeated texts shown once.
std::string AggregateText(const FieldErrorList& errors);

}  // namespace velmora::platform::apimachinery
