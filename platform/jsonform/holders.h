#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "platform/base/result.h"

namespace velmora::platform::jsonform {

// The compact text of one JSON value, kept as it came: object keys stay in their source order,
// numbers and string escapes keep their text ("1e3", "1.10", "-0", "\u00e9", also numbers
// beyond the double range). Empty text stands for no value and is written as
// null. Text placed here by hand is checked when written, and "<", ">" and "&" are escaped then,
// like every other string the writer emits.
struct RawJSON {
  std::string text;

  bool operator==(const RawJSON&) const = default;
};

// Holder of one arbitrary JSON value inside a typed record; its JSON form is the held value
// itself. Reading decodes every number as a double (so 42 reads as 42.0 and writes as 42) and
// objects with sorted keys; a null value means "no value" and writes as null. Copies are deep:
// holders are values like every other record.
struct Any {
  nlohmann::json value;

  Result<std::string> MarshalJSON() const;
  // On failure the held value is left as it was.
  Error UnmarshalJSON(std::string_view text);

  bool operator==(const Any&) const = default;
};

// How numbers of a generic value come out of the parse DOM.
enum class Numbers {
  // An integer literal that fits a signed 64-bit integer stays one; every other number
  // (a fraction, an exponent, beyond int64) becomes a double.
  kIntegers,
  // Every number becomes a double.
  kDoubles,
};

// The error of a number that was read beyond the double range: it has no value in memory.
inline constexpr std::string_view kNumberOutOfRange = "number out of range";
// False when a number somewhere in the value is infinite (read beyond the double range).
bool IsFinite(const nlohmann::ordered_json& value);
bool IsFinite(const nlohmann::json& value);

// A generic value (sorted object keys) from a parse DOM, numbers normalised as asked.
nlohmann::json ToGeneric(const nlohmann::ordered_json& value, Numbers numbers);
nlohmann::json ToGeneric(const nlohmann::json& value, Numbers numbers);

// Compact text of a DOM value in its own key order, strings escaped as the canonical writer
// does, floats as the DOM prints them (1.0 stays 1.0).
void AppendVerbatim(std::string& out, const nlohmann::ordered_json& value);
void AppendVerbatim(std::string& out, const nlohmann::json& value);

// Writes a raw holder in compact form, its numbers and strings as they are: empty text as null;
// other text must be one JSON value.
Error AppendRaw(std::string& out, const RawJSON& raw);

// The two conversions between a raw JSON field and a decoded generic value. An absent field,
// empty text and "null" give no value; integers that fit int64 stay integers, other numbers
// become doubles. Malformed text, or a number beyond the double range, is logged as "failed to
// convert JSON to interface" and gives no value.
std::optional<nlohmann::json> FromJSON(const std::optional<RawJSON>& raw);
// No value gives an absent field; a value whose text is null gives a present field with empty
// text; a value that cannot be written is logged as "failed to convert interface to JSON" and
// gives a present field with empty text.
std::optional<RawJSON> ToJSON(const std::optional<nlohmann::json>& value);

}  // namespace velmora::platform::jsonform
