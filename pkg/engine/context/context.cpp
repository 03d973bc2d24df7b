/*
 * Holds the context's logger and reserved-name pattern as function-local statics, each built once
 * on first call and then shared by reference.
 */
#include "pkg/engine/context/context.h"

#include <re2/re2.h>

namespace velmora::pkg::engine::context {

const logging::Logger& Logger() {
  static const logging::Logger logger = logging::WithName("context");
  return logger;
}

const re2::RE2& ReservedNamesRegex() {
  static const re2::RE2 regex(
      R"(request|serviceAccountName|serviceAccountNamespace|element|elementIndex|@|images|image|([a-z_0-9]+\()[^{}])");
  return regex;
}

}  // namespace velmora::pkg::engine::context
