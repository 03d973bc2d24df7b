/*
 * Holds each expression in a function-local static, which C++ initialises once even under
 * concurrent first calls, so the returned references stay usable across threads.
 */
#include "pkg/engine/variables/regex/regex.h"

#include <re2/re2.h>

namespace velmora::pkg::engine::variables::regex {

const re2::RE2& VariablePattern() {
  static const re2::RE2 re(R"((^|[^\\])(\{\{(?:\{[^{}]*\}|[^{}])*\}\}))");
  return re;
}

// The body takes everything but spaces and is greedy, so "$(a)$(b)" is one match, not two.
const re2::RE2& ReferencePattern() {
  static const re2::RE2 re(R"(^\$\(.[^\ ]*\)|[^\\]\$\(.[^\ ]*\))");
  return re;
}

const re2::RE2& EscapedReferencePattern() {
  static const re2::RE2 re(R"(\\\$\(.[^\ \)]*\))");
  return re;
}

const re2::RE2& LeadingVariablePattern() {
  static const re2::RE2 re(R"(^\{\{(\{[^{}]*\}|[^{}])*\}\})");
  return re;
}

// Unanchored, so it also finds the variable inside a longer text.
const re2::RE2& ElementIndexPattern() {
  static const re2::RE2 re(R"({{\s*elementIndex\d*\s*}})");
  return re;
}

Error TextHasVariables(std::string_view text) {
  if (re2::RE2::PartialMatch(text, VariablePattern())) {
    return Error("variables are not allowed");
  }
  return {};
}

}  // namespace velmora::pkg::engine::variables::regex
