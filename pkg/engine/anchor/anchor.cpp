/*
 * Builds the anchor pattern once, on first call, and shares it afterwards.
 */
#include "pkg/engine/anchor/anchor.h"

#include <re2/re2.h>

namespace velmora::pkg::engine::anchor {

const re2::RE2& AnchorRegex() {
  static const re2::RE2 regex(R"(^(?P<modifier>[+<=X^])?\((?P<key>.+)\)$)");
  return regex;
}

}  // namespace velmora::pkg::engine::anchor
