#pragma once

#include <string_view>

#include "platform/base/error.h"
#include "platform/jsonform/jsonform.h"

namespace re2 {
class RE2;
}

// The variable and reference expressions of policies, compiled once on first use.
namespace velmora::pkg::engine::variables::regex {

// A variable in double braces, not preceded by a backslash; group 1 is the character before it
// (or the empty start), group 2 the variable.
const re2::RE2& VariablePattern();
// A reference "$(...)" at the start of a text or after a character other than a backslash.
const re2::RE2& ReferencePattern();
// A reference preceded by a backslash.
const re2::RE2& EscapedReferencePattern();
// A text that begins with a variable.
const re2::RE2& LeadingVariablePattern();
// The element-index variable "{{ elementIndex<digits> }}".
const re2::RE2& ElementIndexPattern();

// "variables are not allowed" when VariablePattern finds a variable anywhere in the text.
Error TextHasVariables(std::string_view text);

// Whether a record's JSON form holds a variable, keys and values alike. The writer doubles every
// backslash, so an escaped variable never counts. A write error is returned unchanged.
template <class T>
Error ObjectHasVariables(const T& object) {
  Result<std::string> text = platform::jsonform::Marshal(object);
  if (!text) {
    return text.error();
  }
  return TextHasVariables(*text);
}

}  // namespace velmora::pkg::engine::variables::regex
