/*
 * Compiles each range pattern once, on first use, and shares it; the anchors demand a whole
 * operand, and "!" before the separator distinguishes the forms.
 */
#include "pkg/engine/operator/operator.h"

#include <re2/re2.h>

namespace velmora::pkg::engine::operator_ {

const re2::RE2& InRangeRegex() {
  static const re2::RE2 regex(
      R"(^([-|\+]?\d+(?:\.\d+)?[A-Za-z]*)-([-|\+]?\d+(?:\.\d+)?[A-Za-z]*)$)");
  return regex;
}

const re2::RE2& NotInRangeRegex() {
  static const re2::RE2 regex(
      R"(^([-|\+]?\d+(?:\.\d+)?[A-Za-z]*)!-([-|\+]?\d+(?:\.\d+)?[A-Za-z]*)$)");
  return regex;
}

}  // namespace velmora::pkg::engine::operator_
