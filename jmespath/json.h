#pragma once

#include <string>
#include <string_view>

#include "jmespath/value.h"
#include "platform/base/result.h"

namespace velmora::jmespath {

// Deepest nesting of arrays and objects that ParseJSON accepts. Everything that walks a value
// recursively (equality, the writer, destruction) relies on this bound.
inline constexpr int kMaxJSONDepth = 1000;

// Reads one JSON text straight into a value: numbers become the nearest double ("-0" negative zero,
// a magnitude too small for a double zero, one too large an error), objects keep the order of
// their keys, a repeated key takes the last value, and in strings each byte that is not part of
// valid UTF-8 and each unpaired surrogate escape becomes U+FFFD.
Result<Value> ParseJSON(std::string_view text);

// Writes the JSON text of a value: no white space, object keys in byte order, the escaping and
// number forms of the program's canonical writer. NaN and infinities fail with
// "json: unsupported value: ..."; an expression reference is written as {} and an int host value
// as its decimal digits.
Error AppendJSON(std::string& out, const Value& value);
// As above, but stops with `too_large` once `out` holds more than `limit` bytes: a value whose
// parts are shared can stand for a text far larger than the memory it takes.
Error AppendJSON(std::string& out, const Value& value, size_t limit, const Error& too_large);
Result<std::string> ToJSON(const Value& value);

}  // namespace velmora::jmespath
