#pragma once

#include <string>
#include <string_view>

#include "pkg/logging/logging.h"

namespace velmora::pkg::engine::variables {

// Moves the path references "$(...)" of a message below `shift`: in each reference the pivot
// (a path element such as "pattern") becomes "pivot/shift". The pivot "anyPattern" takes the
// index that follows it in each reference ("anyPattern/1"). A reference after a backslash is
// left alone; one without the pivot is left alone and logged as "pivot search failed".
std::string FindAndShiftReferences(const logging::Logger& logger, std::string_view text,
                                   std::string_view shift, std::string_view pivot);

}  // namespace velmora::pkg::engine::variables
