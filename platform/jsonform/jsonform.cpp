/*
 * Converts between JSON text, parsed DOM trees and the two holder types, and builds the error text
 * of failed record reads. Reading parses into an ordered DOM, rejects numbers that became
 * infinite, then copies the tree into a generic value with its numbers normalised. The tree walks
 * are templates, so the ordered and the sorted DOM share one implementation behind the public
 * overloads. Writing appends to a string the caller owns.
 */
#include "platform/jsonform/jsonform.h"

#include <fmt/core.h>

#include <cmath>
#include <cstdint>
#include <limits>

#include "pkg/logging/logging.h"
#include "platform/base/json_reader.h"

namespace velmora::platform::jsonform {
namespace {

// Rebuilds the tree depth first. The result is a plain json whatever J is, so object keys end up
// sorted.
template <class J>
nlohmann::json Generic(const J& v, Numbers numbers) {
  using T = nlohmann::json::value_t;
  switch (v.type()) {
    case T::object: {
      nlohmann::json out = nlohmann::json::object();
      for (auto it = v.begin(); it != v.end(); ++it) {
        out[it.key()] = Generic(it.value(), numbers);
      }
      return out;
    }
    case T::array: {
      nlohmann::json out = nlohmann::json::array();
      out.get_ref<nlohmann::json::array_t&>().reserve(v.size());
      for (const auto& item : v) {
        out.push_back(Generic(item, numbers));
      }
      return out;
    }
    // The parser stores a literal without a minus sign as unsigned, so 42 arrives here and leaves
    // as a signed 42. 9223372036854775807 still fits; 9223372036854775808 becomes a double.
    // Doubles are exact only up to 2^53, so larger integers may be rounded.
    case T::number_unsigned: {
      const auto n = v.template get<uint64_t>();
      if (numbers == Numbers::kIntegers &&
          n <= static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) {
        return static_cast<int64_t>(n);
      }
      return static_cast<double>(n);
    }
    case T::number_integer:
      if (numbers == Numbers::kDoubles) {
        return static_cast<double>(v.template get<int64_t>());
      }
      return v.template get<int64_t>();
    case T::number_float:
      return v.template get<double>();
    case T::string:
      return v.template get<std::string>();
    case T::boolean:
      return v.template get<bool>();
    default:
      return nullptr;
  }
}

template <class J>
void Verbatim(std::string& out, const J& v) {
  using T = nlohmann::json::value_t;
  switch (v.type()) {
    case T::object: {
      out += '{';
      bool first = true;
      for (auto it = v.begin(); it != v.end(); ++it) {
        if (!first) {
          out += ',';
        }
        first = false;
        AppendJSONString(out, it.key());
        out += ':';
        Verbatim(out, it.value());
      }
      out += '}';
      return;
    }
    case T::array: {
      out += '[';
      bool first = true;
      for (const auto& item : v) {
        if (!first) {
          out += ',';
        }
        first = false;
        Verbatim(out, item);
      }
      out += ']';
      return;
    }
    case T::string:
      AppendJSONString(out, v.template get_ref<const std::string&>());
      return;
    case T::number_integer:
      AppendJSONInteger(out, v.template get<int64_t>());
      return;
    // Kept apart from the signed case so that values above the int64 range, such as
    // 18446744073709551615, are written in full.
    case T::number_unsigned:
      AppendJSONUnsigned(out, v.template get<uint64_t>());
      return;
    case T::number_float:
      // The DOM's own float text keeps a written fraction ("1.0"); NaN cannot come from a parse.
      out += J(v.template get<double>()).dump();
      return;
    case T::boolean:
      out += v.template get<bool>() ? "true" : "false";
      return;
    default:
      out += "null";
      return;
  }
}

// Stops at the first number that is not finite. Only floats need the test, as integers and the
// other scalars cannot be infinite.
template <class J>
bool Finite(const J& v) {
  switch (v.type()) {
    case nlohmann::json::value_t::object:
      for (auto it = v.begin(); it != v.end(); ++it) {
        if (!Finite(it.value())) {
          return false;
        }
      }
      return true;
    case nlohmann::json::value_t::array:
      for (const auto& item : v) {
        if (!Finite(item)) {
          return false;
        }
      }
      return true;
    case nlohmann::json::value_t::number_float:
      return std::isfinite(v.template get<double>());
    default:
      return true;
  }
}

}  // namespace

bool IsFinite(const nlohmann::ordered_json& value) { return Finite(value); }
bool IsFinite(const nlohmann::json& value) { return Finite(value); }

// Returns false so that a reader can record the reason and fail in one return statement.
bool ReadFailure::Expected(std::string_view what) {
  message_ = fmt::format("expected {}", what);
  return false;
}

bool ReadFailure::Fail(std::string message) {
  message_ = std::move(message);
  return false;
}

// Called while a failed read unwinds, so the innermost key is stored first. The key is copied
// because the path outlives the view.
void ReadFailure::Push(std::string_view key) { path_.emplace_back(key); }

// The opening bracket also tells ToError to put no dot before this segment.
void ReadFailure::PushIndex(size_t index) { path_.push_back(fmt::format("[{}]", index)); }

Error ReadFailure::ToError() const {
  if (path_.empty()) {
    return Error::Format("json: {}", message_);
  }
  std::string path;
  // Walks from the outermost segment inwards: the stored "name", "[2]", "items" come out as
  // items[2].name.
  for (auto it = path_.rbegin(); it != path_.rend(); ++it) {
    if (!path.empty() && (*it)[0] != '[') {
      path += '.';
    }
    path += *it;
  }
  return Error::Format("json: field \"{}\": {}", path, message_);
}

nlohmann::json ToGeneric(const nlohmann::ordered_json& value, Numbers numbers) {
  return Generic(value, numbers);
}
nlohmann::json ToGeneric(const nlohmann::json& value, Numbers numbers) {
  return Generic(value, numbers);
}

void AppendVerbatim(std::string& out, const nlohmann::ordered_json& value) { Verbatim(out, value); }
void AppendVerbatim(std::string& out, const nlohmann::json& value) { Verbatim(out, value); }

// Deeper documents are refused while parsing, so that no reader or writer below recurses
// without bound on hostile input.
Result<nlohmann::ordered_json> ParseDOM(std::string_view text) { return ParseOrderedJSON(text); }
Result<SourcedJSON> ParseSourcedDOM(std::string_view text) { return ParseSourcedJSON(text); }

// The text is checked here because a holder can be filled by hand with anything.
Error AppendRaw(std::string& out, const RawJSON& raw) {
  if (raw.text.empty()) {
    out += "null";
    return {};
  }
  if (Error err = AppendCheckedCompactJSON(out, raw.text)) {
    return Wrap(err, "invalid raw JSON");
  }
  return {};
}

Result<std::string> Any::MarshalJSON() const {
  std::string out;
  if (Error err = AppendJSON(out, value)) {
    return Fail(err);
  }
  return out;
}

Error Any::UnmarshalJSON(std::string_view text) {
  Result<nlohmann::ordered_json> dom = ParseDOM(text);
  if (!dom) {
    return dom.error();
  }
  // Has to come before the assignment below: a literal such as 1e400 parses to infinity, and a
  // failure must leave the old value untouched.
  if (!Finite(*dom)) {
    return Error::Format("json: {}", kNumberOutOfRange);
  }
  value = Generic(*dom, Numbers::kDoubles);
  return {};
}

std::optional<nlohmann::json> FromJSON(const std::optional<RawJSON>& raw) {
  if (!raw || raw->text.empty() || raw->text == "null") {
    return std::nullopt;
  }
  Result<nlohmann::ordered_json> dom = ParseDOM(raw->text);
  // Turns the range failure into an error result, so that it shares the log call below with
  // malformed text.
  if (dom && !Finite(*dom)) {
    dom = Fail(Error::Format("json: {}", kNumberOutOfRange));
  }
  if (!dom) {
    pkg::logging::Error(dom.error(), "failed to convert JSON to interface");
    return std::nullopt;
  }
  // Unlike Any, integers are kept here: 42 stays an int64 instead of becoming 42.0.
  return Generic(*dom, Numbers::kIntegers);
}

std::optional<RawJSON> ToJSON(const std::optional<nlohmann::json>& value) {
  if (!value) {
    return std::nullopt;
  }
  RawJSON raw;
  if (Error err = AppendJSON(raw.text, *value)) {
    pkg::logging::Error(err, "failed to convert interface to JSON");
    // Drops whatever was appended before the failure, so no partial JSON gets out.
    raw.text.clear();
    return raw;
  }
  // A null value is stored as empty text, which FromJSON reads as no value and AppendRaw writes as
  // null again.
  if (raw.text == "null") {
    raw.text.clear();
  }
  return raw;
}

}  // namespace velmora::platform::jsonform
