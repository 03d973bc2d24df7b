/*
 * Builds field paths and validation errors and renders them as text. A validator grows a FieldPath
 * step by step and passes it to a constructor such as FieldInvalid, which stores the path as a
 * string. Error then joins that string with ErrorBody, which shows a rejected value through
 * ValueText and Quote, and AggregateText merges the errors of a list.
 */
#include "platform/apimachinery/field_errors.h"

#include <fmt/core.h>

#include <algorithm>
#include <set>

#include "platform/base/json_writer.h"

namespace velmora::platform::apimachinery {
namespace {

// A string quoted as the platform's printers quote it: escapes for quote, backslash and control
// characters, other bytes of valid text as they are, invalid bytes as \x escapes.
std::string Quote(std::string_view s) {
  std::string out = "\"";
  for (size_t i = 0; i < s.size(); ++i) {
    const auto c = static_cast<unsigned char>(s[i]);
    // Each handled case uses continue to go to the next byte of the for loop; only default leaves
    // the switch for the checks below.
    switch (c) {
      case '"':
        out += "\\\"";
        continue;
      case '\\':
        out += "\\\\";
        continue;
      case '\a':
        out += "\\a";
        continue;
      case '\b':
        out += "\\b";
        continue;
      case '\f':
        out += "\\f";
        continue;
      case '\n':
        out += "\\n";
        continue;
      case '\r':
        out += "\\r";
        continue;
      case '\t':
        out += "\\t";
        continue;
      case '\v':
        out += "\\v";
        continue;
      default:
        break;
    }
    // Control bytes with no short escape end up here: 0x01 becomes \x01 and 0x7f becomes \x7f.
    if (c < 0x20 || c == 0x7f) {
      out += fmt::format("\\x{:02x}", c);
      continue;
    }
    if (c < 0x80) {
      out += static_cast<char>(c);
      continue;
    }
    // The high bits of the lead byte give the sequence length: 0xC3 gives 2, 0xE2 gives 3, 0xF0
    // gives 4. A stray continuation byte such as 0x80 gives 0.
    size_t len = (c & 0xE0) == 0xC0 ? 2 : (c & 0xF0) == 0xE0 ? 3 : (c & 0xF8) == 0xF0 ? 4 : 0;
    // The length test must come before the loop, which would otherwise read past the end of a
    // cut-off sequence.
    bool valid = len != 0 && i + len <= s.size();
    for (size_t k = 1; valid && k < len; ++k) {
      valid = (static_cast<unsigned char>(s[i + k]) & 0xC0) == 0x80;
    }
    // Only the lead byte is escaped and the next ones are looked at afresh, so 0xC3 followed by
    // 'a' gives \xc3a and the letter is kept.
    if (!valid) {
      out += fmt::format("\\x{:02x}", c);
      continue;
    }
    out.append(s.substr(i, len));
    // The loop's own ++i supplies the last step.
    i += len - 1;
  }
  out += '"';
  return out;
}

std::string ValueText(const nlohmann::json& v) {
  if (v.is_null()) {
    return "null";
  }
  if (v.is_string()) {
    return Quote(v.get_ref<const std::string&>());
  }
  if (v.is_boolean()) {
    return v.get<bool>() ? "true" : "false";
  }
  if (v.is_number_integer()) {
    return std::to_string(v.get<int64_t>());
  }
  if (v.is_number_unsigned()) {
    return std::to_string(v.get<uint64_t>());
  }
  if (v.is_number_float()) {
    std::string out;
    if (AppendJSONNumber(out, v.get<double>())) {
      return fmt::format("{}", v.get<double>());
    }
    return out;
  }
  // A list of texts is shown the way the platform prints a string list value.
  if (v.is_array() &&
      std::all_of(v.begin(), v.end(), [](const auto& x) { return x.is_string(); })) {
    // all_of is true for an empty array, so every empty array lands here, whatever it was meant to
    // hold.
    if (v.empty()) {
      return "[]string(nil)";
    }
    std::string out = "[]string{";
    for (size_t i = 0; i < v.size(); ++i) {
      out += (i == 0 ? "" : ", ") + Quote(v[i].get_ref<const std::string&>());
    }
    return out + "}";
  }
  // Objects and mixed arrays are shown as JSON, with "null" standing in when marshalling gives no
  // value.
  return MarshalJSON(v).value_or("null");
}

}  // namespace

FieldPath FieldPath::Child(std::string_view name) const {
  FieldPath p = *this;
  // The root path has no text, so its first child gets no leading dot.
  if (!p.text_.empty()) {
    p.text_ += '.';
  }
  p.text_ += name;
  return p;
}

FieldPath FieldPath::Index(size_t index) const {
  FieldPath p = *this;
  p.text_ += fmt::format("[{}]", index);
  return p;
}

FieldPath FieldPath::Key(std::string_view key) const {
  FieldPath p = *this;
  // The key is inserted as it stands, without quotes or escapes.
  p.text_ += fmt::format("[{}]", key);
  return p;
}

std::string_view FieldErrorTypeName(FieldErrorType type) {
  switch (type) {
    case FieldErrorType::kInvalid:
      return "FieldValueInvalid";
    case FieldErrorType::kRequired:
      return "FieldValueRequired";
    case FieldErrorType::kForbidden:
      return "FieldValueForbidden";
    case FieldErrorType::kTooLong:
      return "FieldValueTooLong";
  }
  return "";
}

std::string_view FieldErrorTypeText(FieldErrorType type) {
  switch (type) {
    case FieldErrorType::kInvalid:
      return "Invalid value";
    case FieldErrorType::kRequired:
      return "Required value";
    case FieldErrorType::kForbidden:
      return "Forbidden";
    case FieldErrorType::kTooLong:
      return "Too long";
  }
  return "";
}

std::string FieldError::ErrorBody() const {
  std::string out(FieldErrorTypeText(type));
  // Only this type shows its value; the empty text carried by required and forbidden errors never
  // appears.
  if (type == FieldErrorType::kInvalid) {
    out += ": ";
    out += bad_value ? ValueText(*bad_value) : "null";
  }
  if (!detail.empty()) {
    out += ": ";
    out += detail;
  }
  return out;
}

std::string FieldError::Error() const { return fmt::format("{}: {}", field, ErrorBody()); }

FieldError FieldInvalid(const FieldPath& path, nlohmann::json value, std::string detail) {
  // The braces fill FieldError by position, here and in the constructors below, so they must
  // follow its member order.
  return {FieldErrorType::kInvalid, path.String(), std::move(value), std::move(detail), "", false};
}

FieldError FieldRequired(const FieldPath& path, std::string detail) {
  return {FieldErrorType::kRequired, path.String(), nlohmann::json(""), std::move(detail), "",
          false};
}

FieldError FieldForbidden(const FieldPath& path, std::string detail) {
  return {FieldErrorType::kForbidden, path.String(), nlohmann::json(""), std::move(detail), "",
          false};
}

FieldError FieldTooLong(const FieldPath& path, std::optional<nlohmann::json> value,
                        int max_length) {
  return {FieldErrorType::kTooLong, path.String(), std::move(value),
          fmt::format("may not be more than {} bytes", max_length), "", false};
}

std::string AggregateText(const FieldErrorList& errors) {
  if (errors.empty()) {
    return "";
  }
  if (errors.size() == 1) {
    return errors[0].Error();
  }
  // The set only detects repeats; the output keeps the order of first appearance.
  std::set<std::string> seen;
  std::string out;
  for (const FieldError& e : errors) {
    std::string text = e.Error();
    if (!seen.insert(text).second) {
      continue;
    }
    // The current text is already in the set, so a size of 2 marks the second distinct one.
    if (seen.size() > 1) {
      out += ", ";
    }
    out += text;
  }
  // Brackets depend on distinct texts, not on list length: two equal errors print as one without
  // brackets.
  return seen.size() == 1 ? out : "[" + out + "]";
}

}  // namespace velmora::platform::apimachinery
