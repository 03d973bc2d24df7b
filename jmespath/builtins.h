#pragma once

#include <vector>

#include "jmespath/functions.h"

namespace velmora::jmespath {

// The 26 standard functions, in the order of the language's table.
std::vector<FunctionEntry> BuiltinFunctions();

}  // namespace velmora::jmespath
